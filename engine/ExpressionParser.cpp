#include "ExpressionParser"

#include "Fault"
#include "Grammar"
#include "Number"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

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

using Comparison = ExpressionStep::Comparison;
using Op = ExpressionStep::Op;

struct Token {
    TokenKind kind = TokenKind::end;
    Comparison comparison = Comparison::eq; // of a compare token
    bool doubledQuotes = false;             // of a text token holding "''"
    const char* start = nullptr;
    std::string_view body; // a name, a local's name, a number, or a text between its quotes
};

// Byte classes, from a table: one load tells the lexer what a byte may start or continue,
// where a chain of comparisons would cost a branch each.
enum ByteClass : unsigned char {
    blankByte = 1, // passed over between tokens
    digitByte = 2,
    letterByte = 4, // a letter or "_"
};

constexpr std::array<unsigned char, 256> byteClasses = [] {
    std::array<unsigned char, 256> classes{};
    for (const unsigned char c : {' ', '\t', '\n'})
        classes[c] = blankByte;
    for (unsigned char c = '0'; c <= '9'; ++c)
        classes[c] = digitByte;
    for (unsigned char c = 'a'; c <= 'z'; ++c)
        classes[c] = classes[c - 'a' + 'A'] = letterByte;
    classes['_'] = letterByte;
    return classes;
}();

