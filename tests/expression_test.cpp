// Expression: the language, its errors and its limits.
#include "../Vantor/Exception"
#include "../engine/Expression"
#include "../engine/ExpressionParser"
#include "../engine/Global"
#include "../engine/Number"
#include "../engine/Run"
#include "render.h"
#include "threads.h"
#include "untrusted.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using vantor::ZString;

namespace {

// The words true and false are case-sensitive: TRUE and True read as names, and a name with no
// value gives an empty text, which is false. Blanks around the text do not reach the result, and
// an empty text is a valid expression with an empty value.
TEST(Expression, ReadsTodaysWordsAndTextsThatNowParse) {
    struct Case {
        std::string text;
        std::string result;
        bool truth;
    };
    for (const Case& c :
         {Case{"true", "true", true}, Case{"false", "false", false}, Case{"TRUE", "", false},
          Case{"True", "", false}, Case{"1", "1", true}, Case{"0", "0", false},
          Case{" true", "true", true}, Case{"true ", "true", true}, Case{"", "", false}}) {
        std::ostringstream trace;
        ZString text(c.text.data(), c.text.size());
        kiv::Expression expression(text, &trace);
        EXPECT_EQ(expression.str(), c.result) << c.text;
        EXPECT_EQ(vantor::MString(expression).boolValue(), c.truth) << c.text;
        // The trace repeats the text as it was passed, so " true" keeps its leading blank here
        // although the result loses it.
        EXPECT_EQ(trace.str(), "Expression construction:" + c.text + "\n");
    }
}

TEST(Expression, EvaluatesTheWholeTextWhereverTheCursorIs) {
    ZString text("true");
    // The cursor now stands before "ue", so a parser that began at the cursor would read a
    // different expression.
    text.incrementCursor(2);
    kiv::Expression expression(text, nullptr);
    EXPECT_EQ(expression.str(), "true");
    // Two bytes remain after the cursor, as before the evaluation: the constructor reads the whole
    // text without moving the caller's cursor.
    EXPECT_EQ(text.getLength(), 2u);
}

} // namespace

