#include "Escape"

#include "Scan"

#include <string_view>

using vantor::MString;

namespace kiv {

namespace {

// The entity that stands for a byte of htmlSpecialBytes.
std::string_view htmlEntity(char byte) {
    switch (byte) {
    case '&':
        return "&amp;";
    case '<':
        return "&lt;";
    case '>':
        return "&gt;";
    case '"':
        return "&quot;";
    default:
        return "&#39;";
    }
}

// The bytes that a URL holds as they are.
constexpr ByteSet
    isUnreserved("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~");

} // namespace

// Runs of bytes that need no escaping are found by the vector scan and copied whole, so
// that a value without any costs one scan beyond its copy.
void writeHtmlEscaped(MString& out, const char* bytes, size_t count) {
    const char* const end = bytes + count;
    for (const char* p = bytes;;) {
        const char* special = findHtmlSpecial(p, end);
        out.write(p, static_cast<size_t>(special - p));
        if (special == end)
            return;
        const std::string_view entity = htmlEntity(*special);
        out.write(entity.data(), entity.size());
        p = special + 1;
    }
}

void writeUrlEncoded(MString& out, const char* bytes, size_t count) {
    static constexpr char hexDigits[] = "0123456789ABCDEF";
    const char* const end = bytes + count;
    for (const char* p = bytes; p < end;) {
        const char* run = p;
        while (p < end && isUnreserved(*p))
            ++p;
        out.write(run, static_cast<size_t>(p - run));
        if (p == end)
            return;
        const auto byte = static_cast<unsigned char>(*p++);
        const char encoded[] = {'%', hexDigits[byte >> 4], hexDigits[byte & 15]};
        out.write(encoded, sizeof encoded);
    }
}

void escapeHtmlFrom(MString& text, size_t offset) {
    const MString raw(text.getCursor() + offset, text.getLength() - offset);
    const int start = text.offset() + vantor::toInt(offset);
    text.remove(start, vantor::toInt(raw.getLength()));
    writeHtmlEscaped(text, raw.getCursor(), raw.getLength());
}

} // namespace kiv
