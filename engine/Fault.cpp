#include "Fault"

#include "../Vantor/Exception"
#include "RunDocuments"

#include <algorithm>

namespace kiv {

void raiseAt(const char* text, const char* where) {
    vantor::Exception exception(text);
    exception.where = where;
    throw exception;
}

namespace {

constexpr std::string_view dataFaultStart = "Data error at line ";
constexpr std::string_view dataFaultMessageStart = ": ";

} // namespace

void raiseInData(std::string_view message, std::string_view text, const char* where) {
    const vantor::ZString view(text.data(), text.size());
    const Position position = positionIn(view, where).value_or(Position{1, 1});
    const std::string fault = std::string(dataFaultStart) + std::to_string(position.line) +
                              ", column " + std::to_string(position.column) +
                              std::string(dataFaultMessageStart) + std::string(message);
    raiseAt(fault.c_str(), where);
}

std::string_view dataFaultMessage(std::string_view faultText) {
    if (!faultText.starts_with(dataFaultStart))
        return faultText;
    const size_t start = faultText.find(dataFaultMessageStart);
    return start == std::string_view::npos ? faultText
                                           : faultText.substr(start + dataFaultMessageStart.size());
}

namespace {

// The well-formed UTF-8 sequences of two or more bytes: the lead bytes of each length and the
// range of the byte after the lead (the later bytes are 80..BF), which leaves out overlong
// forms, surrogates and code points above U+10FFFF.
struct Utf8Lead {
    unsigned char first, last;
    size_t length;
    unsigned char secondLow, secondHigh;
};
constexpr Utf8Lead utf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

bool inRange(char c, unsigned char low, unsigned char high) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= low && byte <= high;
}

} // namespace

size_t multiByteCharacterLength(std::string_view text) {
    for (const Utf8Lead& lead : utf8Leads) {
        if (!inRange(text[0], lead.first, lead.last))
            continue;
        if (text.size() < lead.length || !inRange(text[1], lead.secondLow, lead.secondHigh))
            return 0;
        for (size_t i = 2; i < lead.length; ++i)
            if (!inRange(text[i], 0x80, 0xBF))
                return 0;
        return lead.length;
    }
    return 0;
}

namespace {

// The length of the character that starts text when it is kept as it is in a message: a
// printable ASCII byte or a well-formed multi-byte character; 0 for a byte to escape.
size_t keptCharacterLength(std::string_view text) {
    const auto byte = static_cast<unsigned char>(text[0]);
    if (byte >= 0x80)
        return multiByteCharacterLength(text);
    return byte >= 0x20 && byte != 0x7f ? 1 : 0;
}

void appendHexEscape(std::string& quoted, unsigned char byte) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    quoted += "\\x";
    quoted += hexDigits[byte >> 4];
    quoted += hexDigits[byte & 0xf];
}

} // namespace

std::string quotedForMessage(std::string_view text) {
    constexpr size_t longest = 40;
    std::string quoted;
    size_t at = 0;
    while (at < std::min(text.size(), longest)) {
        const size_t length = keptCharacterLength(text.substr(at));
        if (length == 0) {
            appendHexEscape(quoted, static_cast<unsigned char>(text[at]));
            ++at;
            continue;
        }
        if (at + length > longest)
            break;
        quoted.append(text, at, length);
        at += length;
    }
    if (text.size() > longest)
        quoted += "...";
    return quoted;
}

} // namespace kiv