namespace {

// A text value can be spelled just like an error message, so the flag is what tells the two apart.
struct Evaluated {
    std::string result; // the value, or the error text
    bool failed = false;
};

// Evaluates text with the global store holding variables.
Evaluated evaluate(const std::string& text,
                   const std::vector<std::pair<std::string, std::string>>& variables = {}) {
    // A new store for each call keeps the variables of one case out of the next. What a thread
    // keeps between calls is then the one thing that could carry over.
    kiv::Global global;
    global.diagnostics = nullptr;
    for (const auto& [name, value] : variables)
        global.value(ZString(name.data(), name.size())) = ZString(value.data(), value.size());
    // The scope has a store but no run and no document element, so in the tests built on this
    // helper #[i] reads as empty and no output, memory or time limit comes from a run.
    kiv::ExpressionScope scope;
    scope.global = &global;
    ZString expression(text.data(), text.size());
    // The constructor both compiles and evaluates, so syntax errors and faults of evaluation are
    // caught in the same place.
    try {
        kiv::Expression value(expression, scope, nullptr);
        return {value.str()};
    } catch (const vantor::Exception& e) {
        return {e.text, true};
    }
}

// The flag defaults to false, so a row that expects a value can leave it out and a row that
// expects an error must set it. A missing flag fails the row even when the message matches.
struct Case {
    std::string text;
    std::string result;
    bool failed = false;
};

// Each row is evaluated on its own with the same variables. Both checks are labelled with the
// expression, since every row reports from the same two lines.
void expectCases(std::initializer_list<Case> cases,
                 const std::vector<std::pair<std::string, std::string>>& variables = {}) {
    for (const Case& c : cases) {
        const Evaluated evaluated = evaluate(c.text, variables);
        EXPECT_EQ(evaluated.result, c.result) << c.text;
        EXPECT_EQ(evaluated.failed, c.failed) << c.text;
    }
}

// The operator ~ shares its level with + and -, taken from the left: 1 + 2 ~ 'a' joins 3 and a,
// while 'a' ~ 1 + 2 first makes a1 and then fails to add 2. Comparisons do not chain, so the
// second one is a syntax error at its own column. The word not binds looser than a comparison: not
// 1 == 2 negates 1 == 2.
TEST(Expression, OperatorsTakeTheirPrecedenceAndAssociateLeft) {
    expectCases({
        {"1 + 2 * 3", "7"},
        {"(1 + 2) * 3", "9"},
        {"10 - 4 - 3", "3"},
        {"100 / 10 / 5", "2"},
        {"17 % 5 % 3", "2"},
        {"2 * 3 % 4", "2"},
        {"-2 * 3", "-6"},
        {"- -2", "2"},
        {"2 - -3", "5"},
        {"1 + 2 == 3", "true"},
        {"1 + 2 ~ 'a'", "3a"},
        {"'a' ~ 1 + 2", "Expression: a1 is not a number.", true},
        {"1 ~ 2 * 3", "16"},
        {"1 < 2 == true", "Expression has a syntax error at column 7.", true},
        {"not 1 == 2", "true"},
        {"not not 1", "true"},
        {"! true", "false"},
        {"true or false and false", "true"},
        {"(true or false) and false", "false"},
        {"false or not false", "true"},
        {"true && false || true", "true"},
        {"1 == 1 and 2 == 2", "true"},
        {"a < b < c", "Expression has a syntax error at column 7.", true},
    });
}

// A number written in the expression is brought to its short form at once, so 1.50 gives 1.5, but
// the value of a variable stays as stored until arithmetic touches it: x gives 1.50 and x + 0
// gives 1.5. A negative zero is written as 0, and the remainder takes the sign of the dividend, so
// -7 % 3 is -1.
TEST(Expression, ArithmeticWritesNumbersAsTheForTagDoes) {
    // Numbers are doubles: 9007199254740993 is 2^53 + 1, which a double cannot hold, so adding 0
    // gives 9007199254740992. Blanks around a stored number are accepted, as in t. A stored NaN is
    // refused as not a number, and an infinity, stored or computed, as out of range.
    expectCases(
        {
            {"1.50", "1.5"},
            {"1e3", "1000"},
            {"0.0", "0"},
            {"1E+2", "100"},
            {"2.5e-1", "0.25"},
            {"7 / 2", "3.5"},
            {"1 / 3", "0.3333333333333333"},
            {"-7 % 3", "-1"},
            {"7 % -3", "1"},
            {"5.5 % 2", "1.5"},
            {"0 * -1", "0"},
            {"-0", "0"},
            {"x", "1.50"},
            {"x + 0", "1.5"},
            {"t + 1", "6"},
            {"9007199254740993 + 0", "9007199254740992"},
            {"2 * 9007199254740992", "18014398509481984"},
            {"1e308 * 10", "Expression: number out of range.", true},
            {"1e999", "Expression: number out of range.", true},
            {"1 / 0", "Expression: division by zero.", true},
            {"1 % 0", "Expression: division by zero.", true},
            {"'a' + 1", "Expression: a is not a number.", true},
            {"1 - ''", "Expression:  is not a number.", true},
            {"-'x'", "Expression: x is not a number.", true},
            {"nan + 1", "Expression: NaN is not a number.", true},
            {"inf * 1", "Expression: number out of range.", true},
        },
        {{"x", "1.50"}, {"t", " 5\n"}, {"nan", "NaN"}, {"inf", "inf"}});
}

// Two operands that both read as numbers are compared as numbers, otherwise as texts by their
// bytes. So '10' > '9' holds, but '10' gt '9x' compares the bytes 1 and 9 and fails. An empty text
// is not a number, hence '' == 0 is false, and 'B' sorts before 'a' because 66 is less than 97.
TEST(Expression, ComparesAsTheIfTagDoes) {
    expectCases(
        {
            {"'10' > '9'", "true"},
            {"'abc' < 'abd'", "true"},
            {"'1e3' == '1000'", "true"},
            {"'10' gt '9x'", "false"},
            {"'b' gt 'abc'", "true"},
            {"'' == 0", "false"},
            {"x == 2", "false"},
            {"x eq x", "true"},
            {"1 ne 2", "true"},
            {"1 != 1", "false"},
            {"2 le 2", "true"},
            {"2 <= 1", "false"},
            {"3 ge 2", "true"},
            {"3 >= 4", "false"},
            {"1 lt 2", "true"},
            {"t == 5", "true"},
            {"'B' < 'a'", "true"},
            {"'a' ~ 'b' == 'ab'", "true"},
        },
        {{"x", "1 or true"}, {"t", "5\n"}});
    // One order for all six operators: the words and the signs cannot disagree.
    for (const char* pair : {"1 | 2", "'a' | 'b'", "'10' | '9'", "'' | 0", "'x' | 'x'"}) {
        std::string text(pair);
        const size_t bar = text.find('|');
        // The blanks beside the bar stay in the two halves and separate a word operator from its
        // operands: "1 | 2" becomes "1 eq 2", not "1eq2".
        const std::string left = text.substr(0, bar);
        const std::string right = text.substr(bar + 1);
        // The first entry spells out std::pair so that the type of the list can be deduced; the
        // braced entries after it then convert to that type.
        for (const auto& [word, sign] : {std::pair{"eq", "=="},
                                         {"ne", "!="},
                                         {"lt", "<"},
                                         {"le", "<="},
                                         {"gt", ">"},
                                         {"ge", ">="}})
            EXPECT_EQ(evaluate(left + word + right).result, evaluate(left + sign + right).result)
                << pair << word;
    }
}

// Short-circuiting skips evaluation, not compilation. The 1/0 on the unused side does no harm, but
// a syntax error, an unknown function or a wrong argument count there is still reported, and in
// 1/0 or ( the syntax error wins over the division. The result is true or false, never the
// operand: 'no' and 2 gives true, since among texts here '', '0' and 'false' are the false ones.
TEST(Expression, AndOrShortCircuitAndTakeTruthValues) {
    expectCases({
        {"false and 1/0", "false"},
        {"true or 1/0", "true"},
        {"0 or ''", "false"},
        {"'0' or 'false'", "false"},
        {"'no' and 2", "true"},
        {"1 and 1/0", "Expression: division by zero.", true},
        {"false and (", "Expression has a syntax error at column 12.", true},
        {"true or nope(1)", "Expression: unknown function nope.", true},
        {"false and abs(1, 2)", "Expression: abs takes 1 argument.", true},
        {"1/0 or (", "Expression has a syntax error at column 9.", true},
    });
}

// The column counts from 1 and names the byte that cannot continue the expression. Where the text
// ends too early it is one past the end: 1 + has three bytes and fails at column 4. An unclosed
// quote or #[ is reported where it opens. A carriage return is not a blank between tokens,
// although a newline and a tab are.
TEST(Expression, ReadsTextsNamesAndBlanks) {
    // The value of x looks like an expression but is not parsed again: x gives back its text, and
    // x == 2 compares that text. A minus ends a name, so a-b subtracts b from a.
    expectCases(
        {
            {"'it''s'", "it's"},
            {"''''", "'"},
            {"''", ""},
            {"'1.50'", "1.50"},
            {"'a\tb'", "a\tb"},
            {" \t\n1 +\n2 ", "3"},
            {"y", ""},
            {"_a1", "v"},
            {"x == 2", "false"},
            {"x", "1 or true"},
            {"   ", ""},
            {"'a' ~ #[i]", "a"},
            {"'unclosed", "Expression has a syntax error at column 1.", true},
            {"1 = 1", "Expression has a syntax error at column 3.", true},
            {"1 +", "Expression has a syntax error at column 4.", true},
            {"(1", "Expression has a syntax error at column 3.", true},
            {"1 2", "Expression has a syntax error at column 3.", true},
            {"a-b", "Expression: 1 or true is not a number.", true},
            {"#[i", "Expression has a syntax error at column 1.", true},
            {"#i", "Expression has a syntax error at column 1.", true},
            {"1\r", "Expression has a syntax error at column 2.", true},
            {"1 & 2", "Expression has a syntax error at column 3.", true},
            {"1.", "Expression has a syntax error at column 2.", true},
            {"()", "Expression has a syntax error at column 2.", true},
        },
        {{"x", "1 or true"}, {"_a1", "v"}, {"a", "1 or true"}, {"b", "1"}});
}

// Positions in substr count from 0 and are clamped to the text: a start of -5 becomes 0, a start
// past the end or a negative count gives an empty text, and a count of 99 stops at the end. The
// function replace scans from the left without overlap, so 'aaa' with 'aa' to 'b' gives ba, and an
// empty search text changes nothing. Case functions leave bytes outside ASCII alone.
TEST(Expression, FunctionsOfTextsAndNumbers) {
    // The digits of fixed are clamped to 0 through 20, so 25 writes 20 decimals and -3 writes
    // none. Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. The function var reaches
    // names that cannot be written bare, such as a-b, and defined accepts a name or a var call; a
    // number there is a syntax error, not a type error.
    expectCases(
        {
            {"length('abc')", "3"},
            {"length('')", "0"},
            {"length(12.5)", "4"},
            {"upper('aBc-é')", "ABC-é"},
            {"lower('AbC')", "abc"},
            {"trim(' \t a b \r\n')", "a b"},
            {"trim(s)", "x"},
            {"contains('abc', 'bc')", "true"},
            {"contains('abc', 'x')", "false"},
            {"startswith('abc', 'ab')", "true"},
            {"startswith('abc', 'b')", "false"},
            {"endswith('abc', 'bc')", "true"},
            {"endswith('abc', 'abcd')", "false"},
            {"substr('abcdef', 2, 3)", "cde"},
            {"substr('abc', 1, 99)", "bc"},
            {"substr('abc', -5, 2)", "ab"},
            {"substr('abc', 1e300, 1)", ""},
            {"substr('abc', 1, -1)", ""},
            {"substr(upper('abc'), 1, 1)", "B"},
            {"trim(upper(' a ')) ~ 'b'", "Ab"},
            {"substr(upper('abc'), 0, 2) ~ 'x' ~ 'y'", "ABxy"},
            {"upper('a') ~ 'b' ~ lower('C') ~ 1", "Abc1"},
            {"replace('a-b-c', '-', '+')", "a+b+c"},
            {"replace('aaa', 'aa', 'b')", "ba"},
            {"replace('abc', '', 'x')", "abc"},
            {"replace(upper('ab'), 'B', '')", "A"},
            {"min(3, 2)", "2"},
            {"max(3, '10')", "10"},
            {"abs(-2.5)", "2.5"},
            {"floor(-2.5)", "-3"},
            {"ceil(2.1)", "3"},
            {"ceil(-0.5)", "0"},
            {"round(2.5)", "3"},
            {"round(-2.5)", "-3"},
            {"round(2.4)", "2"},
            {"fixed(0.1 + 0.2, 2)", "0.30"},
            {"fixed(2, 0)", "2"},
            {"fixed(1.005, 25)", "1.00499999999999989342"},
            {"fixed(1, -3)", "1"},
            {"var('host' ~ 1)", "h1"},
            {"var('a-b')", "dash"},
            {"var('nope')", ""},
            {"defined(host1)", "true"},
            {"defined(nope)", "false"},
            {"defined(var('a-' ~ 'b'))", "true"},
            {"defined(var('nope'))", "false"},
            {"abs('x')", "Expression: x is not a number.", true},
            {"fixed('1e400', 1)", "Expression: number out of range.", true},
            {"fixed('nan', 1)", "Expression: nan is not a number.", true},
            {"frob(1)", "Expression: unknown function frob.", true},
            {"length()", "Expression: length takes 1 argument.", true},
            {"substr('a', 1)", "Expression: substr takes 3 arguments.", true},
            {"min(1, 2, 3, 4)", "Expression: min takes 2 arguments.", true},
            {"defined(1)", "Expression has a syntax error at column 9.", true},
            {"defined(x, y)", "Expression has a syntax error at column 10.", true},
        },
        {{"s", "  x\n"}, {"host1", "h1"}, {"a-b", "dash"}});
}

// With two bad operands the left one is named, so a message does not depend on the order in which
// a C++ compiler evaluates arguments. Operands are also checked before the divisor is compared
// with zero: 'a' % 0 complains about a, not about division.
TEST(Expression, AFaultNamesTheFirstOperandThatIsNotANumber) {
    expectCases({
        {"min('a', 'b')", "Expression: a is not a number.", true},
        {"max('a', 'b')", "Expression: a is not a number.", true},
        {"min(1, 'b')", "Expression: b is not a number.", true},
        {"'a' + 'b'", "Expression: a is not a number.", true},
        {"'a' - 'b'", "Expression: a is not a number.", true},
        {"'a' * 'b'", "Expression: a is not a number.", true},
        {"'a' / 'b'", "Expression: a is not a number.", true},
        {"'a' % 0", "Expression: a is not a number.", true},
        {"2 % 'b'", "Expression: b is not a number.", true},
    });
}

// A missing variable and one stored as empty give the same message, with the name as written. The
// name survives parentheses but not an operation: qty ~ '' + 1 groups as (qty ~ '') + 1, whose
// left side is a new text without a source, so the message quotes the empty value and shows two
// blanks in a row. The name matters to arithmetic alone, and qty == '' is still true.
TEST(Expression, AnEmptyOperandIsNamedByWhatItWasReadFrom) {
    expectCases(
        {
            {"qty * 2", "Expression: qty is empty, not a number.", true},
            {"2 * qty", "Expression: qty is empty, not a number.", true},
            {"blank - 1", "Expression: blank is empty, not a number.", true},
            {"(qty) + 1", "Expression: qty is empty, not a number.", true},
            {"qty + blank", "Expression: qty is empty, not a number.", true},
            {"-qty", "Expression: qty is empty, not a number.", true},
            {"#[i] % 2", "Expression: #[i] is empty, not a number.", true},
            {"abs(qty)", "Expression: qty is empty, not a number.", true},
            {"min(1, blank)", "Expression: blank is empty, not a number.", true},
            {"fixed(1, qty)", "Expression: qty is empty, not a number.", true},
            {"substr('abc', qty, 1)", "Expression: qty is empty, not a number.", true},
            {"word + 1", "Expression: x is not a number.", true},
            {"'' + 1", "Expression:  is not a number.", true},
            {"qty ~ '' + 1", "Expression:  is not a number.", true},
            {"trim(blanks) + 1", "Expression:  is not a number.", true},
            {"substr(word, 0, 0) + 1", "Expression:  is not a number.", true},
            {"replace(qty, 'a', 'b') + 1", "Expression:  is not a number.", true},
            {"qty == ''", "true"},
        },
        {{"blank", ""}, {"blanks", "  "}, {"word", "x"}});
}

// A count of one takes the singular, also when the call passed no arguments or too many.
TEST(Expression, ArgumentCountsAreWrittenInTheirNumber) {
    expectCases({
        {"abs()", "Expression: abs takes 1 argument.", true},
        {"upper('a', 'b')", "Expression: upper takes 1 argument.", true},
        {"var()", "Expression: var takes 1 argument.", true},
        {"contains('a')", "Expression: contains takes 2 arguments.", true},
        {"replace()", "Expression: replace takes 3 arguments.", true},
    });
}

// The sign is dropped when every digit written is zero, so the decision falls after rounding:
// -0.001 gives 0.00 with two decimals but -0.001 with three, and -0.006 rounds to -0.01 and keeps
// its sign.
TEST(Expression, FixedWritesNoNegativeZero) {
    expectCases({
        {"fixed(-0.001, 2)", "0.00"},
        {"fixed(-0.4, 0)", "0"},
        {"fixed(-1e-30, 20)", "0.00000000000000000000"},
        {"fixed(0 * -1, 1)", "0.0"},
        {"fixed(-0.001, 3)", "-0.001"},
        {"fixed(-0.006, 2)", "-0.01"},
        {"fixed(-10, 1)", "-10.0"},
    });
}

// Values come from data and may hold control bytes or be very long. The escape byte is written as
// \x1B, and a value is cut after 40 bytes with three dots. The unknown function message ends with
// four dots, three for the cut and one for the sentence.
TEST(Expression, MessagesQuoteValuesSafely) {
    const std::string long50(50, 'a');
    expectCases(
        {
            {"v + 1", "Expression: \\x1B[31mred is not a number.", true},
            {"w + 1", "Expression: " + std::string(40, 'a') + "... is not a number.", true},
            {long50 + "(1)", "Expression: unknown function " + std::string(40, 'a') + "....", true},
        },
        {{"v", "\x1b[31mred"}, {"w", long50}});
}

// The store is built here and not through evaluate because it must be inspected afterwards. Its
// value method, used elsewhere to assign, makes an entry for a new name, so a read that went
// through it would leave one behind.
TEST(Expression, ReadingANameDefinesNothing) {
    kiv::Global global;
    global.diagnostics = nullptr;
    kiv::ExpressionScope scope;
    scope.global = &global;
    // The three ways to look at a name are covered in one expression: bare, through defined and
    // through var. The operator and evaluates each of them, as every part is true.
    ZString text("x == '' and not defined(x) and var('y') == ''");
    EXPECT_EQ(kiv::Expression(text, scope, nullptr).str(), "true");
    EXPECT_TRUE(global.variables.empty());
}

TEST(Expression, LimitsOfLengthAndNesting) {
    // Unary operators need no closing text, so close may be empty. The nested operand is always 1.
    const auto nested = [](int depth, const std::string& open, const std::string& close) {
        std::string text;
        for (int i = 0; i < depth; ++i)
            text += open;
        text += "1";
        for (int i = 0; i < depth; ++i)
            text += close;
        return text;
    };
    // Parentheses, calls, unary minus and not all draw on one limit. The expected 1 and true rest
    // on its value: an even number of minus signs or nots must cancel out, and in the "(-" rows,
    // where each repetition uses two levels, half the limit must be even too. A limit that is not
    // a multiple of four changes those expected results, not the rule under test.
    const int limit = kiv::maxExpressionNesting;
    expectCases({
        {nested(limit, "(", ")"), "1"},
        {nested(limit + 1, "(", ")"), "Expression is nested too deeply.", true},
        {nested(limit, "abs(", ")"), "1"},
        {nested(limit + 1, "abs(", ")"), "Expression is nested too deeply.", true},
        {nested(limit, "-", ""), "1"},
        {nested(limit + 1, "-", ""), "Expression is nested too deeply.", true},
        {nested(limit, "not ", ""), "true"},
        {nested(limit + 1, "! ", ""), "Expression is nested too deeply.", true},
        {nested(limit / 2, "(-", ")"), "1"},
        {nested(limit / 2 + 1, "(-", ")"), "Expression is nested too deeply.", true},
    });
    // Blanks count toward the length although they do not change the value. The limit is
    // inclusive, and one more blank passes it.
    std::string longest(kiv::maxExpressionLength, ' ');
    longest[0] = '1';
    expectCases({{longest, "1"}, {longest + " ", "Expression is too long.", true}});
}

TEST(Expression, IntermediateTextsStayWithinTheOutputLimit) {
    kiv::Global global;
    global.diagnostics = nullptr;
    // The stored x has 10 bytes, so ten of them joined make exactly the limit of 100, which must
    // still be accepted.
    global.maxOutput = 100;
    global.value(ZString("x")) = ZString("0123456789");
    const std::string document = "<kiv/>";
    kiv::Run run(global, ZString(document.data(), document.size()));
    // Unlike the scope in evaluate, this one carries a run, which ties the evaluation to the
    // limits of the store.
    kiv::ExpressionScope scope{&global, &run, nullptr, nullptr};
    std::string chain = "x";
    for (int i = 0; i < 9; ++i)
        chain += " ~ x";
    ZString fits(chain.data(), chain.size());
    EXPECT_EQ(kiv::Expression(fits, scope, nullptr).getLength(), 100u);
    // The last two have a short final value, so it is the text in the middle that must be caught.
    // The first makes 101 bytes, the second 110, and the third 110 as well, since each of the ten
    // copies of x holds one 0 that grows by a byte.
    for (const std::string& text : {chain + " ~ 'x'", "length(" + chain + " ~ x) > 0",
                                    "length(replace(" + chain + ", '0', '00'))"}) {
        ZString tooLong(text.data(), text.size());
        try {
            kiv::Expression value(tooLong, scope, nullptr);
            // Reached when no exception came, which would otherwise pass unnoticed.
            ADD_FAILURE() << text;
        } catch (const vantor::Exception& e) {
            EXPECT_EQ(e.text, "Output limit exceeded.") << text;
        }
    }
}

// A thread keeps the programs of the texts it evaluated last: they must serve every later
// evaluation of their own text, with the variables of that evaluation, and no other text.
TEST(Expression, KeptProgramsServeOnlyTheirOwnText) {
    // Many more texts than a thread keeps programs, of many lengths up to beyond the longest
    // kept, of equal lengths differing in their first or their last bytes, each evaluated in
    // two rounds with other values: programs are displaced and compiled again, and never
    // mistaken for one another or for the values of an earlier evaluation.
    std::vector<std::pair<std::string, long long>> texts; // a text and what it adds to x
    // The largest addend is 5 * 10^13, far below 2^53, so each sum is exact as a double and prints
    // as the same digits that std::to_string gives.
    long long power = 1;
    for (int digits = 1; digits <= 14; ++digits, power *= 10) {
        // The first six addends of a length differ in their last digit and the other four in their
        // first, so a lookup that compared just one end of the text or its length would confuse
        // them.
        for (const long long addend : {power + 1, power + 2, power + 3, power + 4, power + 5,
                                       power + 6, 2 * power, 3 * power, 4 * power, 5 * power})
            texts.emplace_back("x + " + std::to_string(addend), addend);
    }
    // These texts have 205 to 305 bytes and differ in nothing but trailing blanks, so they share
    // one result while crossing the length up to which programs are kept.
    for (size_t blanks = 200; blanks <= 300; blanks += 10)
        texts.emplace_back("x + 1" + std::string(blanks, ' '), 1);
    // A value held over from the first round would show in the second: "x + 2" must give 12 and
    // then 22.
    for (const long long x : {10, 20}) {
        for (const auto& [text, addend] : texts)
            EXPECT_EQ(evaluate(text, {{"x", std::to_string(x)}}).result, std::to_string(x + addend))
                << text;
    }
    // A text that does not compile is not kept: it fails the same way every time.
    expectCases({
        {"1 +", "Expression has a syntax error at column 4.", true},
        {"1 +", "Expression has a syntax error at column 4.", true},
        {"x ~ 'a'", "a"},
        {"x ~ 'a' ~ x", "a"},
        {"(1", "Expression has a syntax error at column 3.", true},
        {"(1)", "1"},
        {"", ""},
        {"' '", " "},
    });
}

TEST(Expression, ThreadsEvaluateTheSameTextsWithTheirOwnStores) {
    constexpr int threads = 4;
    constexpr int rounds = 200;
    // The worker reports success as a bool, and failures are counted per thread, so the vector
    // compared below has one zero for each thread.
    const std::vector<int> failed = kivtest::failedRounds(threads, rounds, [](int t, int round) {
        const std::string own = std::to_string(t);
        // Seventy texts over 200 rounds bring each text back at least twice in a thread, so kept
        // programs are used again. All threads run the same texts, but the result depends on t: in
        // thread 3, round 75 evaluates x * 10 + 5 and must give 35.
        const std::string text = "x * 10 + " + std::to_string(round % 70);
        const std::string expected = std::to_string(t * 10 + round % 70);
        const bool sum = evaluate(text, {{"x", own}}).result == expected;
        const bool joined = evaluate("x ~ '-' ~ x", {{"x", own}}).result == own + "-" + own;
        return sum && joined;
    });
    EXPECT_EQ(failed, std::vector<int>(threads, 0));
}

} // namespace

