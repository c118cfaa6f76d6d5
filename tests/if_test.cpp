// The if tag: the expression and comparison forms of its condition, its checks, else.
#include "render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using kivtest::render;
using kivtest::renderError;

namespace {

// A fragment, which the tests wrap in a kiv element, and the text expected for it. In the trace
// tests output holds the expected trace lines instead.
struct Case {
    std::string body;
    std::string output;
};

// Quoted values of nested elements and whole comments are passed over by the if's scan: what
// they hold neither ends nor splits it. A nested head that does not parse is text until it is
// run.
TEST(If, NestedValuesAndCommentsNeitherEndNorSplitIt) {
    // The first cases place "</if>" and "<else>" inside a quoted value or a comment, where a plain
    // text search would cut the element short. The malformed "<set name=x/>" does no harm in a
    // part that is not chosen, and under eval="no" a broken head or an unclosed comment is written
    // as it stands. In the for case the quoted "</for>" must not end the loop: its two passes each
    // take the else and give "--".
    for (const Case& c : {
             Case{"<if expr=\"true\"><set name=\"a\" value=\"</if>\"/>[$[a]]</if>", "[</if>]"},
             Case{"<if expr=\"false\">a<kiv x=\"<else>\">b</kiv><else>c</if>", "c"},
             Case{"<if expr=\"true\">a<kiv x=\"<else>\">b</kiv><else>c</if>", "ab"},
             Case{"<if expr=\"true\"><comment></if></comment>x</if>", "x"},
             Case{"<if expr=\"true\">a<comment><else></comment>b<else>c</if>", "ab"},
             Case{"<if expr=\"false\">a<comment><else></comment>b<else>c</if>", "c"},
             Case{
                 "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><if expr=\"'</for>' == ''\">#[i]"
                 "<else>-</if></for>",
                 "--"},
             Case{"<if expr=\"false\"><set name=x/></if>ok", "ok"},
             Case{"<kiv eval=\"no\"><set name=x</kiv>", "<set name=x"},
             Case{"<kiv eval=\"no\">a<comment>b</kiv>", "a<comment>b"},
         }) {
        // The kiv around the body means that the enclosing element's scan has to pass over the
        // same values and comments, not just the if's own.
        EXPECT_EQ(render("<kiv>" + c.body + "</kiv>"), c.output) << c.body;
    }
}

TEST(If, ProcessesTheChosenPart) {
    // Without expr or value1 the condition does not hold, and a type or value2 left alone is
    // ignored, even a type of "bogus". Under eval="no" the first part is written unprocessed
    // whatever the condition says. An else belongs to the innermost if, but other elements do not
    // shield it: the one inside the for splits the if around it, and the left over "</for>" comes
    // out as text.
    for (const Case& c : {
             Case{"<if expr=\"false\">XXX<else>YYY</if>", "YYY"},
             Case{"<if expr=\"true\">XXX<else>YYY</if>", "XXX"},
             Case{"<if expr=\"true\">A</if>", "A"},
             Case{"<if expr=\"false\">A</if>", ""},
             Case{"<if expr=\"yes\">A<else>B</if>", "B"},
             Case{"<if>A<else>B</if>", "B"},
             Case{"<if>A</if>", ""},
             Case{"<if value2=\"x\" type=\"bogus\">A<else>B</if>", "B"},
             Case{"<if expr=\"true\"/>", ""},
             Case{"<if expr=\"true\" x=\"X\">#[x]$[g]<kiv>k</kiv><else>B</if>", "Xk"},
             Case{"<if expr=\"false\" x=\"X\">A<else>#[x]</if>", "X"},
             Case{"<set name=\"v\" value=\"true\"/><if expr=\"$[v]\">A<else>B</if>", "A"},
             Case{"<set name=\"n\" value=\"10\"/><if value1=\"$[n]\" type=\"gt\" value2=\"9\">"
                  "A<else>B</if>",
                  "A"},
             Case{"<if value1=\"X\" type=\"eq\" value2=\"Y\">A<else>B</if>", "B"},
             Case{"<if value1=\"2.50\" type=\"eq\" value2=\"2.5\">#[value1]</if>", "2.50"},
             Case{"<if expr=\"false\" eval=\"no\">#[x]A<else>B</if>", "#[x]A"},
             Case{"<if expr=\"true\" eval=\"no\">A<if expr=\"true\">i</if><else>B</if>",
                  "A<if expr=\"true\">i</if>"},
             Case{"<if expr=\"false\">a<if expr=\"true\">b<else>c</if><else>d</if>", "d"},
             Case{"<if expr=\"true\">a<if expr=\"false\">b<else>c</if><else>d</if>", "ac"},
             Case{"<if expr=\"true\">a<if expr=\"true\">b</if><else>d</if>", "ab"},
             Case{"<if expr=\"false\">a<for start=\"1\" end=\"1\" step=\"1\">b<else>c</for></if>",
                  "c</for>"},
         }) {
        // Some bodies store globals, so each case gets a fresh store and cannot see what an
        // earlier case has set.
        kiv::Global global;
        global.diagnostics = nullptr;
        EXPECT_EQ(render("<kiv>" + c.body + "</kiv>", global), c.output) << c.body;
    }
}

// One comparison as the three attributes of an if, with the result it must have.
struct Comparison {
    std::string value1;
    std::string type;
    std::string value2;
    bool holds;
};

// Two texts are compared as numbers only if both read as numbers in full, blanks around them
// aside; hexadecimal, exponents and inf are included. Otherwise their bytes decide: "10" is less
// than "9x" because '1' comes before '9', and "B" before "a". An empty text is no number, so it
// differs from "0". Nan is treated as text, which makes it equal to itself, unlike the floating
// point value, and lets "NaN" sort before "nan".
TEST(If, ComparesNumbersAsNumbersAndOtherTextsAsBytes) {
    for (const Comparison& c : {
             Comparison{"10", "lt", "9", false},     Comparison{"10", "gt", "9", true},
             Comparison{"2", "eq", "2.0", true},     Comparison{"1e1", "eq", "10", true},
             Comparison{"0x10", "eq", "16", true},   Comparison{"-1", "lt", "1", true},
             Comparison{"inf", "gt", "1e308", true}, Comparison{" 5", "eq", "5", true},
             Comparison{"5 ", "eq", "5", true},      Comparison{"\t5\r\n", "eq", "5", true},
             Comparison{"10", "lt", "9x", true},     Comparison{"abc", "lt", "abd", true},
             Comparison{"abc", "gt", "ab", true},    Comparison{"b", "gt", "abc", true},
             Comparison{"B", "lt", "a", true},       Comparison{"nan", "eq", "nan", true},
             Comparison{"nan", "ne", "nan", false},  Comparison{"NaN", "lt", "nan", true},
             Comparison{"", "eq", "", true},         Comparison{"", "eq", "0", false},
             Comparison{"", "lt", "0", true},        Comparison{"1", "eq", "2", false},
             Comparison{"2", "eq", "2", true},       Comparison{"1", "ne", "2", true},
             Comparison{"2", "ne", "2", false},      Comparison{"1", "lt", "2", true},
             Comparison{"2", "lt", "2", false},      Comparison{"1", "le", "2", true},
             Comparison{"2", "le", "2", true},       Comparison{"3", "le", "2", false},
             Comparison{"1", "gt", "2", false},      Comparison{"3", "gt", "2", true},
             Comparison{"1", "ge", "2", false},      Comparison{"2", "ge", "2", true},
             Comparison{"3", "ge", "2", true},
         }) {
        // The values go into the attributes unescaped, so a new case must not contain a double
        // quote.
        std::string body = "<if value1=\"" + c.value1 + "\" type=\"" + c.type + "\" value2=\"" +
                           c.value2 + "\">yes<else>no</if>";
        EXPECT_EQ(render("<kiv>" + body + "</kiv>"), c.holds ? "yes" : "no") << body;
    }
}

// The attributes of an if tag and the message they must cause; an empty error means that they are
// accepted.
struct Fault {
    std::string attributes;
    std::string error;
};

// Each case as an if tag with a container that would store "s" if it ran.
TEST(If, RejectsBadConditionAttributes) {
    // Where several rules are broken the message shows their order: value1 together with expr
    // comes first, then a missing value2, a missing type and an unknown type; with expr, value2 is
    // reported before type. Type names are matched in lower case only, and eval="no" does not skip
    // the checks. The last case has neither value1 nor expr, so its bad type goes unnoticed.
    for (const Fault& c : {
             Fault{"value1=\"a\" expr=\"true\"",
                   "Either value1 or expr can be specified but not both."},
             Fault{"value1=\"a\" expr=\"true\" value2=\"b\" type=\"eq\"",
                   "Either value1 or expr can be specified but not both."},
             Fault{"value1=\"a\"", "value2 required if value1 specified."},
             Fault{"value1=\"a\" type=\"eq\"", "value2 required if value1 specified."},
             Fault{"value1=\"a\" value2=\"b\"", "type expected if value1 and value2 specified."},
             Fault{"value1=\"a\" value2=\"b\" type=\"EQ\"",
                   "type must be one of eq, ne, lt, le, gt, ge."},
             Fault{"value1=\"a\" value2=\"b\" type=\"\"",
                   "type must be one of eq, ne, lt, le, gt, ge."},
             Fault{"value1=\"a\" value2=\"b\" type=\"x\" eval=\"no\"",
                   "type must be one of eq, ne, lt, le, gt, ge."},
             Fault{"expr=\"true\" value2=\"b\"", "value2 should not be specified with expr."},
             Fault{"expr=\"true\" value2=\"b\" type=\"eq\"",
                   "value2 should not be specified with expr."},
             Fault{"expr=\"true\" type=\"eq\"", "type should not be specified with expr."},
             Fault{"value2=\"b\" type=\"x\"", ""},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        // Both forms must give the same result, since the checks do not depend on there being a
        // container.
        for (const std::string& element :
             {"<if " + c.attributes + "><set name=\"s\" value=\"1\"/></if>",
              "<if " + c.attributes + "/>"})
            EXPECT_EQ(renderError("<kiv>" + element + "</kiv>", global), c.error) << element;
        // Holds for the accepted last case too: without a condition its container is not chosen,
        // so the set does not run there either.
        EXPECT_EQ(global.variables.count(vantor::ZString("s")), 0u) << c.attributes;
    }
}

// The tag starts after "<kiv>ab", which is 5 + 2 = 7 bytes, and the fault points there and not at
// value1.
TEST(If, FaultIsLocatedAtTheTag) {
    kiv::Global global;
    EXPECT_EQ(kivtest::renderFault("<kiv>ab<if value1=\"x\"/></kiv>", global).where, 7);
}

// Only the expr form leaves a trace line; a comparison and an if without a condition leave none.
// The line is written under eval="no" as well, so the expression is handled even though it does
// not affect what is written.
TEST(If, WritesOneTraceLinePerExpression) {
    for (const Case& c : {
             Case{"<if expr=\"true\">A<else>B</if>", "Expression construction:true\n"},
             Case{"<if expr=\"maybe\" eval=\"no\">A</if>", "Expression construction:maybe\n"},
             Case{"<if value1=\"true\" type=\"eq\" value2=\"true\">A</if>", ""},
             Case{"<if>A</if>", ""},
         }) {
        EXPECT_EQ(kivtest::traceOf("<kiv>" + c.body + "</kiv>"), c.output) << c.body;
    }
}

} // namespace

namespace {

// The first part whose condition holds is processed, and only it: the if's own, then each
// elif's in order (either form, "$[...]" resolved when it is reached), then the else.
TEST(Elif, TakesTheFirstPartWhoseConditionHolds) {
    // A part is chosen at most once: in the case with m the first elif stores 2, which would make
    // the next one hold, yet the output is "B2". An elif without a condition never holds, and
    // "<elif/>" splits the if just as "<elif>" does. The if's attributes can be read in every
    // part, while an escape attribute on an elif changes nothing, so the value of v stays escaped.
    // Under eval="no" even the broken expression "1 +" in an elif goes unnoticed.
    for (const Case& c : {
             Case{"<if expr=\"true\">A<elif expr=\"true\">B<else>C</if>", "A"},
             Case{"<if expr=\"false\">A<elif expr=\"true\">B<else>C</if>", "B"},
             Case{"<if expr=\"false\">A<elif expr=\"false\">B<else>C</if>", "C"},
             Case{"<if expr=\"false\">A<elif expr=\"false\">B</if>", ""},
             Case{"<if expr=\"false\">A<elif expr=\"false\">B<elif value1=\"$[n]\" value2=\"2\" "
                  "type=\"eq\">C<elif expr=\"true\">D<else>E</if>",
                  "C"},
             Case{"<if expr=\"false\">A<elif>B<else>C</if>", "C"},
             Case{"<if expr=\"false\">A<elif/>B<elif expr=\"true\"/>C</if>", "C"},
             Case{"<if expr=\"false\">A<elif\n\texpr=\"true\" >B</if>", "B"},
             Case{"<if expr=\"false\">A<elif expr=\"n == 2\">#[x]$[n]<kiv>k</kiv><else>E</if>",
                  "2k"},
             Case{"<if expr=\"false\" x=\"X\">A<elif expr=\"true\">#[x]</if>", "X"},
             Case{"<if expr=\"false\">A<elif value1=\"a\" value2=\"b\" type=\"lt\" x=\"1\">B</if>",
                  "B"},
             // An elif belongs to the innermost if; one inside a nested element of another
             // name splits the if around it, as an else does.
             Case{"<if expr=\"false\">a<if expr=\"true\">b<elif expr=\"true\">c</if><elif "
                  "expr=\"true\">d</if>",
                  "d"},
             Case{"<if expr=\"true\">a<if expr=\"false\">b<elif expr=\"true\">c</if><elif "
                  "expr=\"true\">d</if>",
                  "ac"},
             Case{"<if expr=\"false\">a<kiv>b<elif expr=\"true\">c</kiv></if>", "c</kiv>"},
             Case{"<if expr=\"false\">a<comment><elif expr=\"true\"></comment>b<elif "
                  "expr=\"true\">c</if>",
                  "c"},
             // The quoted values of an elif are passed over by every scan.
             Case{"<if expr=\"false\">a<elif expr=\"'</if>' != ''\">b</if>", "b"},
             Case{"<kiv><if expr=\"false\">a<elif expr=\"'</kiv>' != ''\">b</if>c</kiv>", "bc"},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><if expr=\"false\">a<elif "
                  "expr=\"'</for>' != ''\">#[i]</if></for>",
                  "12"},
             // Elsewhere it is text, and so is a name that only begins like it.
             Case{"a<elif expr=\"true\">b", "a<elif expr=\"true\">b"},
             Case{"<if expr=\"false\">a<elifs>b<else>c</if>", "c"},
             Case{"<if expr=\"true\">a<elifs>b<else>c</if>", "a<elifs>b"},
             Case{"<for name=\"i\" start=\"1\" end=\"1\" step=\"1\">a<elif>b</for>", "a<elif>b"},
             // Under eval="no" the if passes on its container up to its first split tag.
             Case{"<if expr=\"false\" eval=\"no\">#[x]A<elif expr=\"true\">B<else>C</if>", "#[x]A"},
             Case{"<if expr=\"false\" eval=\"no\">A<elif expr=\"1 +\">B</if>", "A"},
             // Each pass of a loop chooses afresh, from the parts that the loop keeps.
             Case{"<for name=\"i\" start=\"1\" end=\"5\" step=\"1\"><if expr=\"#[i] == 1\">a<elif "
                  "expr=\"#[i] == 2\">b<elif expr=\"#[i] == 3\">c<elif "
                  "expr=\"#[i] == 4\">d<else>e</if></for>",
                  "abcde"},
             Case{"<set name=\"m\" value=\"1\"/><if expr=\"false\">A<elif value1=\"$[m]\" "
                  "value2=\"1\" type=\"eq\"><set name=\"m\" value=\"2\"/>B<elif value1=\"$[m]\" "
                  "value2=\"2\" type=\"eq\">C</if>$[m]",
                  "B2"},
             Case{"<kiv escape=\"html\"><if expr=\"false\">a<elif expr=\"true\">$[v]<if "
                  "expr=\"false\"><elif expr=\"true\" escape=\"none\">$[v]</if></if></kiv>",
                  "&lt;b&gt;&lt;b&gt;"},
         }) {
        // A store for each case, because some bodies set m and later cases must not see it.
        kiv::Global global;
        global.diagnostics = nullptr;
        // The text "2" serves both ways of reading a global: through "$[n]" in value1 and by its
        // bare name in the expression "n == 2".
        global.value(vantor::ZString("n")) = "2";
        // Markup as a value shows whether escaping took place: it appears as "&lt;b&gt;" or
        // unchanged.
        global.value(vantor::ZString("v")) = "<b>";
        EXPECT_EQ(render("<kiv>" + c.body + "</kiv>", global), c.output) << c.body;
    }
}

// An if with the fault it must give. An empty text with where at -1 means that it renders without
// one.
struct LocatedFault {
    std::string body; // inside "<kiv>", so that offsets count from its end
    std::string text;
    long where;
    // When set, a reference to an undefined variable is a fault; by default it is not, so only the
    // cases about such references set it.
    bool strict = false;
};

// The split tags' faults are located at the split tag; an elif's condition is checked and
// evaluated only when it is reached, after the if's own, its faults located at the elif.
TEST(Elif, FaultsAreLocatedAtTheElif) {
    // Offsets are counted in the body: the opening tag with expr="false" takes 17 bytes and "a"
    // one more, so an elif right after it is at 18. An undefined "$[u]" is located at the
    // reference itself, 12 bytes into its elif, hence 17 instead of 5; an undefined "#[u]" in the
    // expression is reported at the elif. Columns in a syntax error count in the text after
    // "$[...]" is resolved: "$[n] +" becomes "2 +", which ends before column 4, the same as for "1
    // +".
    for (const LocatedFault& c : {
             LocatedFault{"<if expr=\"false\">a<else>b<elif expr=\"true\">c</if>",
                          "if tag has elif after else.", 25},
             LocatedFault{"<if>a<elif>b<else>c<else>d</if>",
                          "if tag cannot have more than one else.", 19},
             // The reader's faults come before the element's own checks.
             LocatedFault{"<if value1=\"x\">a<else>b<elif>c</if>", "if tag has elif after else.",
                          23},
             LocatedFault{"<if value1=\"x\">a<elif value2=\"\">b</if>",
                          "value2 required if value1 specified.", 0},
             LocatedFault{"<if expr=\"false\">a<elif value1=\"x\">b</if>",
                          "value2 required if value1 specified.", 18},
             LocatedFault{"<if>a<elif expr=\"true\" type=\"eq\">b</if>",
                          "type should not be specified with expr.", 5},
             LocatedFault{"<if>a<elif value1=\"x\" value2=\"y\" type=\"is\">b</if>",
                          "type must be one of eq, ne, lt, le, gt, ge.", 5},
             LocatedFault{"<if>a<elif expr=\"1 +\">b</if>",
                          "Expression has a syntax error at column 4.", 5},
             LocatedFault{"<if>a<elif expr=\"$[n] +\">b</if>",
                          "Expression has a syntax error at column 4.", 5},
             LocatedFault{"<if>a<elif expr=\"1 / 0\">b</if>", "Expression: division by zero.", 5},
             LocatedFault{"<if>a<elif expr=\"true>b</if>", "Tag head has a syntax error.", 5},
             LocatedFault{"<if>a<elif expr=\"$[u]\">b</if>", "Variable u is not defined.", 17,
                          true},
             LocatedFault{"<if expr=\"false\">a<elif expr=\"#[u] == 1\">b</if>",
                          "Local variable u is not defined.", 18, true},
             // An elif that is not reached is not read.
             LocatedFault{"<if expr=\"true\">a<elif value1=\"x\" expr=\"$[u]\">b</if>", "", -1,
                          true},
             LocatedFault{"<if expr=\"false\">a<elif expr=\"true\">b<elif value1=\"x\">c</if>", "",
                          -1},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.strict = c.strict;
        // Gives "$[n] +" its value for the syntax error case.
        global.value(vantor::ZString("n")) = "2";
        const kivtest::Fault fault = kivtest::renderFault("<kiv>" + c.body + "</kiv>", global);
        EXPECT_EQ(fault.text, c.text) << c.body;
        // The five bytes of "<kiv>" in front of the body are added to a real offset. The -1 of a
        // case without a fault must stay as it is, or it would turn into 4.
        EXPECT_EQ(fault.where, c.where < 0 ? -1 : c.where + 5) << c.body;
    }
}

// Evaluation stops at the first condition that holds: "false" and "0" fail, "1" holds, and "2"
// leaves no line. With eval="no" only the if's own expression is traced, although it is false and
// an elif follows.
TEST(Elif, WritesOneTraceLinePerConditionEvaluated) {
    for (const Case& c : {
             Case{"<if expr=\"false\">A<elif expr=\"0\">B<elif expr=\"1\">C<elif expr=\"2\">D</if>",
                  "Expression construction:false\nExpression construction:0\n"
                  "Expression construction:1\n"},
             Case{"<if expr=\"true\">A<elif expr=\"1\">B</if>", "Expression construction:true\n"},
             Case{"<if expr=\"false\" eval=\"no\">A<elif expr=\"1\">B</if>",
                  "Expression construction:false\n"},
         }) {
        EXPECT_EQ(kivtest::traceOf("<kiv>" + c.body + "</kiv>"), c.output) << c.body;
    }
}

} // namespace
