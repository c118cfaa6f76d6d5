#include "Beneath"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace kiv {

namespace {

constexpr int fileFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// Opens name in the directory dir, not following a symbolic link: the last component as
// the file, any other as a directory to go on from.
int openComponent(int dir, const std::string& name, bool last) {
    return openat(dir, name.c_str(),
                  last ? fileFlags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

} // namespace

int openBeneath(int root, const char* relative) {
    open_how how{};
    how.flags = fileFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = syscall(SYS_openat2, root, relative, &how, sizeof how);
    if (fd < 0 && errno == ENOSYS)
        return openByWalk(root, relative);
    return static_cast<int>(fd);
}

int openByWalk(int root, const char* relative) {
    int dir = root;
    for (const char* p = relative;;) {
        const char* slash = std::strchr(p, '/');
        const bool last = slash == nullptr;
        const std::string name = last ? std::string(p) : std::string(p, slash);
        const bool up = name == "..";
        const int next = up ? -1 : openComponent(dir, name, last);
        const int error = up ? EXDEV : errno;
        if (dir != root)
            close(dir);
        if (next < 0 || last) {
            errno = error;
            return next;
        }
        dir = next;
        p = slash + 1;
    }
}

} // namespace kiv