namespace {

using kivtest::renderError;

TEST(ExpressionInDocuments, ANameIsReadAsDataAndAReferenceAsText) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("x")) = ZString("1 or true");
    // The reference is replaced before the expression is parsed, which makes the text 1 or true ==
    // 2. That groups as 1 or (true == 2) and is true.
    EXPECT_EQ(kivtest::render("<kiv><if expr=\"$[x] == 2\">yes<else>no</if></kiv>", global), "yes");
    // Here x is one operand, and its text 1 or true is compared with 2. The stored or is never
    // seen as an operator.
    EXPECT_EQ(kivtest::render("<kiv><if expr=\"x == 2\">yes<else>no</if></kiv>", global), "no");
}

// The total adds twice each of 1 to 4 and reaches 20. In the host documents the third pass finds
// no host3, so var gives an empty text and defined adds false. An element's own attributes are not
// visible to its expression, and defined(a) is evaluated before the set stores a, so it gives
// false.
TEST(ExpressionInDocuments, LoopVariablesReachConditionsAndSets) {
    for (const auto& [document, output] :
         std::initializer_list<std::pair<std::string, std::string>>{
             {"<for name=\"i\" start=\"1\" end=\"4\" step=\"1\"><if expr=\"#[i] % 2 == 0\">e"
              "<else>o</if></for>",
              "oeoe"},
             {"<set name=\"total\" value=\"0\"/><for name=\"i\" start=\"1\" end=\"4\" step=\"1\">"
              "<set name=\"total\" expr=\"total + #[i] * 2\"/></for>$[total]",
              "20"},
             {"<for name=\"i\" start=\"2\" end=\"2\" step=\"1\"><set name=\"n\" expr=\"#[i]\"/>"
              "<while expr=\"n gt 0 and #[i] == 2\">$[n]<set name=\"n\" expr=\"n - 1\"/></while>"
              "</for>",
              "21"},
             {"<set name=\"n\" value=\"3\"/><while expr=\"n\">$[n]<set name=\"n\" expr=\"n - 1\"/>"
              "</while>.",
              "321."},
             {"<set name=\"host1\" value=\"a\"/><set name=\"host2\" value=\"b\"/>"
              "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><set name=\"h\" "
              "expr=\"var('host' ~ #[i]) ~ defined(var('host' ~ #[i]))\"/>$[h] </for>",
              "atrue btrue false "},
             {"<if expr=\"#[expr] == ''\">own attributes are not read</if>",
              "own attributes are not read"},
             {"<set name=\"a\" expr=\"defined(a)\"/>$[a]", "false"},
         }) {
        EXPECT_EQ(kivtest::render("<kiv>" + document + "</kiv>"), output) << document;
    }
}