bool hasClass(char c, unsigned char byteClass) {
    return (byteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

bool isBlank(char c) {
    return hasClass(c, blankByte);
}

bool isDigit(char c) {
    return hasClass(c, digitByte);
}

bool isNameStart(char c) {
    return hasClass(c, letterByte);
}

bool isNamePart(char c) {
    return hasClass(c, letterByte | digitByte);
}

struct Keyword {
    std::string_view word;
    TokenKind kind;
    Comparison comparison = Comparison::eq;
};

constexpr Keyword keywords[] = {
    {"true", TokenKind::trueWord},
    {"false", TokenKind::falseWord},
    {"and", TokenKind::andWord},
    {"or", TokenKind::orWord},
    {"not", TokenKind::notWord},
    {"eq", TokenKind::compare, Comparison::eq},
    {"ne", TokenKind::compare, Comparison::ne},
    {"lt", TokenKind::compare, Comparison::lt},
    {"le", TokenKind::compare, Comparison::le},
    {"gt", TokenKind::compare, Comparison::gt},
    {"ge", TokenKind::compare, Comparison::ge},
};

// The keyword that word, a name, spells, or null: its length and first byte rule out most
// keywords before any bytes are compared.
const Keyword* findKeyword(std::string_view word) {
    for (const Keyword& keyword : keywords) {
        if (keyword.word.size() == word.size() && keyword.word[0] == word[0] &&
            keyword.word == word)
            return &keyword;
    }
    return nullptr;
}

// Where the faults of compiling go: raised at the element that carries the expression, or,
// for a text compiled before it is evaluated, not raised at all: the compile gives up, and
// the evaluation that needs the program compiles the text again and raises there.
class Faults {
public:
    // The message of the fault that made a compile give up.
    struct GaveUp {
        std::string text;
    };

    Faults(const char* where, bool raise) : where(where), raise(raise) {}

    [[noreturn]] void fault(const std::string& text) const {
        if (!raise)
            throw GaveUp{text};
        raiseAt(text.c_str(), where);
    }
    void checkLength(size_t length) const {
        if (!raise && !expressionLengthFits(length))
            throw GaveUp{expressionTooLongText};
        checkExpressionLength(length, where);
    }
    void checkNesting(int nesting) const {
        if (!raise && !expressionNestingFits(nesting))
            throw GaveUp{expressionNestedTooDeeplyText};
        checkExpressionNesting(nesting, where);
    }

private:
    const char* where;
    bool raise;
};

// Splits an expression text into tokens, one ahead of the parser.
class Lexer {
public:
    Lexer(std::string_view text, const Faults& faults)
        : begin(text.data()), end(text.data() + text.size()), p(begin), faults(faults) {
        advance();
    }

    const Token& peek() const { return token; }
    void take() { advance(); }
    [[noreturn, gnu::noinline]] void syntaxError(const char* at) const {
        faults.fault(expressionSyntaxErrorText(static_cast<size_t>(at - begin) + 1));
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
    void compare(Comparison comparison, size_t length) {
        token.comparison = comparison;
        single(TokenKind::compare, length);
    }
    bool nextIs(char c) const { return p + 1 < end && p[1] == c; }

    const char* const begin;
    const char* const end;
    const char* p;
    const Faults& faults;
    Token token;
};

void Lexer::advance() {
    while (p < end && isBlank(*p))
        ++p;
    token.start = p;
    if (p == end)
        token.kind = TokenKind::end;
    else if (isDigit(*p))
        lexNumber();
    else if (isNameStart(*p))
        lexName();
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

// name := word { "." ( word | digits ) }, a path when it has several parts
// word := a letter or "_", then letters, digits and "_"; a keyword is a token of its own.
void Lexer::lexName() {
    const char* q = p + 1;
    while (q < end && isNamePart(*q))
        ++q;
    while (end - q >= 2 && *q == '.' && isNamePart(q[1])) {
        q += 2;
        while (q < end && isNamePart(*q))
            ++q;
    }
    token.body = std::string_view(p, static_cast<size_t>(q - p));
    p = q;
    const Keyword* keyword = findKeyword(token.body);
    token.kind = keyword ? keyword->kind : TokenKind::name;
    if (keyword)
        token.comparison = keyword->comparison;
}

// text := "'" { any byte but "'" | "''" } "'"
void Lexer::lexText() {
    const char* q = p + 1;
    token.doubledQuotes = false;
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

// local := "#[" path "]", the path read as a local reference's in content
void Lexer::lexLocal() {
    if (!nextIs('['))
        syntaxError(p);
    const char* name = p + 2;
    const char* nameEnd = referencePathEnd(name, end);
    if (nameEnd == end || *nameEnd != ']')
        syntaxError(p);
    token.kind = TokenKind::local;
    token.body = std::string_view(name, static_cast<size_t>(nameEnd - name));
    p = nameEnd + 1;
}

// Every other token, which its first byte or two tell.
void Lexer::lexOperator() {
    switch (*p) {
    case '\'':
        return lexText();
    case '#':
        return lexLocal();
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
        if (nextIs('='))
            return compare(Comparison::ne, 2);
        return single(TokenKind::notWord, 1);
    case '=':
        if (nextIs('='))
            return compare(Comparison::eq, 2);
        break;
    case '<':
        return nextIs('=') ? compare(Comparison::le, 2) : compare(Comparison::lt, 1);
    case '>':
        return nextIs('=') ? compare(Comparison::ge, 2) : compare(Comparison::gt, 1);
    default:
        break;
    }
    syntaxError(p);
}

// A number literal's value: whole digits directly, any other through from_chars.
double literalNumber(std::string_view digits) {
    double number = 0;
    if (readShortWholeNumber(digits, number))
        return number;
    const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return result.ec == std::errc() ? number : HUGE_VAL; // only out of range can fail
}

// The bindings of the operators, loosest first.
constexpr int orBinding = 1;
constexpr int andBinding = 2;
constexpr int notBinding = 3;
constexpr int compareBinding = 4;
constexpr int sumBinding = 5;
constexpr int productBinding = 6;
constexpr int unaryBinding = 7;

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

// The step of a binary operator other than "and" and "or".
Op operatorStep(TokenKind kind) {
    switch (kind) {
    case TokenKind::compare:
        return Op::compare;
    case TokenKind::plus:
        return Op::plus;
    case TokenKind::minus:
        return Op::minus;
    case TokenKind::join:
        return Op::join;
    case TokenKind::times:
        return Op::times;
    case TokenKind::divide:
        return Op::divide;
    default:
        break;
    }
    return Op::remainder;
}

// Reads a text whole and writes its steps into a program.
class Compiler {
public:
    Compiler(std::string_view text, const Faults& faults, ExpressionProgram& program)
        : lexer(text, faults), faults(faults), text(text), program(program) {
        program.texts.assign(text);
        program.steps.clear();
        program.depth = 0;
    }

    // A blank text compiles to no steps.
    void compile() {
        if (lexer.peek().kind == TokenKind::end)
            return;
        compileBinary(orBinding);
        if (lexer.peek().kind != TokenKind::end)
            lexer.syntaxError(lexer.peek().start);
    }

private:
    // Counts one recursive entry against the nesting limit while it lives.
    class Nesting {
    public:
        Nesting(Compiler& compiler) : compiler(compiler) {
            ++compiler.nesting;
            compiler.faults.checkNesting(compiler.nesting);
        }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;
        ~Nesting() { --compiler.nesting; }

    private:
        Compiler& compiler;
    };

    void compileNested() {
        Nesting nesting(*this);
        compileBinary(orBinding);
    }
    void compileBinary(int binding);
    void compileOperand(int binding);
    void compilePrimary();
    void compileCall(std::string_view name);
    void compileDefined();
    void expect(TokenKind kind) {
        if (lexer.peek().kind != kind)
            lexer.syntaxError(lexer.peek().start);
        lexer.take();
    }

    // Appends a step that changes the number of values on the stack by change.
    ExpressionStep& emit(Op op, int change) {
        stackDepth += change;
        program.depth = std::max(program.depth, stackDepth);
        return program.steps.emplace_back(ExpressionStep{.op = op});
    }
    // Appends a step that reads length bytes of the program's texts from offset.
    void emitText(Op op, int change, size_t offset, size_t length) {
        ExpressionStep& step = emit(op, change);
        step.offset = static_cast<std::uint32_t>(offset);
        step.length = static_cast<std::uint32_t>(length);
    }
    // Appends a step that reads part, a part of the expression text.
    void emitPart(Op op, int change, std::string_view part) {
        emitText(op, change, static_cast<size_t>(part.data() - text.data()), part.size());
    }
    void emitLiteralText(const Token& token);

    [[noreturn, gnu::noinline]] void unknownFunction(std::string_view name) const {
        const std::string message = "Expression: unknown function " + quotedForMessage(name) + ".";
        faults.fault(message);
    }
    [[noreturn, gnu::noinline]] void wrongArgumentCount(const ExpressionFunction& function) const {
        const std::string counts = function.mostArguments == function.arguments
                                       ? std::to_string(function.arguments)
                                       : std::to_string(function.arguments) + " or " +
                                             std::to_string(function.mostArguments);
        const std::string message = "Expression: " + std::string(function.name) + " takes " +
                                    counts +
                                    (function.mostArguments == 1 ? " argument." : " arguments.");
        faults.fault(message);
    }

    Lexer lexer;
    const Faults& faults;
    const std::string_view text;
    ExpressionProgram& program;
    int nesting = 0;
    size_t stackDepth = 0;
};

// Reads the levels of the grammar from or to product, each a loop over the operators of one
// binding, by precedence climbing: the operands of an operator are read at the next binding.
// The right side of "and" and "or" is jumped over once the left decides; comparisons do not
// chain.
void Compiler::compileBinary(int binding) {
    compileOperand(binding);
    for (;;) {
        const TokenKind kind = lexer.peek().kind;
        const int operatorBinding = bindingOf(kind);
        if (operatorBinding < binding || operatorBinding == 0)
            return;
        const Comparison comparison = lexer.peek().comparison;
        lexer.take();
        if (kind == TokenKind::orWord || kind == TokenKind::andWord) {
            const size_t jump = program.steps.size();
            emit(kind == TokenKind::orWord ? Op::orWord : Op::andWord, -1);
            compileBinary(operatorBinding + 1);
            emit(Op::truth, 0);
            program.steps[jump].next = static_cast<std::uint32_t>(program.steps.size());
            continue;
        }
        compileBinary(operatorBinding + 1);
        if (kind == TokenKind::compare && lexer.peek().kind == TokenKind::compare)
            lexer.syntaxError(lexer.peek().start);
        ExpressionStep& step = emit(operatorStep(kind), -1);
        if (kind == TokenKind::compare)
            step.comparison = comparison;
    }
}

// not     := ( "not" | "!" ) not | comparison
// unary   := "-" unary | primary
// An operand at binding: "not" only where a comparison may stand, "-" anywhere.
void Compiler::compileOperand(int binding) {
    const TokenKind kind = lexer.peek().kind;
    if (kind == TokenKind::notWord && binding <= notBinding) {
        lexer.take();
        Nesting nesting(*this);
        compileBinary(notBinding);
        emit(Op::notWord, 0);
        return;
    }
    if (kind == TokenKind::minus) {
        lexer.take();
        Nesting nesting(*this);
        compileOperand(unaryBinding);
        emit(Op::negate, 0);
        return;
    }
    compilePrimary();
}

// primary := number | text | "true" | "false" | name | local | call | "(" expression ")"
void Compiler::compilePrimary() {
    const Token& token = lexer.peek();
    switch (token.kind) {
    case TokenKind::number:
        emit(Op::number, 1).number = literalNumber(token.body);
        break;
    case TokenKind::text:
        emitLiteralText(token);
        break;
    case TokenKind::trueWord:
        emit(Op::trueWord, 1);
        break;
    case TokenKind::falseWord:
        emit(Op::falseWord, 1);
        break;
    case TokenKind::name: {
        const std::string_view name = token.body;
        lexer.take();
        if (lexer.peek().kind == TokenKind::open)
            return compileCall(name);
        return emitPart(Op::global, 1, name);
    }
    case TokenKind::local:
        emitPart(Op::local, 1, token.body);
        break;
    case TokenKind::open:
        lexer.take();
        compileNested();
        if (lexer.peek().kind != TokenKind::close)
            lexer.syntaxError(lexer.peek().start);
        break;
    default:
        lexer.syntaxError(token.start);
    }
    lexer.take();
}

// A text literal's step: a view of the text, or of its bytes with each "''" made one quote.
void Compiler::emitLiteralText(const Token& token) {
    if (!token.doubledQuotes)
        return emitPart(Op::text, 1, token.body);
    const size_t start = program.texts.size();
    for (size_t i = 0; i < token.body.size(); ++i) {
        program.texts += token.body[i];
        if (token.body[i] == '\'')
            ++i; // the second of a pair
    }
    emitText(Op::text, 1, start, program.texts.size() - start);
}

// call := name "(" [ expression { "," expression } ] ")"
void Compiler::compileCall(std::string_view name) {
    const ExpressionFunction* function = findExpressionFunction(name);
    if (!function)
        unknownFunction(name);
    expect(TokenKind::open);
    if (function->function == ExpressionStep::Function::defined)
        return compileDefined();
    int count = 0;
    if (lexer.peek().kind != TokenKind::close) {
        for (;; ++count) {
            compileNested();
            if (lexer.peek().kind != TokenKind::comma)
                break;
            lexer.take();
        }
        ++count;
    }
    expect(TokenKind::close);
    if (count < function->arguments || count > function->mostArguments)
        wrongArgumentCount(*function);
    ExpressionStep& call = emit(Op::call, 1 - count);
    call.function = function->function;
    call.length = static_cast<std::uint32_t>(count);
}

// defined-call := "defined" "(" ( name | "var" "(" expression ")" ) ")": the name is not read.
void Compiler::compileDefined() {
    if (lexer.peek().kind != TokenKind::name)
        lexer.syntaxError(lexer.peek().start);
    const std::string_view argument = lexer.peek().body;
    lexer.take();
    if (argument == "var" && lexer.peek().kind == TokenKind::open) {
        lexer.take();
        compileNested();
        expect(TokenKind::close);
        emit(Op::definedVar, 0);
    } else {
        emitPart(Op::defined, 1, argument);
    }
    expect(TokenKind::close);
}

} // namespace

void compileExpression(std::string_view text, const char* where, ExpressionProgram& program) {
    const Faults faults(where, true);
    faults.checkLength(text.size());
    Compiler(text, faults, program).compile();
}

bool compileValidExpression(std::string_view text, ExpressionProgram& program, std::string* fault) {
    const Faults faults(nullptr, false);
    try {
        faults.checkLength(text.size());
        Compiler(text, faults, program).compile();
        return true;
    } catch (Faults::GaveUp& gaveUp) {
        if (fault)
            *fault = std::move(gaveUp.text);
        return false;
    }
}

std::string expressionSyntaxErrorText(size_t column) {
    return "Expression has a syntax error at column " + std::to_string(column) + ".";
}

} // namespace kiv
