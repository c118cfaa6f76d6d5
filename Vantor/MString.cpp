#include "MString"
#include "SpareBlocks"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <stdexcept>
#include <unistd.h>
#include <utility>

namespace vantor {

namespace {

constexpr size_t step = 256;                            // buffers are multiples of this
constexpr size_t largestBuffer = INT_MAX / step * step; // the largest that an int holds
constexpr size_t streamLimit = 1000000;                 // bytes taken from a C stream
constexpr size_t readChunk = 64 * 1024;                 // bytes asked of one read call
constexpr size_t numberTextSize = 32; // "-1.2345678901234567e-308" and any int fit

// The smallest multiple of step that is greater than length.
size_t fittingBuffer(size_t length) {
    return (length / step + 1) * step;
}

// The length of a text of length bytes to which count bytes are added; a text whose buffer
// an int could not count is refused.
int grownLength(size_t length, size_t count) {
    if (count >= largestBuffer - length) {
        throw std::length_error("MString cannot hold 2 GiB");
    }
    return static_cast<int>(length + count);
}

// Whether bytes lie inside the text of an MString; such bytes would move with its buffer.
bool inside(const char* bytes, const char* data, size_t length) {
    const std::less_equal<const char*> notAfter;
    return data != nullptr && notAfter(data, bytes) && notAfter(bytes, data + length);
}

// memcpy that accepts the null pointer of an empty view.
void copyBytes(char* to, const char* from, size_t count) {
    if (count > 0) {
        std::memcpy(to, from, count);
    }
}

// A buffer of wanted bytes in place of buffer, of current bytes, keeping the bytes up to
// the smaller size.
char* resizeBuffer(char* buffer, size_t current, size_t wanted) {
    if (current == 0 && wanted == step) {
        return static_cast<char*>(SpareBlocks<step>::take());
    }
    char* moved = static_cast<char*>(std::realloc(buffer, wanted));
    if (moved == nullptr) {
        throw std::bad_alloc();
    }
    return moved;
}

} // namespace

MString::MString() {
    setSize(0);
}

MString::MString(const char* data) {
    assign(data, std::strlen(data));
}

MString::MString(char* data, size_t length) {
    assign(data, length);
}

MString::MString(const char* data, size_t length) {
    assign(data, length);
}

MString::MString(unsigned char* data, size_t length) {
    assign(reinterpret_cast<const char*>(data), length);
}

MString::MString(const ZString& zstring) {
    assign(zstring.getCursor(), zstring.getLength());
}

MString::MString(ZString& zstring) {
    assign(zstring.getCursor(), zstring.getLength());
}

MString::MString(MString& mstring) : ZString() {
    assign(mstring.getCursor(), mstring.getLength());
}

MString::MString(const MString& mstring) : ZString() {
    assign(mstring.data, mstring.length);
}

MString::MString(MString&& mstring) noexcept : ZString() {
    data = mstring.data;
    cursor = data;
    length = mstring.length;
    bufferSize = mstring.bufferSize;
    mstring.data = nullptr;
    mstring.cursor = nullptr;
    mstring.length = 0;
    mstring.bufferSize = 0;
}

MString::MString(std::string data) {
    assign(data.data(), data.size());
}

// The buffer stays sized for the limit until the next change of length.
MString::MString(FILE* file) {
    setSize(static_cast<int>(streamLimit));
    length = std::fread(data, 1, streamLimit, file);
}

MString::MString(double value) {
    *this = value;
}

MString::~MString() {
    if (bufferSize == static_cast<int>(step)) {
        SpareBlocks<step>::give(data);
    } else {
        std::free(data);
    }
}

// value is this object's own copy: its buffer changes hands instead of its bytes.
MString& MString::operator=(MString value) {
    const size_t offset = static_cast<size_t>(cursor - data);
    std::swap(data, value.data);
    std::swap(length, value.length);
    std::swap(bufferSize, value.bufferSize);
    value.cursor = value.data;
    cursor = data + std::min(offset, length);
    return *this;
}

MString& MString::operator=(ZString value) {
    assign(value.getCursor(), value.getLength());
    return *this;
}

MString& MString::operator=(std::string value) {
    assign(value.data(), value.size());
    return *this;
}

MString& MString::operator=(const char* value) {
    assign(value, std::strlen(value));
    return *this;
}

MString& MString::operator=(char value) {
    assign(&value, 1);
    return *this;
}

// The shortest text that reads back as the same double, fixed or exponent form, whichever
// is shorter (fixed on a tie); infinities and NaN as printf writes them.
MString& MString::operator=(double value) {
    char text[numberTextSize];
    const auto result = std::to_chars(text, text + sizeof text, value);
    assign(text, static_cast<size_t>(result.ptr - text));
    cursor = data;
    return *this;
}

MString& MString::operator<<(const char* value) {
    append(value, std::strlen(value));
    return *this;
}

MString& MString::operator<<(int value) {
    char text[numberTextSize];
    const auto result = std::to_chars(text, text + sizeof text, value);
    append(text, static_cast<size_t>(result.ptr - text));
    return *this;
}

MString& MString::operator<<(ZString zstring) {
    append(zstring.getCursor(), zstring.getLength());
    return *this;
}

MString& MString::operator<<(std::string value) {
    append(value.data(), value.size());
    return *this;
}

MString& MString::write(ZString value) {
    append(value.getCursor(), value.getLength());
    return *this;
}

// Reads until the descriptor reports end of input or an error, straight into the buffer
// in blocks; the unused rest of the last block is trimmed away.
MString& MString::read(int fd, size_t limit) {
    size_t filled = length;
    while (limit == 0 || filled <= limit) {
        setSize(grownLength(filled, readChunk));
        const ssize_t got = ::read(fd, data + filled, readChunk);
        if (got > 0) {
            filled += static_cast<size_t>(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    setSize(toInt(filled));
    return *this;
}

void MString::insert(char ch, int offset) {
    insertBytes(&ch, 1, offset);
}

void MString::insert(ZString& value, int offset) {
    insertBytes(value.getCursor(), value.getLength(), offset);
}

void MString::insert(std::string value, int offset) {
    insertBytes(value.data(), value.size(), offset);
}

void MString::remove(int offset, int length) {
    const size_t tail = this->length - static_cast<size_t>(offset + length);
    std::memmove(data + offset, data + offset + length, tail);
    setSize(toInt(this->length) - length);
}

// Grows the buffer at least twofold when the length no longer fits, shrinks it to fit
// when the length falls to a quarter of it, and otherwise leaves it alone, so that a run
// of appends costs linear time. The cursor keeps its offset, clamped to the new end.
void MString::setSize(int size) {
    const size_t newLength = static_cast<size_t>(size);
    const size_t offset = static_cast<size_t>(cursor - data);
    const size_t current = static_cast<size_t>(bufferSize);
    size_t wanted = current;
    if (fittingBuffer(newLength) > current) {
        wanted = std::max(fittingBuffer(newLength), std::min(2 * current, largestBuffer));
    } else if (newLength <= current / 4) {
        wanted = fittingBuffer(newLength);
    }
    if (wanted != current) {
        data = resizeBuffer(data, current, wanted);
        bufferSize = static_cast<int>(wanted);
    }
    length = newLength;
    cursor = data + std::min(offset, newLength);
}

// Text that lies in this object's own buffer is copied out first, as the buffer may move.
void MString::assign(const char* bytes, size_t count) {
    if (inside(bytes, data, length)) {
        const std::string copy(bytes, count);
        assign(copy.data(), copy.size());
        return;
    }
    setSize(grownLength(0, count));
    copyBytes(data, bytes, count);
}

void MString::appendGrowing(const char* bytes, size_t count) {
    if (inside(bytes, data, length)) {
        const std::string copy(bytes, count);
        appendGrowing(copy.data(), copy.size());
        return;
    }
    const size_t end = length;
    setSize(grownLength(end, count));
    copyBytes(data + end, bytes, count);
}

// Grows the buffer for count more bytes; the text keeps its length.
void MString::makeRoom(size_t count) {
    const size_t end = length;
    setSize(grownLength(end, count));
    length = end;
}

void MString::insertBytes(const char* bytes, size_t count, int offset) {
    if (inside(bytes, data, length)) {
        const std::string copy(bytes, count);
        insertBytes(copy.data(), copy.size(), offset);
        return;
    }
    const size_t tail = length - static_cast<size_t>(offset);
    setSize(grownLength(length, count));
    std::memmove(data + offset + count, data + offset, tail);
    copyBytes(data + offset, bytes, count);
}

} // namespace vantor