TEST(ExpressionInDocuments, FaultsAreLocatedAtTheElement) {
    // Each text again at another place: a program kept from the first is not located there.
    for (const std::string prefix : {"ab", "abcdef"}) {
        // One fault of each kind: a syntax error, a fault of evaluation and an unknown function,
        // which is found while compiling.
        for (const std::string& element :
             {std::string("<if expr=\"1 +\">x</if>"), std::string("<set name=\"a\" expr=\"1/0\"/>"),
              std::string("<while expr=\"nope()\"></while>")}) {
            const std::string document = "<kiv>" + prefix + element + "</kiv>";
            kiv::Global global;
            global.diagnostics = nullptr;
            const kivtest::Fault fault = kivtest::renderFault(document, global);
            EXPECT_FALSE(fault.text.empty()) << element;
            // The 5 is the length of the opening kiv tag. The place is the start of the element,
            // not the column inside its attribute.
            EXPECT_EQ(fault.where, static_cast<long>(5 + prefix.size())) << element;
        }
    }
}

// The fault of one render of document, read live: a single run, whose time a test can measure.
kivtest::Fault faultOfOneRender(const std::string& document, kiv::Global& global) {
    try {
        kivtest::renderOnce(document, global);
    } catch (const vantor::Exception& e) {
        // The place is a pointer into the text that was rendered, so the offset makes sense just
        // for this same document string, which must still be alive here. A fault without a place
        // gives -1.
        return {e.text, e.where ? e.where - document.data() : -1};
    }
    // Without a fault the defaults are returned, which the tests below read as an empty text and a
    // place of -1.
    return {};
}

