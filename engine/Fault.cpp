#include "Fault"

#include "../Vantor/Exception"

namespace kiv {

void raiseAt(const char* text, const char* where) {
    vantor::Exception exception(text);
    exception.where = where;
    throw exception;
}

std::string quotedForMessage(std::string_view text) {
    constexpr size_t longest = 40;
    std::string quoted;
    for (const char c : text.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char hexDigits[] = "0123456789ABCDEF";
            quoted += "\\x";
            quoted += hexDigits[byte >> 4];
            quoted += hexDigits[byte & 0xf];
        } else {
            quoted += c;
        }
    }
    if (text.size() > longest)
        quoted += "...";
    return quoted;
}

} // namespace kiv
