#include "Number"

#include <algorithm>
#include <charconv>
#include <cmath>

using vantor::ZString;

namespace kiv {

namespace {

// Whole numbers of smaller magnitude are exact in a double and read best as plain digits.
constexpr double plainDigitsLimit = 9007199254740992.0; // 2^53

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool isOtherSpace(char c) {
    return c == '\v' || c == '\f';
}

} // namespace

std::string_view trimBlanks(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isTrimmed(text[begin]))
        ++begin;
    while (end > begin && isTrimmed(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

bool readNumber(std::string_view value, double& number) {
    if (readShortWholeNumber(value, number))
        return true;
    const std::string_view trimmed = trimBlanks(value);
    // strtod would pass over these too, but they are not among the bytes dropped.
    if (trimmed.empty() || isOtherSpace(trimmed.front()))
        return false;
    ZString text(trimmed.data(), trimmed.size());
    number = text.asDouble();
    return text.eod() && !std::isnan(number);
}

bool readNumber(const ZString& value, double& number) {
    return readNumber(std::string_view(value.getCursor(), value.getLength()), number);
}

int compareValues(std::string_view value1, std::string_view value2) {
    double number1 = 0;
    double number2 = 0;
    if (readNumber(value1, number1) && readNumber(value2, number2))
        return (number1 > number2) - (number1 < number2);
    const size_t common = std::min(value1.size(), value2.size());
    const int order = vantor::detail::compareBytes(value1.data(), value2.data(), common);
    if (order != 0)
        return order;
    return (value1.size() > value2.size()) - (value1.size() < value2.size());
}

int compareValues(const ZString& value1, const ZString& value2) {
    return compareValues(std::string_view(value1.getCursor(), value1.getLength()),
                         std::string_view(value2.getCursor(), value2.getLength()));
}

size_t writeNumber(double value, char (&text)[numberTextSize]) {
    std::to_chars_result result;
    // Below the limit a whole number survives the round trip through an integer; the test
    // needs no call of trunc, which without SSE4.1 is not an instruction.
    const bool whole = std::fabs(value) < plainDigitsLimit &&
                       static_cast<double>(static_cast<long long>(value)) == value;
    if (!whole)
        result = std::to_chars(text, text + numberTextSize, value);
    else if (std::signbit(value) && value == 0)
        result = std::to_chars(text, text + numberTextSize, value, std::chars_format::fixed);
    else // exact as an integer, whose digits are faster to write than the double's
        result = std::to_chars(text, text + numberTextSize, static_cast<long long>(value));
    return static_cast<size_t>(result.ptr - text);
}

bool stepDigits(vantor::MString& digits) {
    char* const first = digits.getData();
    for (char* p = first + digits.offset() + digits.getLength(); p != first;) {
        if (*--p != '9') {
            ++*p;
            return true;
        }
        *p = '0';
    }
    return false;
}

} // namespace kiv