// The start of a document that sets s to 2^doublings bytes of "a".
std::string settingLongText(int doublings) {
    // The kiv element is left open so that a caller can append its own elements; the caller must
    // add the closing tag. Each pass joins s to itself, so 20 doublings turn one byte into 2^20,
    // which is 1 MiB.
    return "<kiv><set name=\"s\" value=\"a\"/><for name=\"i\" start=\"1\" end=\"" +
           std::to_string(doublings) + "\" step=\"1\"><set name=\"s\" expr=\"s ~ s\"/></for>";
}

TEST(ExpressionInDocuments, WorkOnLongTextsEndsAtTheTimeLimit) {
    // s of 16 MiB and t a copy, in the store before the render, so that the whole time of the
    // run goes to the one expression; it repeats an operation on them as often as its length
    // allows, which takes many times the limit. The needle is a prefix of s but for its last
    // byte, which a naive search compares at each of the text's bytes.
    const std::string text(size_t{16} << 20, 'a');
    const std::string opening = "<kiv>";
    // The needle has 100001 bytes. Its final b occurs nowhere in s, so the search can never
    // succeed early.
    const std::string needle = "substr(s, 0, 100000) ~ 'b'";
    // Each operation is built to keep the chain going: contains is false before or, endswith and
    // the comparison are true before and, so nothing short-circuits. The second member completes
    // the dangling operator at the end.
    for (const auto& [operation, last] : std::initializer_list<std::pair<std::string, std::string>>{
             {"contains(s, " + needle + ") or ", "false"},
             {"length(replace(s, " + needle + ", 'b')) + ", "0"},
             {"length(replace(s, 'a', 'b')) + ", "0"},
             {"length(upper(s)) + ", "0"},
             {"length(s ~ s) + ", "0"},
             {"endswith(s, t) and ", "true"},
             {"s == t and ", "true"},
         }) {
        std::string expression;
        // The room for the last operand is reserved in the test, so the expression stays within
        // the length limit and fails on time, not on length.
        while (expression.size() + operation.size() + last.size() <= kiv::maxExpressionLength)
            expression += operation;
        expression += last;
        const std::string document =
            opening + "<set name=\"r\" expr=\"" + expression + "\"/></kiv>";
        kiv::Global global;
        global.diagnostics = nullptr;
        global.value("s") = text;
        global.value("t") = text;
        global.maxTime = 200;
        const auto start = std::chrono::steady_clock::now();
        const kivtest::Fault fault = faultOfOneRender(document, global);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(fault.text, "Time limit exceeded.") << operation;
        EXPECT_EQ(fault.where, static_cast<long>(opening.size())) << operation;
        // The limit is in milliseconds. Allowing twice its value means that the time must also be
        // looked at inside a long operation, not just between operations.
        EXPECT_LT(elapsed, std::chrono::milliseconds(2 * global.maxTime)) << operation;
    }
}

