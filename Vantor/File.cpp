#include "File"
#include "Exception"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace vantor {

namespace {

constexpr int openErrorLine = 35;
constexpr size_t lineBufferSize = 4096; // where readLine starts; longer lines grow it

char* reallocated(char* block, size_t bytes) {
    char* moved = static_cast<char*>(std::realloc(block, bytes));
    if (moved == nullptr) {
        throw std::bad_alloc();
    }
    return moved;
}

} // namespace

File::File(ZString fileName, int mode, int authority) {
    open(fileName.str(), mode, authority);
}

File::~File() {
    if (fd >= 0) {
        ::close(fd);
    }
    std::free(buffer);
}

// The buffer starts sized to the file, so that the first read() takes it whole. No object
// results from a failed open, so the buffer is released before the throw.
void File::open(std::string fileName, int mode, int authority) {
    this->fileName = fileName;
    struct stat status {};
    const bool known = ::stat(fileName.c_str(), &status) == 0;
    setBufferSize(known ? static_cast<size_t>(status.st_size) : 0);
    fd = ::open(fileName.c_str(), mode, authority);
    if (fd < 0) {
        const int openError = errno;
        setBufferSize(0);
        throw Exception("Error opening file " + fileName + ".", "File", openErrorLine, openError);
    }
}

void File::setBufferSize(size_t size) {
    if (size == 0) {
        std::free(buffer);
        buffer = nullptr;
    } else if (size != capacity) {
        buffer = reallocated(buffer, size);
    }
    capacity = size;
    this->size = size;
}

// Makes the allocation hold at least bytes, keeping its contents and size.
void File::reserve(size_t bytes) {
    if (capacity < bytes) {
        buffer = reallocated(buffer, bytes);
        capacity = bytes;
    }
}

int File::read() {
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        throwReadError();
    }
    setBufferSize(static_cast<size_t>(got));
    return toInt(got);
}

// Reads one byte per call, so the descriptor stands right after the line's LF. A CR is
// dropped by letting the next byte overwrite it; the buffer doubles whenever the line fills
// it.
int File::readLine() {
    setBufferSize(lineBufferSize);
    size = 0;
    readByte();
    while (!mEof && buffer[size] != '\n') {
        if (buffer[size] != '\r') {
            ++size;
        }
        if (size == capacity) {
            reserve(2 * capacity);
        }
        readByte();
    }
    return toInt(size);
}

// Reads one byte into buffer[size]; end of file sets mEof.
void File::readByte() {
    for (;;) {
        const ssize_t got = ::read(fd, buffer + size, 1);
        if (got == 0) {
            mEof = true;
        }
        if (got >= 0) {
            return;
        }
        if (errno != EINTR) {
            throwReadError();
        }
    }
}

void File::throwReadError() const {
    const int readError = errno;
    throw Exception("Error reading file " + fileName + ".", "File", __LINE__, readError);
}

// A short or failed write is not reported: the log's file sink has nowhere to report it.
void File::write(std::string data) {
    [[maybe_unused]] const ssize_t written = ::write(fd, data.data(), data.size());
}

void File::write(ZString& data) {
    [[maybe_unused]] const ssize_t written = ::write(fd, data.getCursor(), data.getLength());
}

std::string File::asString() const {
    return size == 0 ? std::string() : std::string(buffer, size);
}

ZString File::asZString() const {
    return ZString(buffer, size);
}

} // namespace vantor
