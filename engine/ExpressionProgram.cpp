#include "ExpressionProgram"

#include "Data"
#include "Fault"
#include "Global"
#include "Limits"
#include "Number"
#include "OpenElement"
#include "Paths"
#include "Run"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>

using vantor::ZString;

namespace kiv {

namespace {

using Op = ExpressionStep::Op;
using Comparison = ExpressionStep::Comparison;
using Function = ExpressionStep::Function;

constexpr ExpressionFunction functions[] = {
    {"length", Function::length, 1},     {"upper", Function::upper, 1},
    {"lower", Function::lower, 1},       {"trim", Function::trim, 1},
    {"contains", Function::contains, 2}, {"startswith", Function::startswith, 2},
    {"endswith", Function::endswith, 2}, {"substr", Function::substr, 3},
    {"replace", Function::replace, 3},   {"min", Function::min, 2},
    {"max", Function::max, 2},           {"abs", Function::abs, 1},
    {"floor", Function::floor, 1},       {"ceil", Function::ceil, 1},
    {"round", Function::round, 1},       {"fixed", Function::fixed, 2},
    {"var", Function::var, 1},           {"defined", Function::defined, 1},
    {"keys", Function::keys, 1},         {"get", Function::get, 2},
    {"join", Function::join, 2},         {"sum", Function::sum, 1, 2},
    {"first", Function::first, 1},       {"last", Function::last, 1},
};

// The table is in the order of Function, so that a function's entry is found by its value.
constexpr bool inOrderOfFunction() {
    for (size_t index = 0; index < std::size(functions); ++index) {
        if (static_cast<size_t>(functions[index].function) != index)
            return false;
    }
    return true;
}
static_assert(inOrderOfFunction());

// Bytes that an evaluation built: a text of its own, which the run holds for as long as it
// lives (so that the texts of an evaluation count toward the memory limit), checked against
// the limits before it grows.
class BuiltText {
public:
    explicit BuiltText(Run* run) : run(run) {}
    BuiltText(const BuiltText&) = delete;
    BuiltText& operator=(const BuiltText&) = delete;
    ~BuiltText() {
        if (run)
            run->hold(-static_cast<std::ptrdiff_t>(held));
    }

    // Makes room for the text to grow to size bytes; a size that would pass a limit of the
    // run raises its fault at where before any room is taken.
    void reserve(size_t size, const char* where) {
        if (run && size > held) {
            run->holdGrowth(held, size, where);
            held = size;
        }
        text.reserve(size);
    }