// The size of the result must be known before memory is taken for it. Each of the 2^20 bytes of s
// would become 2^20 bytes, 2^40 in all.
TEST(ExpressionInDocuments, AReplaceThatWouldPassALimitIsRefusedUnbuilt) {
    // s of 1 MiB; replace(s, 'a', s) would make 1 TiB.
    const std::string text = settingLongText(20);
    constexpr size_t mebibyte = 1u << 20;
    struct Case {
        std::string expression;
        size_t maxOutput;
        size_t maxMemory;
        std::string fault; // empty for none
    };
    // A limit of 0 does not restrict. When both limits would be passed, the output limit is the
    // one reported. Replacing a by bb makes exactly 2 MiB, which fits a limit of 2 MiB and not one
    // a byte smaller; aa to b shrinks the text to half.
    for (const Case& c : {
             Case{"replace(s, 'a', s)", mebibyte, 0, "Output limit exceeded."},
             Case{"replace(s, 'a', s)", 0, 256 * mebibyte, "Memory limit exceeded."},
             Case{"replace(s, 'a', s)", mebibyte, 256 * mebibyte, "Output limit exceeded."},
             Case{"replace(s, 'a', 'bb')", 2 * mebibyte, 0, ""},
             Case{"replace(s, 'a', 'bb')", 2 * mebibyte - 1, 0, "Output limit exceeded."},
             Case{"replace(s, 'aa', 'b')", mebibyte, 0, ""},
         }) {
        const std::string document = text + "<set name=\"r\" expr=\"" + c.expression + "\"/></kiv>";
        kiv::Global global;
        global.diagnostics = nullptr;
        global.maxOutput = c.maxOutput;
        global.maxMemory = c.maxMemory;
        // The value is unused when the memory check below is compiled out for the sanitizers,
        // hence the attribute.
        [[maybe_unused]] const long before = kivtest::peakKilobytes();
        const kivtest::Fault fault = faultOfOneRender(document, global);
        EXPECT_EQ(fault.text, c.fault) << c.expression << " " << c.maxOutput;
        // The element under test begins right where the preparing text ends, so its offset is the
        // length of that text.
        EXPECT_EQ(fault.where, c.fault.empty() ? -1 : static_cast<long>(text.size()))
            << c.expression;
#ifndef KIV_SANITIZED // the sanitizers keep freed memory a while
        // The store's text, its copies and a result that fits; nothing of one that does not.
        EXPECT_LT(kivtest::peakKilobytes() - before, 64L << 10) << c.expression;
#endif
    }
}

