#include "FileBytes"

#include "Complain"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::tools {

namespace {

// The bytes of a regular file from fd's offset to its end, or 0 for anything else.
size_t bytesLeft(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    return offset < 0 || offset > status.st_size ? 0 : static_cast<size_t>(status.st_size - offset);
}

// Appends everything that fd gives up to its end to text, unless that is more than limit
// bytes: a regular file is measured first and not read then; anything else is read until it
// ends or gives a byte past limit, which is not kept, so that a device without end is read no
// further than that. Sets errno when the reading fails.
Reading readAll(int fd, std::string& text, size_t limit) {
    const size_t known = bytesLeft(fd);
    if (known > limit)
        return Reading::tooLarge;
    text.reserve(known);
    char buffer[65536];
    for (;;) {
        const size_t room = limit - text.size();
        const ssize_t count = read(fd, buffer, std::min(sizeof buffer, room + 1));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0 ? Reading::whole : Reading::failed;
        if (static_cast<size_t>(count) > room)
            return Reading::tooLarge;
        text.append(buffer, static_cast<size_t>(count));
    }
}

} // namespace

Reading readFile(const std::string& path, std::string& text, size_t limit) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Reading reading = fd < 0 ? Reading::failed : readAll(fd, text, limit);
    const int error = errno;
    if (fd >= 0 && !standardInput)
        close(fd);
    if (reading == Reading::failed)
        complain("cannot read " + (standardInput ? std::string("standard input") : path), error);
    return reading;
}

bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace kiv::tools
