#include "Descriptor"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <poll.h>
#include <time.h>
#include <unistd.h>

using vantor::MString;

namespace kiv {

namespace {

constexpr std::int64_t nanosecondsPerMillisecond = 1'000'000;

// The least room a read asks of the text: below it the text grows first (at least twofold,
// as every append), above it the read fills the room the text already has.
constexpr size_t smallestRead = 4096;

// Reads once from fd into the room after target's text, growing it first when it has less
// than smallestRead; returns what read returned.
ssize_t readOnce(int fd, MString& target) {
    const size_t room = static_cast<size_t>(target.getBufferSize()) - target.getLength();
    const size_t most = std::max(room > 0 ? room - 1 : 0, smallestRead);
    ssize_t got = 0;
    target.writeInPlace(most, [&](char* to) {
        got = read(fd, to, most);
        return got > 0 ? static_cast<size_t>(got) : 0;
    });
    return got;
}

// The timeout that poll takes to wait until deadline: -1 (no bound) for noDeadline, else
// the milliseconds left, rounded up so that the wait does not end just before it.
int pollTimeout(std::int64_t deadline) {
    if (deadline == noDeadline)
        return -1;
    const std::int64_t left = std::max<std::int64_t>(deadline - monotonicNanoseconds(), 0);
    const std::int64_t milliseconds =
        (left + nanosecondsPerMillisecond - 1) / nanosecondsPerMillisecond;
    return static_cast<int>(std::min<std::int64_t>(milliseconds, INT_MAX));
}

// Waits until fd has bytes, its end or an error to report; false when the deadline came
// first.
bool awaitInput(int fd, std::int64_t deadline) {
    pollfd watched{fd, POLLIN, 0};
    while (!deadlinePassed(deadline)) {
        const int ready = poll(&watched, 1, pollTimeout(deadline));
        if (ready > 0 || (ready < 0 && errno != EINTR))
            return true; // the next read meets what poll found
    }
    return false;
}

} // namespace

OpenFile::~OpenFile() {
    if (fd >= 0)
        close(fd);
}

std::int64_t monotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

bool deadlinePassed(std::int64_t deadline) {
    return deadline != noDeadline && monotonicNanoseconds() >= deadline;
}

// Reads before it waits: a FIFO that never had a writer is at its end at once, but poll
// would not report that end until a writer came and went. The clock is read once a read,
// so that a source that never runs dry ends at the deadline too.
bool readToEnd(int fd, MString& target, size_t limit, std::int64_t deadline) {
    while (limit == 0 || target.getLength() <= limit) {
        if (deadlinePassed(deadline))
            return false;
        const ssize_t got = readOnce(fd, target);
        if (got > 0 || (got < 0 && errno == EINTR))
            continue;
        if (got == 0 || errno != EAGAIN)
            return true; // its end, or a failing read, ends the text
        if (!awaitInput(fd, deadline))
            return false;
    }
    return true;
}

} // namespace kiv
