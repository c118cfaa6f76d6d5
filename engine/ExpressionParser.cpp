#include "ExpressionParser"

#include "Global"
#include "Number"
#include "Tag"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>
#include <string>

using vantor::ZString;

namespace kiv {

namespace {

enum class TokenKind : unsigned char {
    end,
    number,
    text,
    name,
    local,
    open,
    close,
    comma,
    orWord,
    andWord,
    notWord,
    trueWord,
    falseWord,
    compare,
    plus,
    minus,
    join,
    times,
    divide,
    remainder,
};

enum class Comparison : unsigned char { eq, ne, lt, le, gt, ge };

struct Token {
    TokenKind kind = TokenKind::end;
    Comparison comparison = Comparison::eq;
    bool doubledQuotes = false; // a text holding "''"
    const char* start = nullptr;
    std::string_view body; // a name, a local's name, a number, or a text between its quotes
};

struct Keyword {
    std::string_view word;
    TokenKind kind;
    Comparison comparison;
};

constexpr Keyword keywords[] = {
    {"true", TokenKind::trueWord, Comparison::eq}, {"false", TokenKind::falseWord, Comparison::eq},
    {"and", TokenKind::andWord, Comparison::eq},   {"or", TokenKind::orWord, Comparison::eq},
    {"not", TokenKind::notWord, Comparison::eq},   {"eq", TokenKind::compare, Comparison::eq},
    {"ne", TokenKind::compare, Comparison::ne},    {"lt", TokenKind::compare, Comparison::lt},
    {"le", TokenKind::compare, Comparison::le},    {"gt", TokenKind::compare, Comparison::gt},
    {"ge", TokenKind::compare, Comparison::ge},
};

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool isNamePart(char c) {
    return isNameStart(c) || isDigit(c);
}

// Splits an expression text into tokens, one ahead of the parser.
class Lexer {
public:
    Lexer(std::string_view text, const char* where)
        : begin(text.data()), end(text.data() + text.size()), p(begin), where(where) {
        advance();
    }

    const Token& peek() const { return token; }
    void take() { advance(); }
    [[noreturn, gnu::noinline]] void syntaxError(const char* at) const {
        const std::string text =
            "Expression has a syntax error at column " + std::to_string(at - begin + 1) + ".";
        raiseAt(text.c_str(), where);
    }

private:
    void advance();
    void lexNumber();
    void lexName();
    void lexText();
    void lexLocal();
    void lexOperator();
    void single(TokenKind kind, size_t length) {
        token.kind = kind;
        p += length;
    }
    bool nextIs(char c) const { return p + 1 < end && p[1] == c; }

