#include "__for"

#include "Number"

#include <cmath>

#include <ostream>

using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

namespace {

// Stores value as the loop variable's text.
void storeValue(MString& variable, double value) {
    char text[numberTextSize];
    variable.assign(text, writeNumber(value, text));
}

// The largest value whose successor a counting loop writes by stepping its digits: far below
// 2^53, where every whole number is exact and written in plain digits.
constexpr double largestStepped = 1e15;

// Whether value is written in plain digits that stepDigits can count up from.
bool isSteppable(double value) {
    return value >= 0 && !std::signbit(value) && value < largestStepped &&
           static_cast<double>(static_cast<long long>(value)) == value;
}

} // namespace

// The store holds the attributes and, once the loop runs, its variable: a walk of its few
// entries costs less than a search for each name.
__for::LoopAttributes __for::loopAttributes() {
    LoopAttributes found;
    for (auto& entry : variables) {
        const std::string_view attribute = entry.first;
        MString& value = entry.second;
        if (attribute == "name"sv)
            found.name = &value;
        else if (attribute == "start"sv)
            found.start = &value;
        else if (attribute == "end"sv)
            found.end = &value;
        else if (attribute == "step"sv)
            found.step = &value;
    }
    return found;
}

// The number that an attribute's text begins with, 0 when it is absent. The stored value's
// cursor is put back after the reading, so that it still reads as written.
double __for::number(MString* text) {
    if (!text)
        return 0;
    if (double value; readShortWholeNumber({text->getCursor(), text->getLength()}, value))
        return value;
    char* const cursor = text->getCursor();
    const double value = text->asDouble();
    text->setCursor(cursor);
    return value;
}

// Under strict mode, start, end and step, where given, must each be a number as a whole (out of
// it, a number is read from the start of the text, and 0 from none).
void __for::checkNumbers(const LoopAttributes& attributes) const {
    const std::pair<const char*, MString*> given[] = {
        {"for tag start is not a number.", attributes.start},
        {"for tag end is not a number.", attributes.end},
        {"for tag step is not a number.", attributes.step}};
    for (const auto& [fault, text] : given) {
        if (double value; text && !readNumber(ZString(*text), value))
            fail(fault);
    }
}

__for::__for(ElementSource source, MString& parent, Global& global)
    : Tag(source, parent, global, splitsOf("for")) {
    const LoopAttributes attributes = loopAttributes();
    if (global.strict)
        checkNumbers(attributes);
    const double start = number(attributes.start);
    const double end = number(attributes.end);
    const double step = number(attributes.step);
    if (global.diagnostics)
        *global.diagnostics << "start: " << start << "; end: " << end << "; step: " << step
                            << std::endl;
    if (!(start <= end)) {
        processContainer2();
        return;
    }
    if (!(step > 0))
        fail("for tag step must be greater than 0.");

    // Keyed by a view of the name attribute's own text, which never changes length; with
    // name "name" the attribute itself becomes the loop variable.
    MString* variable =
        attributes.name ? &variables.try_emplace(*attributes.name).first->second : nullptr;
    // Counting by one, the text of the last value is stepped to the next (nothing else writes
    // the loop's own store), which costs less than writing the number.
    const bool countsByOne = step == 1;
    bool steppable = false;
    for (double value = start; value <= end;) {
        currentRun().countPass(head.getData());
        if (variable &&
            !(steppable && countsByOne && value < largestStepped && stepDigits(*variable))) {
            storeValue(*variable, value);
            steppable = isSteppable(value);
        }
        if (!processPass())
            return;
        const double next = value + step;
        if (next == value)
            fail("for tag step is too small.");
        value = next;
    }
}

} // namespace kiv
