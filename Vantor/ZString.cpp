#include "ZString"

#include "Exception"

#include <cassert>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <locale.h>
#include <new>
#include <stack>
#include <stdexcept>
#include <utility>

namespace vantor {

void detail::lengthOutOfRange() {
    throw std::length_error("length out of the range of an int");
}

namespace {

using detail::compareBytes;

bool sameBytes(const char* left, const char* right, size_t n) {
    return compareBytes(left, right, n) == 0;
}

// First position in [from, end) at which the n needle bytes start, or null; an empty needle
// is found at once. memchr jumps to each candidate first byte instead of trying every byte.
char* findBytes(char* from, char* end, const char* needle, size_t n) {
    if (n == 0) {
        return from;
    }
    while (static_cast<size_t>(end - from) >= n) {
        auto* hit = static_cast<char*>(
            std::memchr(from, needle[0], static_cast<size_t>(end - from) - n + 1));
        if (hit == nullptr) {
            return nullptr;
        }
        if (sameBytes(hit, needle, n)) {
            return hit;
        }
        from = hit + 1;
    }
    return nullptr;
}

// The bytes a stream skips before a number: blank, tab, LF, VT, FF, CR.
bool isStreamSpace(char ch) {
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// A byte that strtod may consume after leading white space: digits, the letters of
// exponents, hexadecimal digits, "inf", "nan" and its "(chars)" tail, signs and the point.
bool maySpellNumber(char ch) {
    return isDigit(ch) || (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '+' ||
           ch == '-' || ch == '.' || ch == '(' || ch == ')' || ch == '_';
}

// Reads [from, to) when it is white space, an optional sign and at most 15 decimal digits,
// which strtod would read whole to exactly this value; the common case skips strtod.
bool readWholeNumber(const char* from, const char* to, double& value) {
    while (from < to && isStreamSpace(*from)) {
        ++from;
    }
    const bool negative = from < to && *from == '-';
    if (from < to && (*from == '-' || *from == '+')) {
        ++from;
    }
    if (from == to || to - from > 15) {
        return false;
    }
    long long digits = 0;
    for (; from < to; ++from) {
        if (!isDigit(*from)) {
            return false;
        }
        digits = digits * 10 + (*from - '0');
    }
    value = negative ? -static_cast<double>(digits) : static_cast<double>(digits);
    return true;
}

// strtod in the C locale whatever the process's global locale is; sets used to the number
// of bytes of text that form the number (0 when none does).
double parseDouble(const char* text, size_t& used) {
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    char* numberEnd = nullptr;
    double value = strtod_l(text, &numberEnd, cLocale);
    used = static_cast<size_t>(numberEnd - text);
    return value;
}

// The byte that closes a bracketed group opened by opener, or NUL when it opens none.
char closerOf(char opener) {
    switch (opener) {
    case '"':
        return '"';
    case '(':
        return ')';
    case '[':
        return ']';
    case '{':
        return '}';
    default:
        return '\0';
    }
}

// The length of the whole view, wherever its cursor stands.
size_t viewLength(const ZString& zstring) {
    return static_cast<size_t>(zstring.getCursor() - zstring.getData()) + zstring.getLength();
}

} // namespace

ZString::ZString(std::string& data) : ZString(data.data(), data.size()) {}

struct ZString::Extras {
    std::vector<ZString> list;
    std::stack<char*, std::vector<char*>> stack;
};

ZString::Extras& ZString::madeExtras() {
    if (extras == nullptr)
        extras = new Extras;
    return *extras;
}

void ZString::destroyExtras() {
    delete extras;
}

void ZString::copyListAndStack(const ZString& zstring) {
    if (this == &zstring)
        return;
    if (zstring.extras == nullptr) {
        delete std::exchange(extras, nullptr);
        return;
    }
    Extras& own = madeExtras();
    own.list = zstring.extras->list;
    own.stack = zstring.extras->stack;
}

std::vector<ZString>& ZString::getList() {
    return madeExtras().list;
}

void ZString::push() {
    madeExtras().stack.push(cursor);
}

void ZString::pop() {
    assert(extras != nullptr && !extras->stack.empty());
    cursor = extras->stack.top();
    extras->stack.pop();
}

ZString ZString::parsed() const {
    return ZString(data, static_cast<size_t>(cursor - data));
}

ZString ZString::unparsed() const {
    return ZString(cursor, getLength());
}

void ZString::setZString(ZString zstring) {
    data = zstring.cursor;
    length = zstring.getLength();
    cursor = data;
}

void ZString::setCursor(char* position) {
    // std::less orders pointers that may lie outside the view, where < is unspecified.
    std::less<const char*> before;
    if (before(position, data) || before(data + length, position)) {
        throw Exception("Cursor out of range on setCursor.", libraryExceptionFile,
                        exceptionDeclarationLine);
    }
    cursor = position;
}

// The order of the whole views: the first differing byte decides, then the longer view is
// the greater.
bool ZString::operator>(const ZString& valuex) const {
    int order = compareBytes(data, valuex.data, length < valuex.length ? length : valuex.length);
    return order != 0 ? order > 0 : length > valuex.length;
}

bool ZString::operator!=(const ZString& valuex) const {
    return !(*this == valuex);
}

bool ZString::operator!=(const char* valuex) const {
    return !equals(valuex);
}

bool ZString::equals(char* value) const {
    return equals(const_cast<const char*>(value));
}

bool ZString::equals(ZString& zstring) const {
    return zstring.getLength() == length && sameBytes(data, zstring.cursor, length);
}

// NUL bytes compare like any other byte here.
bool ZString::equals(std::string& text) const {
    return text.size() == length && (length == 0 || std::memcmp(data, text.data(), length) == 0);
}

bool ZString::ifNext(ZString& value) {
    size_t count = value.getLength();
    if (count > getLength() || !sameBytes(cursor, value.cursor, count)) {
        return false;
    }
    cursor += count;
    return true;
}

// token := { byte in include }
ZString ZString::getTokenInclude(const char* include) {
    assert(include != nullptr);
    char* start = cursor;
    char* end = data + length;
    while (cursor < end && isCharacter(*cursor, include)) {
        ++cursor;
    }
    return ZString(start, static_cast<size_t>(cursor - start));
}

// token := { byte not in exclude }
ZString ZString::getTokenExclude(const char* exclude) {
    assert(exclude != nullptr);
    char* start = cursor;
    char* end = data + length;
    if (exclude[0] != '\0' && exclude[1] == '\0' && cursor < end) {
        // One stop byte, as for a quoted value: memchr finds it in one bulk pass.
        auto* stop = static_cast<char*>(std::memchr(cursor, exclude[0], getLength()));
        cursor = stop != nullptr ? stop : end;
    } else {
        while (cursor < end && !isCharacter(*cursor, exclude)) {
            ++cursor;
        }
    }
    return ZString(start, static_cast<size_t>(cursor - start));
}

ZString ZString::getTokenExclude(std::string exclude) {
    return getTokenExclude(exclude.c_str());
}

bool ZString::lineIsWhitespace() const {
    for (const char* at = cursor; at < data + length && *at != '\n'; ++at) {
        if (*at != ' ' && *at != '\t') {
            return false;
        }
    }
    return true;
}

// line := text [CR] LF | text end. The text ends at the last CR met before the LF; the byte
// right after a CR is tested for LF only. The cursor moves past the LF.
ZString ZString::goeol() {
    char* start = cursor;
    char* end = data + length;
    char* lineEnd = end;
    bool sawCarriageReturn = false;
    while (cursor < end) {
        if (*cursor == '\r') {
            lineEnd = cursor;
            sawCarriageReturn = true;
            if (++cursor == end) {
                break;
            }
        }
        if (*cursor == '\n') {
            if (!sawCarriageReturn) {
                lineEnd = cursor;
            }
            ++cursor;
            break;
        }
        ++cursor;
    }
    return ZString(start, static_cast<size_t>(lineEnd - start));
}

// Drops a trailing LF, then a trailing CR, from the view.
bool ZString::ifCRLF() {
    size_t before = length;
    if (length > 0 && data[length - 1] == '\n') {
        --length;
    }
    if (length > 0 && data[length - 1] == '\r') {
        --length;
    }
    if (cursor > data + length) {
        cursor = data + length;
    }
    return length != before;
}

int ZString::ifEqualsCount(ZString& comparator) {
    int count = 0;
    while (!eod() && !comparator.eod() && *cursor == *comparator.cursor) {
        ++cursor;
        ++comparator.cursor;
        ++count;
    }
    return count;
}

// Moves the cursor to the first occurrence of comparator's unparsed part and returns the
// distance moved; when there is none, 0 and the cursor stays.
int ZString::find(ZString comparator) {
    char* hit = findBytes(cursor, data + length, comparator.cursor, comparator.getLength());
    if (hit == nullptr) {
        return 0;
    }
    int distance = toInt(hit - cursor);
    cursor = hit;
    return distance;
}

ZString ZString::readBlock(size_t size) {
    assert(size <= getLength());
    char* start = cursor;
    cursor += size;
    return ZString(start, size);
}

std::vector<ZString>& ZString::split(ZString& delimiter, size_t maxSize) {
    return splitAt(delimiter.cursor, delimiter.getLength(), maxSize);
}

std::vector<ZString>& ZString::split(std::string delimiter, size_t maxSize) {
    return splitAt(delimiter.data(), delimiter.size(), maxSize);
}

// pieces := piece { delimiter piece }, at most maxSize cuts (0: 255), from the cursor; the
// rest after the last cut is the last piece. The cursor ends at the start of the view.
std::vector<ZString>& ZString::splitAt(const char* delimiter, size_t count, size_t maxSize) {
    std::vector<ZString>& list = getList();
    list.clear();
    if (length == 0) {
        list.emplace_back(data, size_t{0});
        return list;
    }
    size_t cuts = maxSize == 0 ? 255 : maxSize;
    char* end = data + length;
    for (; cuts > 0; --cuts) {
        char* hit = findBytes(cursor, end, delimiter, count);
        if (hit == nullptr) {
            break;
        }
        list.emplace_back(cursor, static_cast<size_t>(hit - cursor));
        cursor = hit + count;
    }
    list.emplace_back(cursor, static_cast<size_t>(end - cursor));
    cursor = data;
    return list;
}

ZString& ZString::operator[](int index) {
    std::vector<ZString>& list = getList();
    assert(index >= 0 && static_cast<size_t>(index) < list.size());
    return list[static_cast<size_t>(index)];
}

// group := opener { byte | nested group of the same opener } closer; a quote never nests.
// Without a closer the group is empty and the cursor is left at the end.
ZString ZString::getContainer() {
    if (eod()) {
        return ZString();
    }
    char opener = *cursor;
    char closer = closerOf(opener);
    if (closer == '\0') {
        return ZString();
    }
    char* start = cursor;
    char* end = data + length;
    int level = 0;
    for (++cursor; cursor < end; ++cursor) {
        if (*cursor == closer) {
            if (level == 0) {
                ++cursor;
                return ZString(start, static_cast<size_t>(cursor - start));
            }
            --level;
        } else if (*cursor == opener) {
            ++level;
        }
    }
    return ZString();
}

// [space] [sign] digits, from the start of the view, as a stream reads an int: no digits
// give 0, a value out of range the nearest limit.
int ZString::asInteger() const {
    const char* at = data;
    const char* end = data + length;
    while (at < end && isStreamSpace(*at)) {
        ++at;
    }
    bool negative = false;
    if (at < end && (*at == '+' || *at == '-')) {
        negative = *at == '-';
        ++at;
    }
    // Saturates just beyond the int range, so the sum never overflows.
    const long long beyondRange = static_cast<long long>(INT_MAX) + 2;
    long long magnitude = 0;
    for (; at < end && isDigit(*at); ++at) {
        magnitude = magnitude * 10 + (*at - '0');
        if (magnitude > beyondRange) {
            magnitude = beyondRange;
        }
    }
    long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// strtod's number at the cursor, read from a NUL-terminated copy of the bytes that can
// spell one, so nothing at or beyond the end of the view is read.
double ZString::asDouble() {
    const char* end = data + length;
    const char* at = cursor;
    while (at < end && isStreamSpace(*at)) {
        ++at;
    }
    while (at < end && maySpellNumber(*at)) {
        ++at;
    }
    size_t candidate = static_cast<size_t>(at - cursor);
    if (candidate == 0) {
        return 0.0;
    }
    double whole = 0.0;
    if (readWholeNumber(cursor, at, whole)) {
        cursor = const_cast<char*>(at);
        return whole;
    }
    size_t used = 0;
    double value = 0.0;
    char buffer[64];
    if (candidate < sizeof buffer) {
        std::memcpy(buffer, cursor, candidate);
        buffer[candidate] = '\0';
        value = parseDouble(buffer, used);
    } else {
        value = parseDouble(std::string(cursor, candidate).c_str(), used);
    }
    cursor += used;
    return value;
}

// False for the empty view, "false" and "0", each the whole view; by length first, since a
// condition's text is most often "true" or a short number.
bool ZString::boolValue() const {
    if (length == 0)
        return false;
    if (length == 1)
        return *data != '0';
    return !(length == 5 && std::memcmp(data, "false", 5) == 0);
}

std::string ZString::str() const {
    return length == 0 ? std::string() : std::string(data, length);
}

std::string ZString::str(int len) const {
    assert(len >= 0 && static_cast<size_t>(len) <= length);
    return len == 0 ? std::string() : std::string(data, static_cast<size_t>(len));
}

// A NUL-terminated copy of the whole view: bytes up to the view's first NUL, NULs after.
char* ZString::c_str() {
    std::free(cdata);
    cdata = static_cast<char*>(std::malloc(length + 1));
    if (cdata == nullptr) {
        throw std::bad_alloc();
    }
    if (length > 0) {
        std::strncpy(cdata, data, length);
    }
    cdata[length] = '\0';
    return cdata;
}

ZString ZString::substring(int start) const {
    assert(start >= 0);
    if (static_cast<size_t>(start) >= length) {
        return ZString();
    }
    return ZString(data + start, length - static_cast<size_t>(start));
}

// len bytes from start, clipped to the end of the view.
ZString ZString::substring(int start, int len) const {
    assert(start >= 0 && len >= 0);
    if (static_cast<size_t>(start) >= length) {
        return ZString();
    }
    size_t rest = length - static_cast<size_t>(start);
    size_t count = static_cast<size_t>(len) < rest ? static_cast<size_t>(len) : rest;
    return ZString(data + start, count);
}

bool ZString::isCharacter(char ch, const char* set) const {
    return ch != '\0' && std::strchr(set, ch) != nullptr;
}

std::ostream& operator<<(std::ostream& os, const ZString& zstring) {
    size_t count = viewLength(zstring);
    if (count > 0) {
        os.write(zstring.getData(), static_cast<std::streamsize>(count));
    }
    return os;
}

std::ostream& operator<<(std::ostream& os, const std::string& text) {
    return os.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::ostream& operator+(std::ostream& os, const ZString& zstring) {
    return os << zstring;
}

std::ostream& operator+(std::ostream& os, const char* value) {
    return os.write(value, static_cast<std::streamsize>(std::strlen(value)));
}

} // namespace vantor