    const char* const begin;
    const char* const end;
    const char* p;
    const char* const where;
    Token token;
};

void Lexer::advance() {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n'))
        ++p;
    token = Token{};
    token.start = p;
    if (p == end)
        return;
    if (isDigit(*p))
        lexNumber();
    else if (isNameStart(*p))
        lexName();
    else if (*p == '\'')
        lexText();
    else if (*p == '#')
        lexLocal();
    else
        lexOperator();
}

// number := digits [ "." digits ] [ ( "e" | "E" ) [ "+" | "-" ] digits ]
void Lexer::lexNumber() {
    const char* q = p;
    while (q < end && isDigit(*q))
        ++q;
    if (q + 1 < end && *q == '.' && isDigit(q[1])) {
        q += 2;
        while (q < end && isDigit(*q))
            ++q;
    }
    if (q < end && (*q == 'e' || *q == 'E')) {
        const char* exponent = q + 1;
        if (exponent < end && (*exponent == '+' || *exponent == '-'))
            ++exponent;
        if (exponent < end && isDigit(*exponent)) {
            q = exponent;
            while (q < end && isDigit(*q))
                ++q;
        }
    }
    token.kind = TokenKind::number;
    token.body = std::string_view(p, static_cast<size_t>(q - p));
    p = q;
}

// name := a letter or "_", then letters, digits and "_"; a keyword is a token of its own.
void Lexer::lexName() {
    const char* q = p + 1;
    while (q < end && isNamePart(*q))
        ++q;
    token.kind = TokenKind::name;
    token.body = std::string_view(p, static_cast<size_t>(q - p));
    p = q;
    for (const Keyword& keyword : keywords) {
        if (token.body == keyword.word) {
            token.kind = keyword.kind;
            token.comparison = keyword.comparison;
            return;
        }
    }
}

// text := "'" { any byte but "'" | "''" } "'"
void Lexer::lexText() {
    const char* q = p + 1;
    for (;;) {
        q = std::find(q, end, '\'');
        if (q == end)
            syntaxError(p);
        if (q + 1 < end && q[1] == '\'') {
            token.doubledQuotes = true;
            q += 2;
            continue;
        }
        break;
    }
    token.kind = TokenKind::text;
    token.body = std::string_view(p + 1, static_cast<size_t>(q - p - 1));
    p = q + 1;
}

// local := "#[" name "]", the name read as a local reference's in content
void Lexer::lexLocal() {
    if (!nextIs('['))
        syntaxError(p);
    const char* name = p + 2;
    const char* nameEnd = referenceNameEnd(name, end);
    if (nameEnd == end || *nameEnd != ']')
        syntaxError(p);
    token.kind = TokenKind::local;
    token.body = std::string_view(name, static_cast<size_t>(nameEnd - name));
    p = nameEnd + 1;
}

void Lexer::lexOperator() {
    switch (*p) {
    case '(':
        return single(TokenKind::open, 1);
    case ')':
        return single(TokenKind::close, 1);
    case ',':
        return single(TokenKind::comma, 1);
    case '+':
        return single(TokenKind::plus, 1);
    case '-':
        return single(TokenKind::minus, 1);
    case '~':
        return single(TokenKind::join, 1);
    case '*':
        return single(TokenKind::times, 1);
    case '/':
        return single(TokenKind::divide, 1);
    case '%':
        return single(TokenKind::remainder, 1);
    case '|':
        if (nextIs('|'))
            return single(TokenKind::orWord, 2);
        break;
    case '&':
        if (nextIs('&'))
            return single(TokenKind::andWord, 2);
        break;
    case '!':
        if (!nextIs('='))
            return single(TokenKind::notWord, 1);
        token.comparison = Comparison::ne;
        return single(TokenKind::compare, 2);
    case '=':
        if (nextIs('='))
            return single(TokenKind::compare, 2);
        break;
    case '<':
        token.comparison = nextIs('=') ? Comparison::le : Comparison::lt;
        return single(TokenKind::compare, nextIs('=') ? 2 : 1);
    case '>':
        token.comparison = nextIs('=') ? Comparison::ge : Comparison::gt;
        return single(TokenKind::compare, nextIs('=') ? 2 : 1);
    default:
        break;
    }
    syntaxError(p);
}

// A value: a number, or a text that is a view of a store, of the expression, of a literal
// or of bytes the evaluation built (owned, so that the view survives a move).
struct Value {
    bool isNumber = false;
    double number = 0;
    std::string_view text;
    std::unique_ptr<std::string> owned;
};

Value textValue(std::string_view text) {
    Value value;
    value.text = text;
    return value;
}

Value truthValue(bool truth) {
    return textValue(truth ? "true" : "false");
}

Value ownedValue(std::string&& text) {
    Value value;
    value.owned = std::make_unique<std::string>(std::move(text));
    value.text = *value.owned;
    return value;
}

bool truthOf(const Value& value) {
    if (value.isNumber)
        return value.number != 0;
    return ZString(value.text.data(), value.text.size()).boolValue();
}

// The text of a value, a number written into buffer.
std::string_view textOf(const Value& value, char (&buffer)[numberTextSize]) {
    if (!value.isNumber)
        return value.text;
    return std::string_view(buffer, writeNumber(value.number, buffer));
}

// Whether text is a run of at most 15 digits: a whole number that a long long holds and a
// double holds exactly, the common case that needs no general reading.
bool isShortWholeNumber(std::string_view text) {
    return !text.empty() && text.size() <= 15 && std::all_of(text.begin(), text.end(), isDigit);
}

double wholeNumber(std::string_view digits) {
    long long whole = 0;
    for (const char c : digits)
        whole = whole * 10 + (c - '0');
    return static_cast<double>(whole);
}

// A number literal's value: whole digits directly, any other through from_chars.
double literalNumber(std::string_view digits) {
    if (isShortWholeNumber(digits))
        return wholeNumber(digits);
    double number = 0;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return result.ec == std::errc() ? number : HUGE_VAL; // only out of range can fail
}

enum class Function : unsigned char {
    length,
    upper,
    lower,
    trim,
    contains,
    startswith,
    endswith,
    substr,
    replace,
    min,
    max,
    abs,
    floor,
    ceil,
    round,
    fixed,
    var,
    defined,
};

struct FunctionInfo {
    std::string_view name;
    Function function;
    int arguments;
};

constexpr FunctionInfo functions[] = {
    {"length", Function::length, 1},     {"upper", Function::upper, 1},
    {"lower", Function::lower, 1},       {"trim", Function::trim, 1},
    {"contains", Function::contains, 2}, {"startswith", Function::startswith, 2},
    {"endswith", Function::endswith, 2}, {"substr", Function::substr, 3},
    {"replace", Function::replace, 3},   {"min", Function::min, 2},
    {"max", Function::max, 2},           {"abs", Function::abs, 1},
    {"floor", Function::floor, 1},       {"ceil", Function::ceil, 1},
    {"round", Function::round, 1},       {"fixed", Function::fixed, 2},
    {"var", Function::var, 1},           {"defined", Function::defined, 1},
};
constexpr int mostArguments = 3;

// The bindings of the operators, loosest first.
constexpr int orBinding = 1;
constexpr int andBinding = 2;
constexpr int notBinding = 3;
constexpr int compareBinding = 4;
constexpr int sumBinding = 5;
constexpr int productBinding = 6;
constexpr int unaryBinding = 7;

int order(const Value& left, const Value& right);
bool holds(Comparison comparison, int order);
double remainder(double a, double b);

// The parser, which evaluates what it reads when live is true and only checks it otherwise.
class Parser {
public:
    Parser(std::string_view text, const ExpressionScope& scope)
        : lexer(text, scope.where), scope(scope) {}

