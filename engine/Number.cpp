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

bool readShortDecimal(std::string_view text, double& number) {
    constexpr int mostDigits = 15;
    constexpr double powersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const bool negative = !text.empty() && text.front() == '-';
    text.remove_prefix(negative ? 1 : 0);
    long long digits = 0;
    int count = 0;
    int decimals = -1; // the digits after the point, once there is one
    for (const char c : text) {
        if (c == '.' && decimals < 0 && count > 0) {
            decimals = 0;
            continue;
        }
        if (c < '0' || c > '9' || ++count > mostDigits)
            return false;
        digits = digits * 10 + (c - '0');
        decimals += decimals >= 0 ? 1 : 0;
    }
    if (count == 0 || decimals == 0)
        return false;
    const double value = static_cast<double>(digits) / powersOfTen[decimals < 0 ? 0 : decimals];
    number = negative ? -value : value;
    return true;
}

bool readNumber(std::string_view value, double& number) {
    if (readShortWholeNumber(value, number) || readShortDecimal(value, number))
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