    vantor::MString text;

private:
    Run* const run;  // null for an evaluation without a run, whose texts are not bounded
    size_t held = 0; // the bytes that the run holds for the text
};

std::string_view viewOf(const vantor::MString& text) {
    return std::string_view(text.getCursor(), text.getLength());
}

// A value: a number, or a text that is a view of a store, of the program, of a literal, of
// data or of bytes the evaluation built (owned, so that the view survives a move), or a list
// or record of data: a node, or the keys of a record node.
struct Value {
    bool isNumber = false;
    double number = 0;
    std::string_view text;
    std::unique_ptr<BuiltText> owned;
    Data::Node node;     // the node of data that the value is, or whose text it holds
    bool keysOf = false; // the value is the list of the keys of the record node
    // The read of a global or local that gave the value, which a fault on an empty value or
    // on a list where a text is needed names; null for every other value.
    const ExpressionStep* source = nullptr;
};

// Whether a value is a list or a record, which has no text.
bool isTree(const Value& value) {
    return value.keysOf || (value.node && !value.node.isText());
}

// The JSON of a list or record, within the limits of the run of scope.
std::string jsonOf(const Value& tree, const ExpressionScope& scope) {
    std::string json;
    if (!tree.keysOf) {
        appendJsonForRun(json, tree.node, scope.run, 0, scope.where);
        return json;
    }
    json += '[';
    for (size_t position = 0; position < tree.node.size(); ++position) {
        if (position != 0)
            json += ',';
        Data::appendJsonString(json, tree.node.keyAt(position));
    }
    json += ']';
    return json;
}

// The elements of a list, the values of a record, the keys of keysOf: their count, and the
// one at position.
size_t elementCount(const Value& value) {
    return isTree(value) ? value.node.size() : 0;
}

Value textValue(std::string_view text) {
    Value value;
    value.text = text;
    return value;
}

Value truthValue(bool truth) {
    return textValue(truth ? "true" : "false");
}

Value ownedValue(std::unique_ptr<BuiltText> built) {
    Value value;
    value.text = viewOf(built->text);
    value.owned = std::move(built);
    return value;
}

// Whether the value's text is the whole of the bytes it owns.
bool ownsWhole(const Value& value) {
    return value.owned && value.text.data() == value.owned->text.getCursor() &&
           value.text.size() == value.owned->text.getLength();
}

bool truthOf(const Value& value) {
    if (value.isNumber)
        return value.number != 0;
    if (isTree(value))
        return elementCount(value) != 0;
    return ZString(value.text.data(), value.text.size()).boolValue();
}

// The text of a value, a number written into buffer.
std::string_view textOf(const Value& value, char (&buffer)[numberTextSize]) {
    if (!value.isNumber)
        return value.text;
    return std::string_view(buffer, writeNumber(value.number, buffer));
}

// The order of two values of which one at least is a text, as compareValues orders.
[[gnu::noinline]] int compareTexts(const Value& left, const Value& right) {
    char leftBuffer[numberTextSize];
    char rightBuffer[numberTextSize];
    return compareValues(textOf(left, leftBuffer), textOf(right, rightBuffer));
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

// A count or position from a number, clamped to 0 .. limit.
size_t clampedCount(double number, size_t limit) {
    const double whole = std::trunc(number);
    if (!(whole > 0))
        return 0;
    return whole >= static_cast<double>(limit) ? limit : static_cast<size_t>(whole);
}

// The value keeping ownership of its bytes, with its text narrowed to part of them: a text,
// no longer the node of data it was read from.
Value narrowed(Value value, std::string_view part) {
    value.text = part;
    value.node = {};
    return value;
}

// The stack of values of one evaluation, each built when it is pushed, in room of the
// program's depth: in place for the shallow programs that nearly every expression compiles
// to, so that an evaluation allocates nothing for it.
class ValueStack {
public:
    explicit ValueStack(size_t depth)
        : deep(depth > shallowDepth ? std::allocator<Value>().allocate(depth) : nullptr),
          depth(depth), base(deep ? deep : reinterpret_cast<Value*>(shallow)), end(base) {}
    ValueStack(const ValueStack&) = delete;
    ValueStack& operator=(const ValueStack&) = delete;
    ~ValueStack() {
        while (!empty())
            drop();
        if (deep)
            std::allocator<Value>().deallocate(deep, depth);
    }

    bool empty() const { return end == base; }
    Value& peek() { return end[-1]; }
    void push(Value value) { ::new (end++) Value(std::move(value)); }
    void drop() { (--end)->~Value(); }
    // The top count values, the deepest first.
    Value* topmost(int count) { return end - count; }

private:
    static constexpr size_t shallowDepth = 8;
    alignas(Value) std::byte shallow[shallowDepth * sizeof(Value)];
    Value* const deep;
    const size_t depth;
    Value* const base;
    Value* end; // just above the top value
};

// One evaluation of a program: its steps in order on a stack of values.
//
// The work on long texts is bounded by the run's clock: every search, copy and comparison
// counts the bytes it walks, and the clock is read each time a few thousand more have been
// walked, in the middle of a long search or copy too, which goes a part at a time.
class Evaluation {
public:
    Evaluation(const ExpressionProgram& program, const ExpressionScope& scope)
        : program(program), scope(scope), values(program.depth) {}

    void run(vantor::MString& result);
    bool holdsAsCondition();
    void runAsJson(std::string& json);

private:
    void runStep(const ExpressionStep& step, size_t& next);
    void combine(Op op, Comparison comparison, Value& left, const Value& right);
    Value numberValue(double number) const;
    double numberOf(const Value& value);
    double numberOfText(const Value& value);
    [[noreturn]] void notANumber(const Value& value) const;
    void join(Value& left, const Value& right);
    Value readGlobal(std::string_view name) const;
    Value readLocal(std::string_view name) const;
    bool globalDefined(std::string_view name) const;
    void needText(const Value& value) const;
    std::string sourceName(const Value& value) const;
    Value element(const Value& list, size_t position) const;
    Value applyToData(Function function, Value* arguments, size_t count);
    Value joinList(const Value& list, std::string_view separator);
    Value apply(Function function, Value* arguments, size_t count);
    void makeText(Value& value);
    Value copied(std::string_view text);
    Value changeCase(std::string_view text, Function function);
    Value replace(Value text, std::string_view old, std::string_view with);
    size_t find(std::string_view text, std::string_view part, size_t from);
    bool holdsAt(std::string_view text, size_t at, std::string_view part);
    std::unique_ptr<BuiltText> build(size_t size);
    void append(vantor::MString& to, std::string_view text);
    template <typename Each> void inParts(std::string_view text, Each each);
    void walked(size_t bytes) {
        unclocked += bytes;
        if (unclocked >= bytesBetweenClockReadings)
            readClock();
    }
    void readClock();
    void checkText(size_t size) const {
        if (scope.run)
            scope.run->checkText(size, scope.where);
    }
    [[noreturn]] void fail(const std::string& text) const { raiseAt(text.c_str(), scope.where); }

    const ExpressionProgram& program;
    const ExpressionScope& scope;
    ValueStack values;
    size_t unclocked = 0; // bytes walked since the clock was last read
};

void Evaluation::run(vantor::MString& result) {
    const size_t count = program.steps.size();
    for (size_t next = 0; next < count;)
        runStep(program.steps[next++], next);
    if (values.empty())
        return;
    Value& value = values.peek();
    if (isTree(value))
        value = copied(jsonOf(value, scope)); // as a text: its JSON
    // A long text that the evaluation built whole becomes the result without a copy; any other
    // is copied (a short one costs less so), checked first as a text that the run builds while
    // what it came from is held still.
    if (value.text.size() >= vantor::MString::inlineCapacity && ownsWhole(value) &&
        result.offset() == 0 && result.getLength() == 0) {
        result = std::move(value.owned->text);
        return;
    }
    char buffer[numberTextSize];
    const std::string_view written = textOf(value, buffer);
    checkText(written.size());
    inParts(written, [&result](std::string_view part) { result.write(part.data(), part.size()); });
}

void Evaluation::runAsJson(std::string& json) {
    const size_t count = program.steps.size();
    for (size_t next = 0; next < count;)
        runStep(program.steps[next++], next);
    const Value empty;
    const Value& value = values.empty() ? empty : values.peek();
    char buffer[numberTextSize];
    if (isTree(value))
        json += jsonOf(value, scope);
    else if (value.node)
        appendJsonForRun(json, value.node, scope.run, json.size(), scope.where);
    else if (value.isNumber)
        json += textOf(value, buffer);
    else
        Data::appendJsonString(json, value.text);
}

bool Evaluation::holdsAsCondition() {
    const size_t count = program.steps.size();
    for (size_t next = 0; next < count;)
        runStep(program.steps[next++], next);
    return !values.empty() && truthOf(values.peek());
}

// Runs step; next is the index of the step after it, which a jump changes.
void Evaluation::runStep(const ExpressionStep& step, size_t& next) {
    switch (step.op) {
    case Op::number:
        return values.push(numberValue(step.number));
    case Op::text:
        return values.push(textValue(program.textOf(step)));
    case Op::trueWord:
    case Op::falseWord:
        return values.push(truthValue(step.op == Op::trueWord));
    case Op::global:
        values.push(readGlobal(program.textOf(step)));
        values.peek().source = &step;
        return;
    case Op::local:
        values.push(readLocal(program.textOf(step)));
        values.peek().source = &step;
        return;
    case Op::negate:
        values.peek() = numberValue(-numberOf(values.peek()));
        return;
    case Op::notWord:
        values.peek() = truthValue(!truthOf(values.peek()));
        return;
    case Op::truth:
        values.peek() = truthValue(truthOf(values.peek()));
        return;
    case Op::andWord:
    case Op::orWord: {
        const bool decides = step.op == Op::orWord;
        if (truthOf(values.peek()) != decides)
            return values.drop();
        values.peek() = truthValue(decides);
        next = step.next;
        return;
    }
    case Op::call: {
        const auto count = static_cast<int>(step.length);
        Value* arguments = values.topmost(count);
        Value value = apply(step.function, arguments, step.length);
        value.source = nullptr; // a function's value, even its argument's unchanged
        for (int i = 1; i < count; ++i)
            values.drop();
        values.peek() = std::move(value);
        return;
    }
    case Op::defined:
        return values.push(truthValue(globalDefined(program.textOf(step))));
    case Op::definedVar: {
        needText(values.peek());
        char buffer[numberTextSize];
        values.peek() = truthValue(globalDefined(textOf(values.peek(), buffer)));
        return;
    }
    default:
        break;
    }
    Value& left = *values.topmost(2);
    combine(step.op, step.comparison, left, values.peek());
    values.drop();
}

// Replaces left with the value of a binary operator other than "and" and "or" on left and
// right.
void Evaluation::combine(Op op, Comparison comparison, Value& left, const Value& right) {
    if (op == Op::compare) {
        needText(left);
        needText(right);
        walked(left.text.size() + right.text.size()); // a number's text is empty
        left = truthValue(holds(comparison, order(left, right)));
        return;
    }
    if (op == Op::join)
        return join(left, right);
    // The left operand first, so that a fault names it when both are not numbers.
    const double a = numberOf(left);
    const double b = numberOf(right);
    switch (op) {
    case Op::plus:
        left = numberValue(a + b);
        return;
    case Op::minus:
        left = numberValue(a - b);
        return;
    case Op::times:
        left = numberValue(a * b);
        return;
    default:
        break;
    }
    if (b == 0)
        fail("Expression: division by zero.");
    left = numberValue(op == Op::divide ? a / b : remainder(a, b));
}

Value Evaluation::numberValue(double number) const {
    if (!std::isfinite(number))
        fail("Expression: number out of range.");
    Value value;
    value.isNumber = true;
    value.number = number == 0 ? 0.0 : number; // no "-0"
    return value;
}

double Evaluation::numberOf(const Value& value) {
    if (value.isNumber)
        return value.number;
    needText(value);
    double number = 0;
    if (readShortWholeNumber(value.text, number))
        return number;
    return numberOfText(value);
}

[[gnu::noinline]] double Evaluation::numberOfText(const Value& value) {
    walked(value.text.size());
    double number = 0;
    if (!readNumber(value.text, number))
        notANumber(value);
    return number;
}

// Raises the fault of a value that is not a number: it names the value's text, or, for an
// empty text read from a global or a local, the name it was read by.
void Evaluation::notANumber(const Value& value) const {
    if (value.text.empty() && value.source)
        fail("Expression: " + sourceName(value) + " is empty, not a number.");
    fail("Expression: " + quotedForMessage(value.text) + " is not a number.");
}

[[gnu::noinline]] void Evaluation::join(Value& left, const Value& right) {
    needText(left);
    needText(right);
    char leftBuffer[numberTextSize];
    char rightBuffer[numberTextSize];
    const std::string_view leftText = textOf(left, leftBuffer);
    const std::string_view rightText = textOf(right, rightBuffer);
    const size_t size = leftText.size() + rightText.size();
    // A chain of joins grows one text, which a value that owns a part of it cannot.
    if (ownsWhole(left)) {
        left.owned->reserve(size, scope.where);
        append(left.owned->text, rightText);
        left.text = viewOf(left.owned->text);
        return;
    }
    std::unique_ptr<BuiltText> joined = build(size);
    append(joined->text, leftText);
    append(joined->text, rightText);
    left = ownedValue(std::move(joined));
}

// The value of what a name or path found.
Value valueOf(const Found& found) {
    Value value = textValue(found.textView());
    value.node = found.node;
    return value;
}

Value Evaluation::readGlobal(std::string_view name) const {
    if (!scope.global)
        return {};
    const Found found = findGlobalPath(*scope.global, name);
    if (!found && scope.global->strict)
        Global::undefinedVariable(name, false, scope.where);
    return valueOf(found);
}

Value Evaluation::readLocal(std::string_view name) const {
    const Found found = findLocalPath(scope.locals, name);
    if (!found && scope.global && scope.global->strict)
        Global::undefinedVariable(name, true, scope.where);
    return valueOf(found);
}

bool Evaluation::globalDefined(std::string_view name) const {
    return scope.global && findGlobalPath(*scope.global, name);
}

// Raises "Expression: NAME is not a text." for a list or record where a text is needed.
void Evaluation::needText(const Value& value) const {
    if (!isTree(value))
        return;
    const std::string kind = value.node.isRecord() && !value.keysOf ? "a record" : "a list";
    fail("Expression: " + (value.source ? sourceName(value) : kind) + " is not a text.");
}

// The name that the read of value wrote, as a message shows it: a local as "#[name]".
std::string Evaluation::sourceName(const Value& value) const {
    const std::string name = quotedForMessage(program.textOf(*value.source));
    return value.source->op == Op::local ? "#[" + name + "]" : name;
}

// The element of a list, the value of a record, or the key of keysOf at position; empty
// beyond the last.
Value Evaluation::element(const Value& list, size_t position) const {
    if (list.keysOf)
        return position < list.node.size() ? textValue(list.node.keyAt(position)) : Value{};
    return valueOf({nullptr, list.node.at(position)});
}

void Evaluation::readClock() {
    unclocked = 0;
    if (scope.run)
        scope.run->checkTime(scope.where);
}

// Calls each(part) for the parts of text in order, each a few thousand bytes long, and counts
// them walked.
template <typename Each> void Evaluation::inParts(std::string_view text, Each each) {
    for (size_t at = 0; at < text.size(); at += bytesBetweenClockReadings) {
        const size_t count = std::min(bytesBetweenClockReadings, text.size() - at);
        each(std::string_view(text.data() + at, count));
        walked(count);
    }
}

// A text of the evaluation's own with room for size bytes, refused when a text of that size
// would pass a limit of the run.
std::unique_ptr<BuiltText> Evaluation::build(size_t size) {
    auto built = std::make_unique<BuiltText>(scope.run);
    built->reserve(size, scope.where);
    return built;
}

// Appends text to a text built with room for it.
void Evaluation::append(vantor::MString& to, std::string_view text) {
    inParts(text, [&to](std::string_view part) { to.write(part.data(), part.size()); });
}

// A value of its own holding a copy of text.
Value Evaluation::copied(std::string_view text) {
    std::unique_ptr<BuiltText> built = build(text.size());
    append(built->text, text);
    return ownedValue(std::move(built));
}

// Gives a number argument its text, for the functions on texts.
void Evaluation::makeText(Value& value) {
    if (!value.isNumber)
        return;
    char buffer[numberTextSize];
    value = copied(textOf(value, buffer));
}

// Where part first occurs in text at or after from, or npos. glibc's memmem takes time linear
// in the bytes it is given (by the two-way algorithm for a part longer than 256 bytes). It is
// given the text a piece at a time, for the clock to be read between pieces: each piece holds
// the next few thousand starting places, or as many as part has bytes when that is more, so
// that the pieces' overlap (part's length less one) at most doubles the bytes searched.
size_t Evaluation::find(std::string_view text, std::string_view part, size_t from) {
    if (part.empty())
        return from;
    const size_t starts = std::max(bytesBetweenClockReadings, part.size());
    for (; from < text.size() && text.size() - from >= part.size(); from += starts) {
        const size_t span = std::min(text.size() - from, starts + part.size() - 1);
        const void* found = memmem(text.data() + from, span, part.data(), part.size());
        if (found) {
            const size_t at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
            walked(at - from + part.size());
            return at;
        }
        walked(span);
    }
    return std::string_view::npos;
}

// Whether part stands in text at at, where text has room for it.
bool Evaluation::holdsAt(std::string_view text, size_t at, std::string_view part) {
    for (size_t done = 0; done < part.size(); done += bytesBetweenClockReadings) {
        const size_t count = std::min(bytesBetweenClockReadings, part.size() - done);
        if (std::memcmp(text.data() + at + done, part.data() + done, count) != 0)
            return false;
        walked(count);
    }
    return true;
}

// The text with its ASCII letters in the case of function, upper or lower.
Value Evaluation::changeCase(std::string_view text, Function function) {
    const char first = function == Function::upper ? 'a' : 'A'; // the letters to change
    const int shift = function == Function::upper ? 'A' - 'a' : 'a' - 'A';
    std::unique_ptr<BuiltText> changed = build(text.size());
    inParts(text, [&](std::string_view part) {
        changed->text.writeInPlace(part.size(), [&](char* to) {
            for (const char c : part)
                *to++ = c >= first && c <= first + 25 ? static_cast<char>(c + shift) : c;
            return part.size();
        });
    });
    return ownedValue(std::move(changed));
}

// The size of a text of size bytes with count occurrences of old replaced by with, or
// SIZE_MAX for one too large to count.
size_t replacedSize(size_t size, size_t count, size_t old, size_t with) {
    const size_t kept = size - count * old;
    if (with != 0 && count > (SIZE_MAX - kept) / with)
        return SIZE_MAX;
    return kept + count * with;
}

// The text with every occurrence of old replaced, refused before it is built when it would
// pass a limit of the run.
[[gnu::noinline]] Value Evaluation::replace(Value text, std::string_view old,
                                            std::string_view with) {
    if (old.empty())
        return text;
    const std::string_view in = text.text;
    size_t count = 0;
    for (size_t at = find(in, old, 0); at != std::string_view::npos;
         at = find(in, old, at + old.size()))
        ++count;
    if (count == 0)
        return text;
    std::unique_ptr<BuiltText> replaced =
        build(replacedSize(in.size(), count, old.size(), with.size()));
    size_t from = 0;
    for (size_t at; (at = find(in, old, from)) != std::string_view::npos; from = at + old.size()) {
        append(replaced->text, in.substr(from, at - from));
        append(replaced->text, with);
    }
    append(replaced->text, in.substr(from));
    return ownedValue(std::move(replaced));
}

// The texts of the elements of list, each a list or record as its JSON, with separator
// between them.
Value Evaluation::joinList(const Value& list, std::string_view separator) {
    std::unique_ptr<BuiltText> joined = build(0);
    char buffer[numberTextSize];
    for (size_t position = 0; position < elementCount(list); ++position) {
        const Value each = element(list, position);
        const std::string json = isTree(each) ? jsonOf(each, scope) : std::string();
        const std::string_view text = isTree(each) ? std::string_view(json) : textOf(each, buffer);
        const size_t length = joined->text.getLength();
        joined->reserve(length + (position != 0 ? separator.size() : 0) + text.size(), scope.where);
        if (position != 0)
            append(joined->text, separator);
        append(joined->text, text);
    }
    return ownedValue(std::move(joined));
}

// The functions over lists and records: length, keys, get, join, sum, first, last.
Value Evaluation::applyToData(Function function, Value* arguments, size_t count) {
    const Value& first = arguments[0];
    switch (function) {
    case Function::length:
        return numberValue(static_cast<double>(elementCount(first)));
    case Function::keys: {
        if (!first.node.isRecord() || first.keysOf)
            return Value{};
        Value keys;
        keys.node = first.node;
        keys.keysOf = true;
        return keys;
    }
    case Function::get: {
        if (first.keysOf || first.node.isList()) {
            const double index = numberOf(arguments[1]);
            if (!(index >= 0) || index != std::trunc(index))
                return Value{};
            return element(first, clampedCount(index, SIZE_MAX));
        }
        makeText(arguments[1]);
        return valueOf({nullptr, first.node.find(arguments[1].text)});
    }
    case Function::join:
        makeText(arguments[1]);
        return joinList(first, arguments[1].text);
    case Function::sum: {
        std::string_view field;
        if (count == 2) {
            makeText(arguments[1]);
            field = arguments[1].text;
        }
        double total = 0;
        // With a field, each element's value under it; an element without one adds nothing.
        for (size_t position = 0; position < elementCount(first); ++position) {
            Value each = element(first, position);
            if (count == 2) {
                const Data::Node value = each.node.find(field);
                if (!value)
                    continue;
                each = valueOf({nullptr, value});
            }
            total += numberOf(each);
            numberValue(total); // no infinity on the way
        }
        return numberValue(total);
    }
    case Function::first:
    case Function::last: {
        const size_t size = elementCount(first);
        if (size == 0)
            return Value{};
        return element(first, function == Function::first ? 0 : size - 1);
    }
    default:
        break;
    }
    needText(first);
    return {};
}

[[gnu::noinline]] Value Evaluation::apply(Function function, Value* arguments, size_t count) {
    Value& first = arguments[0];
    if (isTree(first))
        return applyToData(function, arguments, count);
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
    case Function::max: {
        // The first argument first, so that a fault names it when both are not numbers.
        const double a = numberOf(first);
        const double b = numberOf(arguments[1]);
        return numberValue(function == Function::min ? std::min(a, b) : std::max(a, b));
    }
    case Function::fixed: {
        const double number = numberValue(numberOf(first)).number;
        const int decimals = static_cast<int>(clampedCount(numberOf(arguments[1]), 20));
        char text[400]; // the longest double in full with 20 decimals
        const auto end =
            std::to_chars(text, text + sizeof text, number, std::chars_format::fixed, decimals);
        std::string_view written(text, static_cast<size_t>(end.ptr - text));
        // A number that rounds to zero is written without a sign, as every number is.
        if (written.find_first_not_of("-0.") == std::string_view::npos)
            written.remove_prefix(written.starts_with('-') ? 1 : 0);
        return copied(written);
    }
    default:
        break;
    }
    for (size_t i = 0; i < count; ++i) {
        needText(arguments[i]);
        makeText(arguments[i]);
    }
    const std::string_view text = first.text;
    switch (function) {
    case Function::length:
        return numberValue(static_cast<double>(text.size()));
    case Function::upper:
    case Function::lower:
        return changeCase(text, function);
    case Function::trim: {
        const std::string_view trimmed = trimBlanks(text);
        walked(text.size() - trimmed.size());
        return narrowed(std::move(first), trimmed);
    }
    case Function::contains:
        return truthValue(find(text, arguments[1].text, 0) != std::string_view::npos);
    case Function::startswith: {
        const std::string_view part = arguments[1].text;
        return truthValue(part.size() <= text.size() && holdsAt(text, 0, part));
    }
    case Function::endswith: {
        const std::string_view part = arguments[1].text;
        return truthValue(part.size() <= text.size() &&
                          holdsAt(text, text.size() - part.size(), part));
    }
    case Function::substr: {
        const size_t start = clampedCount(numberOf(arguments[1]), text.size());
        const size_t count = clampedCount(numberOf(arguments[2]), text.size() - start);
        return narrowed(std::move(first), text.substr(start, count));
    }
    case Function::replace:
        return replace(std::move(first), arguments[1].text, arguments[2].text);
    case Function::var:
        return readGlobal(text);
    // A text is no list: it has no keys nor elements, joins to itself, sums as a number.
    case Function::keys:
    case Function::get:
    case Function::first:
    case Function::last:
        return Value{};
    case Function::join:
        return std::move(first);
    case Function::sum:
        return numberValue(count == 2 ? 0 : numberOf(first));
    default:
        break;
    }
    return {}; // defined compiles to steps of its own; the number functions are above
}

} // namespace

const ExpressionFunction* findExpressionFunction(std::string_view name) {
    for (const ExpressionFunction& function : functions) {
        if (function.name == name)
            return &function;
    }
    return nullptr;
}

std::span<const ExpressionFunction> expressionFunctions() {
    return functions;
}

void runExpression(const ExpressionProgram& program, const ExpressionScope& scope,
                   vantor::MString& result) {
    Evaluation(program, scope).run(result);
}

void runExpressionAsJson(const ExpressionProgram& program, const ExpressionScope& scope,
                         std::string& json) {
    Evaluation(program, scope).runAsJson(json);
}

bool expressionHolds(const ExpressionProgram& program, const ExpressionScope& scope) {
    return Evaluation(program, scope).holdsAsCondition();
}

} // namespace kiv