    // A blank text gives the empty text.
    Value parse(bool live) {
        if (lexer.peek().kind == TokenKind::end)
            return {};
        Value value = parseBinary(orBinding, live);
        if (lexer.peek().kind != TokenKind::end)
            lexer.syntaxError(lexer.peek().start);
        return value;
    }

private:
    // Counts one recursive entry against the nesting limit while it lives.
    class Nesting {
    public:
        Nesting(Parser& parser) : parser(parser) {
            if (++parser.depth > maxExpressionNesting)
                raiseAt("Expression is nested too deeply.", parser.scope.where);
        }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        ~Nesting() { --parser.depth; }

    private:
        Parser& parser;
    };

    Value parseNested(bool live) {
        Nesting nesting(*this);
        return parseBinary(orBinding, live);
    }
    Value parseBinary(int binding, bool live);
    Value parseOperand(int binding, bool live);
    Value combine(TokenKind kind, Comparison comparison, Value left, const Value& right) const;
    Value parsePrimary(bool live);
    Value parseCall(std::string_view name, bool live);
    Value parseDefined(bool live);
    void expect(TokenKind kind) {
        if (lexer.peek().kind != kind)
            lexer.syntaxError(lexer.peek().start);
        lexer.take();
    }

    Value numberValue(double number) const;
    double numberOf(const Value& value) const;
    Value join(Value left, const Value& right) const;
    Value literalText(const Token& token) const;
    Value readGlobal(std::string_view name) const;
    Value readLocal(std::string_view name) const;
    bool globalDefined(std::string_view name) const;
    Value apply(Function function, Value* arguments) const;
    Value replace(Value text, std::string_view old, std::string_view with) const;
    void checkText(size_t size) const {
        if (scope.run)
            scope.run->checkText(size, scope.where);
    }
    [[noreturn]] void fail(const std::string& text) const { raiseAt(text.c_str(), scope.where); }
    [[noreturn, gnu::noinline]] void unknownFunction(std::string_view name) const {
        fail("Expression: unknown function " + quotedForMessage(name) + ".");
    }
    [[noreturn, gnu::noinline]] void wrongArgumentCount(const FunctionInfo& function) const {
        fail("Expression: " + std::string(function.name) + " takes " +
             std::to_string(function.arguments) + " arguments.");
    }

