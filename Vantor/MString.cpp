#include "MString"
#include "SpareBlocks"

#include <algorithm>
#include <bit>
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

constexpr size_t inlineSize = MString::inlineCapacity;
constexpr size_t step = 256;                            // longer buffers are multiples of this
constexpr size_t largestBuffer = INT_MAX / step * step; // the largest that an int holds
constexpr size_t streamLimit = 1000000;                 // bytes taken from a C stream
constexpr size_t readChunk = 64 * 1024;                 // bytes asked of one read call
constexpr size_t numberTextSize = 32; // "-1.2345678901234567e-308" and any int fit

// The storage for a text of length bytes: the object's own below inlineSize; below step,
// the smallest power of two that is greater than length; above, the smallest multiple of
// step that is.
size_t fittingBuffer(size_t length) {
    if (length < inlineSize)
        return inlineSize;
    if (length < step)
        return std::bit_ceil(length + 1);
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
    return notAfter(data, bytes) && notAfter(bytes, data + length);
}

// memcpy that accepts the null pointer of an empty view.
void copyBytes(char* to, const char* from, size_t count) {
    if (count > 0) {
        std::memcpy(to, from, count);
    }
}

// The heap buffers of up to step bytes (powers of two) are the ones that a document run
// makes and drops most often, the outputs of short elements among them: they come from and
// go back to the thread's spare blocks. Longer ones come from the heap and are resized there.
bool isSpareSize(size_t size) {
    return size <= step;
}

// A heap buffer of size bytes.
char* takeBuffer(size_t size) {
    static_assert(inlineSize < 32 && step == 256);
    switch (size) {
    case 32:
        return static_cast<char*>(SpareBlocks<32>::take());
    case 64:
        return static_cast<char*>(SpareBlocks<64>::take());
    case 128:
        return static_cast<char*>(SpareBlocks<128>::take());
    case 256:
        return static_cast<char*>(SpareBlocks<256>::take());
    default:
        if (char* buffer = static_cast<char*>(std::malloc(size)))
            return buffer;
        throw std::bad_alloc();
    }
}

// Releases a heap buffer of size bytes.
void giveBuffer(char* buffer, size_t size) {
    switch (size) {
    case 32:
        return SpareBlocks<32>::give(buffer);
    case 64:
        return SpareBlocks<64>::give(buffer);
    case 128:
        return SpareBlocks<128>::give(buffer);
    case 256:
        return SpareBlocks<256>::give(buffer);
    default:
        std::free(buffer);
    }
}

} // namespace

MString::MString(const char* data) : ZString(inlineBytes, 0) {
    assign(data, std::strlen(data));
}

MString::MString(char* data, size_t length) : ZString(inlineBytes, 0) {
    assign(data, length);
}

MString::MString(unsigned char* data, size_t length) : ZString(inlineBytes, 0) {
    assign(reinterpret_cast<const char*>(data), length);
}

MString::MString(MString& mstring) : ZString(inlineBytes, 0) {
    assign(mstring.getCursor(), mstring.getLength());
}

MString::MString(const MString& mstring) : ZString(inlineBytes, 0) {
    assign(mstring.data, mstring.length);
}

// A short text is copied whole with the room around it, a fixed count that needs no call.
MString::MString(MString&& mstring) noexcept : ZString(inlineBytes, mstring.length) {
    if (mstring.isInline()) {
        std::memcpy(inlineBytes, mstring.inlineBytes, inlineSize);
    } else {
        data = cursor = mstring.data;
        bufferSize = mstring.bufferSize;
        mstring.data = mstring.inlineBytes;
        mstring.bufferSize = static_cast<int>(inlineSize);
    }
    mstring.cursor = mstring.data;
    mstring.length = 0;
}

MString::MString(std::string data) : ZString(inlineBytes, 0) {
    assign(data.data(), data.size());
}

// The buffer stays sized for the limit until the next change of length.
MString::MString(FILE* file) : ZString(inlineBytes, 0) {
    setSize(static_cast<int>(streamLimit));
    length = std::fread(data, 1, streamLimit, file);
}

MString::MString(double value) : ZString(inlineBytes, 0) {
    *this = value;
}

void MString::releaseBuffer() {
    giveBuffer(data, static_cast<size_t>(bufferSize));
}

// value is this object's own copy: a short text is copied, a heap buffer changes hands
// instead of its bytes, and value releases what this object held.
MString& MString::operator=(MString value) {
    if (value.isInline()) {
        assign(value.data, value.length);
        return *this;
    }
    const size_t offset = static_cast<size_t>(cursor - data);
    if (isInline()) {
        data = value.data;
        bufferSize = value.bufferSize;
        value.data = value.inlineBytes;
        value.bufferSize = static_cast<int>(inlineSize);
    } else {
        std::swap(data, value.data);
        std::swap(bufferSize, value.bufferSize);
    }
    length = value.length;
    value.length = 0;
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

// A text that outgrows the object's room moves to a heap buffer that fits it; a heap buffer
// grows at least twofold when the length no longer fits, and shrinks to fit when the length
// falls to a quarter of it; otherwise the storage stays, so that a run of appends costs
// linear time. The cursor keeps its offset, clamped to the new end.
void MString::setSize(int size) {
    const size_t newLength = static_cast<size_t>(size);
    const size_t current = static_cast<size_t>(bufferSize);
    const size_t offset = static_cast<size_t>(cursor - data);
    if (newLength >= current) {
        // The bytes that a buffer of twice the size holds.
        const size_t twice = isInline() ? 0 : std::min(2 * current, largestBuffer) - 1;
        resize(fittingBuffer(std::max(newLength, twice)));
    } else if (newLength <= current / 4 && !isInline()) {
        resize(fittingBuffer(newLength));
    }
    length = newLength;
    cursor = data + std::min(offset, newLength);
}

// Moves the text to storage of wanted bytes, keeping the bytes up to the length that fit.
void MString::resize(size_t wanted) {
    const size_t current = static_cast<size_t>(bufferSize);
    if (!isInline() && !isSpareSize(current) && !isSpareSize(wanted)) {
        char* moved = static_cast<char*>(std::realloc(data, wanted));
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        data = moved;
    } else {
        char* const old = data;
        const bool wasInline = isInline();
        data = wanted == inlineSize ? inlineBytes : takeBuffer(wanted);
        copyBytes(data, old, std::min(length, wanted));
        if (!wasInline)
            giveBuffer(old, current);
    }
    bufferSize = static_cast<int>(wanted);
}

// Text that lies in this object's own buffer is copied out first, as the buffer may move.
void MString::assignResizing(const char* bytes, size_t count) {
    if (inside(bytes, data, length)) {
        const std::string copy(bytes, count);
        assignResizing(copy.data(), copy.size());
        return;
    }
    setSize(grownLength(0, count));
    copyText(data, bytes, count);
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