// The texts that an expression builds are held by the run while they live: s of 1 MiB in the
// store, and each upper(s) another MiB until its expression ends; a result that the store
// takes is moved there, one that is a part of a built text is copied while that text is held.
TEST(ExpressionInDocuments, BuiltTextsCountTowardTheMemoryLimitWhileTheyLive) {
    const std::string text = settingLongText(20);
    constexpr size_t mebibyte = 1u << 20;
    struct Case {
        std::string elements;
        size_t maxMemory;
        std::string fault;
    };
    const std::string joinOfTwo = "<set name=\"r\" expr=\"length(upper(s) ~ upper(s))\"/>";
    // Fifty passes build 50 MiB in total, so they fit under 2.5 MiB only if each pass gives its
    // text back.
    const std::string passes = "<for name=\"i\" start=\"1\" end=\"50\" step=\"1\"><set name=\"r\" "
                               "expr=\"length(upper(s))\"/></for>";
    // The limits sit half a MiB on either side of the expected use. A moved upper(s) needs 2 MiB
    // with s and fits 2.5. The trimmed join is a part of a built text, so s, that text and the
    // copy make about 3 MiB, which fails at 2.5 and fits at 3.5.
    for (const Case& c : {
             // s, the left upper grown to the join, and the right upper: 4 MiB.
             Case{joinOfTwo, 7 * mebibyte / 2, "Memory limit exceeded."},
             Case{joinOfTwo, 9 * mebibyte / 2, ""},
             // Each pass releases what it built.
             Case{passes, 5 * mebibyte / 2, ""},
             Case{"<set name=\"t\" expr=\"upper(s)\"/>", 5 * mebibyte / 2, ""},
             Case{"<set name=\"t\" expr=\"trim(upper(s) ~ ' ')\"/>", 5 * mebibyte / 2,
                  "Memory limit exceeded."},
             Case{"<set name=\"t\" expr=\"trim(upper(s) ~ ' ')\"/>", 7 * mebibyte / 2, ""},
         }) {
        const std::string document = text + c.elements + "</kiv>";
        kiv::Global global;
        global.diagnostics = nullptr;
        global.maxMemory = c.maxMemory;
        const kivtest::Fault fault = faultOfOneRender(document, global);
        EXPECT_EQ(fault.text, c.fault) << c.elements << " " << c.maxMemory;
        // The last set element is the one under test. A search from the front would find the one
        // that prepares s.
        EXPECT_EQ(fault.where, c.fault.empty() ? -1 : static_cast<long>(document.rfind("<set")))
            << c.elements;
    }
}