    Lexer lexer;
    const ExpressionScope& scope;
    int depth = 0;
};

Value Parser::numberValue(double number) const {
    if (!std::isfinite(number))
        fail("Expression: number out of range.");
    Value value;
    value.isNumber = true;
    value.number = number == 0 ? 0.0 : number; // no "-0"
    return value;
}

[[gnu::noinline]] double Parser::numberOf(const Value& value) const {
    if (value.isNumber)
        return value.number;
    if (isShortWholeNumber(value.text))
        return wholeNumber(value.text);
    double number = 0;
    if (!readNumber(ZString(value.text.data(), value.text.size()), number))
        fail("Expression: " + quotedForMessage(value.text) + " is not a number.");
    return number;
}

[[gnu::noinline]] Value Parser::join(Value left, const Value& right) const {
    char leftBuffer[numberTextSize];
    char rightBuffer[numberTextSize];
    const std::string_view leftText = textOf(left, leftBuffer);
    const std::string_view rightText = textOf(right, rightBuffer);
    checkText(leftText.size() + rightText.size());
    // A chain of joins grows one text, which a value that owns a part of it cannot.
    if (left.owned && leftText.data() == left.owned->data() &&
        leftText.size() == left.owned->size()) {
        left.owned->append(rightText);
        left.text = *left.owned;
        return left;
    }
    std::string joined;
    joined.reserve(leftText.size() + rightText.size());
    joined.append(leftText).append(rightText);
    return ownedValue(std::move(joined));
}

[[gnu::noinline]] Value Parser::literalText(const Token& token) const {
    if (!token.doubledQuotes)
        return textValue(token.body);
    std::string text;
    for (size_t i = 0; i < token.body.size(); ++i) {
        text += token.body[i];
        if (token.body[i] == '\'')
            ++i; // the second of a pair
    }
    return ownedValue(std::move(text));
}

Value Parser::readGlobal(std::string_view name) const {
    if (!scope.global)
        return {};
    const auto found = scope.global->variables.find(name);
    if (found == scope.global->variables.end()) {
        if (scope.global->strict)
            Global::undefinedVariable(name, false, scope.where);
        return {};
    }
    return textValue(std::string_view(found->second.getCursor(), found->second.getLength()));
}

Value Parser::readLocal(std::string_view name) const {
    const vantor::MString* found = scope.locals ? scope.locals->findLocal(name) : nullptr;
    if (!found) {
        if (scope.global && scope.global->strict)
            Global::undefinedVariable(name, true, scope.where);
        return {};
    }
    return textValue(std::string_view(found->getCursor(), found->getLength()));
}

bool Parser::globalDefined(std::string_view name) const {
    return scope.global && scope.global->variables.find(name) != scope.global->variables.end();
}

// The order of two values of which one at least is a text, as compareValues orders.
[[gnu::noinline]] int compareTexts(const Value& left, const Value& right) {
    char leftBuffer[numberTextSize];
    char rightBuffer[numberTextSize];
    const std::string_view leftText = textOf(left, leftBuffer);
    const std::string_view rightText = textOf(right, rightBuffer);
    return compareValues(ZString(leftText.data(), leftText.size()),
                         ZString(rightText.data(), rightText.size()));
}

// The remainder of a by b (not 0) with the sign of a, as fmod gives it; whole numbers that
// fit an int take the integer division, which is many times faster.
double remainder(double a, double b) {
    // Within the range of an int, whose division is faster again than a long long's.
    constexpr double wholeLimit = 2147483647.0;
    if (std::fabs(a) <= wholeLimit && std::fabs(b) <= wholeLimit) {
        const int wholeA = static_cast<int>(a);
        const int wholeB = static_cast<int>(b);
        if (wholeA == a && wholeB == b && wholeB != 0)
            return static_cast<double>(wholeA % wholeB); // "-0" is written "0" in any case
    }
    return std::fmod(a, b);
}

// The binding of a binary operator, loosest first; 0 for a token that is none.
int bindingOf(TokenKind kind) {
    switch (kind) {
    case TokenKind::orWord:
        return orBinding;
    case TokenKind::andWord:
        return andBinding;
    case TokenKind::compare:
        return compareBinding;
    case TokenKind::plus:
    case TokenKind::minus:
    case TokenKind::join:
        return sumBinding;
    case TokenKind::times:
    case TokenKind::divide:
    case TokenKind::remainder:
        return productBinding;
    default:
        return 0;
    }
}

// Reads the levels of the grammar from or to product, each a loop over the operators of one
// binding, by precedence climbing: the operands of an operator are read at the next binding.
// The right side of "and" and "or" is only checked once the left decides; comparisons do not
// chain.
Value Parser::parseBinary(int binding, bool live) {
    Value left = parseOperand(binding, live);
    for (;;) {
        const TokenKind kind = lexer.peek().kind;
        const int operatorBinding = bindingOf(kind);
        if (operatorBinding < binding || operatorBinding == 0)
            return left;
        const Comparison comparison = lexer.peek().comparison;
        lexer.take();
        if (kind == TokenKind::orWord || kind == TokenKind::andWord) {
            const bool decided = live && truthOf(left) == (kind == TokenKind::orWord);
            const Value right = parseBinary(operatorBinding + 1, live && !decided);
            if (live)
                left = truthValue(decided ? kind == TokenKind::orWord : truthOf(right));
            continue;
        }
        const Value right = parseBinary(operatorBinding + 1, live);
        if (kind == TokenKind::compare && lexer.peek().kind == TokenKind::compare)
            lexer.syntaxError(lexer.peek().start);
        if (live)
            left = combine(kind, comparison, std::move(left), right);
    }
}

// The value of a binary operator other than "and" and "or" on its operands.
Value Parser::combine(TokenKind kind, Comparison comparison, Value left, const Value& right) const {
    switch (kind) {
    case TokenKind::compare:
        return truthValue(holds(comparison, order(left, right)));
    case TokenKind::join:
        return join(std::move(left), right);
    case TokenKind::plus:
        return numberValue(numberOf(left) + numberOf(right));
    case TokenKind::minus:
        return numberValue(numberOf(left) - numberOf(right));
    case TokenKind::times:
        return numberValue(numberOf(left) * numberOf(right));
    default:
        break;
    }
    const double a = numberOf(left);
    const double b = numberOf(right);
    if (b == 0)
        fail("Expression: division by zero.");
    return numberValue(kind == TokenKind::divide ? a / b : remainder(a, b));
}

// The order of two values as the if tag's comparison form orders them.
int order(const Value& left, const Value& right) {
    if (left.isNumber && right.isNumber)
        return (left.number > right.number) - (left.number < right.number);
    return compareTexts(left, right);
}

bool holds(Comparison comparison, int order) {
    switch (comparison) {
    case Comparison::eq:
        return order == 0;
    case Comparison::ne:
        return order != 0;
    case Comparison::lt:
        return order < 0;
    case Comparison::le:
        return order <= 0;
    case Comparison::gt:
        return order > 0;
    case Comparison::ge:
        break;
    }
    return order >= 0;
}

// not     := ( "not" | "!" ) not | comparison
// unary   := "-" unary | primary
// An operand at binding: "not" only where a comparison may stand, "-" anywhere.
Value Parser::parseOperand(int binding, bool live) {
    const TokenKind kind = lexer.peek().kind;
    if (kind == TokenKind::notWord && binding <= notBinding) {
        lexer.take();
        Nesting nesting(*this);
        const Value operand = parseBinary(notBinding, live);
        return live ? truthValue(!truthOf(operand)) : Value{};
    }
    if (kind == TokenKind::minus) {
        lexer.take();
        Nesting nesting(*this);
        const Value operand = parseOperand(unaryBinding, live);
        return live ? numberValue(-numberOf(operand)) : Value{};
    }
    return parsePrimary(live);
}

// primary := number | text | "true" | "false" | name | local | call | "(" expression ")"
// The token is read in place: a copy of it, just written, would be slow to read back.
Value Parser::parsePrimary(bool live) {
    const TokenKind kind = lexer.peek().kind;
    const std::string_view body = lexer.peek().body;
    Value value;
    switch (kind) {
    case TokenKind::number:
        if (live)
            value = numberValue(literalNumber(body));
        break;
    case TokenKind::text:
        if (live)
            value = literalText(lexer.peek());
        break;
    case TokenKind::trueWord:
    case TokenKind::falseWord:
        value = truthValue(kind == TokenKind::trueWord);
        break;
    case TokenKind::name:
        lexer.take();
        if (lexer.peek().kind == TokenKind::open)
            return parseCall(body, live);
        return live ? readGlobal(body) : Value{};
    case TokenKind::local:
        if (live)
            value = readLocal(body);
        break;
    case TokenKind::open:
        lexer.take();
        value = parseNested(live);
        if (lexer.peek().kind != TokenKind::close)
            lexer.syntaxError(lexer.peek().start);
        break;
    default:
        lexer.syntaxError(lexer.peek().start);
    }
    lexer.take();
    return value;
}

// call := name "(" [ expression { "," expression } ] ")"
Value Parser::parseCall(std::string_view name, bool live) {
    const FunctionInfo* info = nullptr;
    for (const FunctionInfo& function : functions) {
        if (function.name == name)
            info = &function;
    }
    if (!info)
        unknownFunction(name);
    expect(TokenKind::open);
    if (info->function == Function::defined)
        return parseDefined(live);
    Value arguments[mostArguments];
    int count = 0;
    if (lexer.peek().kind != TokenKind::close) {
        for (;; ++count) {
            Value argument = parseNested(live && count < info->arguments);
            if (count < mostArguments)
                arguments[count] = std::move(argument);
            if (lexer.peek().kind != TokenKind::comma)
                break;
            lexer.take();
        }
        ++count;
    }
    expect(TokenKind::close);
    if (count != info->arguments)
        wrongArgumentCount(*info);
    return live ? apply(info->function, arguments) : Value{};
}

// defined-call := "defined" "(" ( name | "var" "(" expression ")" ) ")": the name is not read.
Value Parser::parseDefined(bool live) {
    if (lexer.peek().kind != TokenKind::name)
        lexer.syntaxError(lexer.peek().start);
    const std::string_view argument = lexer.peek().body;
    lexer.take();
    bool defined = false;
    if (argument == "var" && lexer.peek().kind == TokenKind::open) {
        lexer.take();
        const Value name = parseNested(live);
        expect(TokenKind::close);
        char buffer[numberTextSize];
        defined = live && globalDefined(textOf(name, buffer));
    } else {
        defined = live && globalDefined(argument);
    }
    expect(TokenKind::close);
    return truthValue(defined);
}

// A count or position from a number, clamped to 0 .. limit.
size_t clampedCount(double number, size_t limit) {
    const double whole = std::trunc(number);
    if (!(whole > 0))
        return 0;
    return whole >= static_cast<double>(limit) ? limit : static_cast<size_t>(whole);
}

// The value keeping ownership of its bytes, with its text narrowed to part of them.
Value narrowed(Value value, std::string_view part) {
    value.text = part;
    return value;
}

[[gnu::noinline]] Value Parser::replace(Value text, std::string_view old,
                                        std::string_view with) const {
    if (old.empty())
        return text;
    std::string replaced;
    size_t from = 0;
    for (size_t at; (at = text.text.find(old, from)) != std::string_view::npos;
         from = at + old.size()) {
        checkText(replaced.size() + (at - from) + with.size());
        replaced.append(text.text, from, at - from).append(with);
    }
    checkText(replaced.size() + text.text.size() - from);
    replaced.append(text.text, from);
    return ownedValue(std::move(replaced));
}

// Gives a number argument its text, for the functions on texts.
void makeText(Value& value) {
    if (!value.isNumber)
        return;
    char buffer[numberTextSize];
    value = ownedValue(std::string(textOf(value, buffer)));
}

[[gnu::noinline]] Value Parser::apply(Function function, Value* arguments) const {
    Value& first = arguments[0];
    switch (function) {
    case Function::abs:
        return numberValue(std::fabs(numberOf(first)));
    case Function::floor:
        return numberValue(std::floor(numberOf(first)));
    case Function::ceil:
        return numberValue(std::ceil(numberOf(first)));
    case Function::round:
        return numberValue(std::round(numberOf(first)));
    case Function::min:
        return numberValue(std::min(numberOf(first), numberOf(arguments[1])));
    case Function::max:
        return numberValue(std::max(numberOf(first), numberOf(arguments[1])));
    case Function::fixed: {
        const double number = numberValue(numberOf(first)).number;
        const int decimals = static_cast<int>(clampedCount(numberOf(arguments[1]), 20));
        char text[400]; // the longest double in full with 20 decimals
        const auto end =
            std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, decimals);
        return ownedValue(std::string(text, end.ptr));
    }
    default:
        break;
    }
    for (int i = 0; i < mostArguments; ++i)
        makeText(arguments[i]);
    const std::string_view text = first.text;
    switch (function) {
    case Function::length:
        return numberValue(static_cast<double>(text.size()));
    case Function::upper:
    case Function::lower: {
        std::string changed(text);
        for (char& c : changed) {
            if (function == Function::upper && c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
            else if (function == Function::lower && c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        }
        return ownedValue(std::move(changed));
    }
    case Function::trim:
        return narrowed(std::move(first), trimBlanks(text));
    case Function::contains:
        return truthValue(text.find(arguments[1].text) != text.npos);
    case Function::startswith:
        return truthValue(text.starts_with(arguments[1].text));
    case Function::endswith:
        return truthValue(text.ends_with(arguments[1].text));
    case Function::substr: {
        const size_t start = clampedCount(numberOf(arguments[1]), text.size());
        const size_t count = clampedCount(numberOf(arguments[2]), text.size() - start);
        return narrowed(std::move(first), text.substr(start, count));
    }
    case Function::replace:
        return replace(std::move(first), arguments[1].text, arguments[2].text);
    case Function::var:
        return readGlobal(text);
    default:
        break;
    }
    return {}; // defined is read by parseDefined; the number functions are above
}

} // namespace

void evaluateExpression(std::string_view text, const ExpressionScope& scope,
                        vantor::MString& result) {
    if (text.size() > maxExpressionLength)
        raiseAt("Expression is too long.", scope.where);
    Value value;
    try {
        value = Parser(text, scope).parse(true);
    } catch (...) {
        // A fault of syntax anywhere in the text comes before a fault of evaluation.
        Parser(text, scope).parse(false);
        throw;
    }
    char buffer[numberTextSize];
    const std::string_view written = textOf(value, buffer);
    result.write(written.data(), written.size());
}

} // namespace kiv
