#include "OutputFile"

#include "Complain"
#include "FileBytes"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace kiv::tools {

namespace {

namespace fs = std::filesystem;

// Symbolic links followed at most from -o FILE to the file it replaces.
constexpr int maxLinkHops = 40;

// The descriptor that path names as /dev/fd/N or /proc/self/fd/N do, or -1.
int namedDescriptor(const fs::path& path) {
    const std::string name = path.lexically_normal().string();
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(folder))
            continue;
        const char* digits = name.data() + folder.size();
        const char* end = name.data() + name.size();
        unsigned descriptor = 0;
        const auto [stop, error] = std::from_chars(digits, end, descriptor);
        if (error == std::errc() && stop == end && descriptor <= INT_MAX)
            return static_cast<int>(descriptor);
    }
    return -1;
}

// The file that writing to path replaces: path itself, or the end of its chain of links;
// the chain stops at a name of a descriptor, which is a link that writing must not follow.
// Sets error to the errno when the chain cannot be followed.
fs::path finalTarget(fs::path path, int& error) {
    for (int hops = 0;; ++hops) {
        std::error_code code;
        if (namedDescriptor(path) >= 0 || !fs::is_symlink(fs::symlink_status(path, code)))
            return path;
        if (hops == maxLinkHops) {
            error = ELOOP;
            return path;
        }
        const fs::path target = fs::read_symlink(path, code);
        if (code) {
            error = code.value();
            return path;
        }
        path = path.parent_path() / target;
    }
}

// The permission bits that a new file gets under the umask.
mode_t newFilePermissions() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes text into a temporary file beside path and renames it over path, so that path
// holds either its old text or all of the new one; 0 on success, else the errno.
int replaceFile(const fs::path& path, mode_t mode, const vantor::MString& text) {
    std::string hidden = ".";
    hidden += path.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (path.parent_path() / hidden).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    int error = 0;
    if (fchmod(fd, mode) != 0 || !writeAll(fd, text.getData(), text.getLength()))
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(temporary.c_str());
    return error;
}

// Writes text in place into path, a file that is not a regular one (a device, a FIFO);
// 0 on success, else the errno.
int writeInPlace(const fs::path& path, const vantor::MString& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, text.getData(), text.getLength()) ? 0 : errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Writes the result to target: to a descriptor itself when target names one (as
// /dev/stdout leads to); in place into a device or FIFO; else into the regular file, replaced
// as a whole, keeping the permission bits of one that exists. 0 on success, else the errno.
int writeTarget(const fs::path& target, const struct stat* existing,
                const vantor::MString& output) {
    if (const int descriptor = namedDescriptor(target); descriptor >= 0)
        return writeAll(descriptor, output.getData(), output.getLength()) ? 0 : errno;
    if (existing == nullptr)
        return replaceFile(target, newFilePermissions(), output);
    if (!S_ISREG(existing->st_mode))
        return writeInPlace(target, output);
    return replaceFile(target, existing->st_mode & 07777, output);
}

} // namespace

bool writeOutput(const vantor::MString& output, const std::optional<std::string>& path) {
    if (!path || *path == "-")
        return writeAll(STDOUT_FILENO, output.getData(), output.getLength()) ||
               complain("cannot write standard output", errno);
    int error = 0;
    const fs::path target = finalTarget(*path, error);
    struct stat existing {};
    const bool exists =
        error == 0 && namedDescriptor(target) < 0 && stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return complain("cannot write " + *path + ": not a regular file");
    if (error == 0)
        error = writeTarget(target, exists ? &existing : nullptr, output);
    return error == 0 || complain("cannot write " + *path, error);
}

} // namespace kiv::tools