// Every text that an expression builds, its result's copy among them, is one that the output
// limit bounds, even of a value longer than the limit that the caller stored.
TEST(ExpressionInDocuments, BuiltTextsStayWithinTheOutputLimit) {
    struct Case {
        std::string expression;
        std::string fault;
    };
    // The stored s has 200 bytes, twice the limit. Taking its length, trimming it or cutting a
    // part builds no new text, so those pass. The functions upper and lower build one of 200 bytes
    // and fail, and s alone fails because the result is copied into r. A part of 100 bytes can be
    // stored, one of 101 cannot.
    for (const Case& c : {
             Case{"length(s)", ""},
             Case{"length(trim(s)) + length(substr(s, 1, 200))", ""},
             Case{"substr(s, 0, 100)", ""},
             Case{"length(upper(s))", "Output limit exceeded."},
             Case{"length(lower(s))", "Output limit exceeded."},
             Case{"s", "Output limit exceeded."},
             Case{"substr(s, 0, 101)", "Output limit exceeded."},
         }) {
        const std::string document = "<kiv><set name=\"r\" expr=\"" + c.expression + "\"/></kiv>";
        kiv::Global global;
        global.diagnostics = nullptr;
        global.maxOutput = 100;
        global.value("s") = std::string(200, 'a');
        const kivtest::Fault fault = faultOfOneRender(document, global);
        EXPECT_EQ(fault.text, c.fault) << c.expression;
        EXPECT_EQ(fault.where, c.fault.empty() ? -1 : 5) << c.expression;
    }
}

// A thread's stack of the size the README names for the default nesting limit.
#ifdef KIV_SANITIZED
constexpr size_t threadStack = 16u << 20; // the sanitizers' frames are larger
#else
constexpr size_t threadStack = 1u << 20;
#endif

TEST(ExpressionInDocuments, TheDeepestExpressionInTheDeepestElementFitsAThreadStack) {
    std::string expression;
    // Calls and plain parentheses alternate so that both kinds of frame are on the stack. Each
    // opening is closed by one parenthesis, so the closing run has the length of the limit.
    for (int i = 0; i < kiv::maxExpressionNesting; ++i)
        expression += i % 2 ? "(" : "abs(";
    expression += "1";
    expression += std::string(kiv::maxExpressionNesting, ')');
    std::string document;
    for (int level = 0; level < kiv::defaultMaxNesting - 2; ++level)
        document += "<kiv>";
    document += "<if expr=\"" + expression + " == 1\">x</if>";
    for (int level = 0; level < kiv::defaultMaxNesting - 2; ++level)
        document += "</kiv>";
    // The comparison with 1 stands outside the nesting and is true when the whole depth was
    // evaluated, so the output x shows that the thread finished the work and did not merely
    // survive.
    EXPECT_EQ(kivtest::renderInThread(document, threadStack), "x");
}

} // namespace

// The short reading of decimals gives the double that strtod gives, bit for bit, and leaves
// every other text to the general reading.
TEST(Expression, ShortDecimalsReadAsStrtodReadsThem) {
    // The seed is fixed, so a failing text comes up again on the next run.
    std::mt19937_64 random(7);
    for (int round = 0; round < 200000; ++round) {
        // Between 1 and 15 digits: the digits without their point form an integer below 10^15,
        // which is less than 2^53 and so exact in a double.
        const int digits = 1 + static_cast<int>(random() % 15);
        std::string text = random() % 4 == 0 ? "-" : "";
        const int point = static_cast<int>(random() % static_cast<unsigned>(digits));
        for (int at = 0; at < digits; ++at) {
            text += static_cast<char>('0' + random() % 10);
            // A point after the last digit is left out, because the short reading refuses a text
            // such as "5."; those rounds test whole numbers instead.
            if (at == point && at + 1 < digits)
                text += '.';
        }
        double shortly = 0;
        ASSERT_TRUE(kiv::readShortDecimal(text, shortly)) << text;
        const double general = std::strtod(text.c_str(), nullptr);
        // The bytes are compared because == holds for 0.0 and -0.0 alike, and texts such as -0 do
        // occur among the random ones.
        ASSERT_EQ(std::memcmp(&shortly, &general, sizeof(double)), 0) << text;
    }
    // Each is just outside the short form: no digit, a point without a digit on one side, a second
    // point, an exponent, a plus sign, a blank, 16 digits, or a foreign character. A refusal here
    // is not an error of the number itself, as 1e5 is a valid one.
    for (const char* text :
         {"", "-", ".5", "5.", "1.2.3", "1e5", "+1", " 1", "1234567890.123456", "0x1", "1_0"}) {
        double number = 0;
        EXPECT_FALSE(kiv::readShortDecimal(text, number)) << text;
    }
}
