#include "__call"

#include "../Vantor/Exception"
#include "../Vantor/Log"
#include "Descriptor"
#include "Fault"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <ostream>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

namespace {

char* const emptyEnvironment[] = {nullptr};

// What the program's process writes in place of the program's output when it cannot run it.
constexpr char cannotRun[] = "rc: -1\n";
constexpr int cannotRunStatus = 255;

void closeEnd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// The two ends of a pipe, closed on exec; an end still held is closed with the object, so
// that every way out of the tag closes them.
struct Pipe {
    int readEnd = -1;
    int writeEnd = -1;
    Pipe() = default;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    ~Pipe() {
        closeEnd(readEnd);
        closeEnd(writeEnd);
    }
};

// An Exception for the failed system call just made: it takes errno, and the tag's "<".
vantor::Exception systemError(const char* text, const char* where) {
    vantor::Exception exception(text);
    exception.where = where;
    return exception;
}

// Moves fd above the standard streams (-1 when it cannot), so that the child's dup2 onto
// descriptors 0 and 1 never overwrites another end that it still needs, even when the
// engine runs with a standard stream closed.
int aboveStandardStreams(int fd) {
    if (fd > STDERR_FILENO)
        return fd;
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

void openPipe(Pipe& pipe, const char* where) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw systemError("call could not create a pipe.", where);
    pipe.readEnd = aboveStandardStreams(ends[0]);
    pipe.writeEnd = aboveStandardStreams(ends[1]);
    if (pipe.readEnd < 0 || pipe.writeEnd < 0)
        throw systemError("call could not create a pipe.", where);
}

// The engine's end of the output pipe gives what is there without waiting, so that the
// drain can wait with poll and stop at a deadline.
void setNonBlocking(int fd, const char* where) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        throw systemError("call could not create a pipe.", where);
}

// The soft limit on this process's descriptors, above which the children need not close
// one by one. Read before fork: getrlimit is not async-signal-safe.
int descriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur > static_cast<rlim_t>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(limit.rlim_cur);
}

// writeAll, closeRange, closeAllBut, feedInput and startProgram run in a child between fork
// and exec or exit, so they call only async-signal-safe functions and flush no buffer of
// the engine.

// Writes the bytes over short writes and interruptions; stops at the first failing write.
void writeAll(int fd, const void* from, size_t count) {
    const char* bytes = static_cast<const char*>(from);
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

// Closes the descriptors first to last: with close_range where the kernel has it, else one
// by one below limit.
void closeRange(unsigned first, unsigned last, int limit) {
#if defined(SYS_close_range)
    if (syscall(SYS_close_range, first, last, 0U) == 0)
        return;
#endif
    for (unsigned fd = first; fd <= last && fd < static_cast<unsigned>(limit); ++fd)
        close(static_cast<int>(fd));
}

// Closes every descriptor from lowest up except kept (not below lowest).
void closeAllBut(int lowest, int kept, int limit) {
    if (kept > lowest)
        closeRange(static_cast<unsigned>(lowest), static_cast<unsigned>(kept - 1), limit);
    closeRange(static_cast<unsigned>(kept + 1), UINT_MAX, limit);
}

// The feeder's process: writes the input text into the program's standard input and ends.
// It never calls exec, so close-on-exec does not apply to it: it first closes every
// descriptor but its own end, or it would hold the pipes of calls that other threads run
// meanwhile, and two feeders could keep each other's programs from ending. A program that
// stops reading ends it through a failing write rather than a signal.
[[noreturn]] void feedInput(const MString& input, int feedEnd, int limit) {
    closeAllBut(0, feedEnd, limit);
    signal(SIGPIPE, SIG_IGN);
    writeAll(feedEnd, input.getCursor(), input.getLength());
    _exit(0);
}

// The program's process: standard output into the output pipe, standard input from the
// feeder's pipe when there is one (inputEnd -1 keeps the engine's), no other descriptor but
// the report end (closed on exec), then the program. When the program cannot be run, it
// writes errno to the report end and the "cannot run" text to the output.
[[noreturn]] void startProgram(char* const* argv, int outputEnd, int inputEnd, int reportEnd,
                               int limit) {
    if (dup2(outputEnd, STDOUT_FILENO) == STDOUT_FILENO &&
        (inputEnd < 0 || dup2(inputEnd, STDIN_FILENO) == STDIN_FILENO)) {
        closeAllBut(STDERR_FILENO + 1, reportEnd, limit);
        execve(argv[0], argv, emptyEnvironment);
    }
    const int error = errno;
    writeAll(reportEnd, &error, sizeof error);
    writeAll(STDOUT_FILENO, cannotRun, sizeof cannotRun - 1);
    _exit(cannotRunStatus);
}

// Whether the program's process reported through the report pipe that it could not run
// the program; a successful exec closes the pipe with nothing in it.
bool reportedFailure(int reportEnd) {
    int error = 0;
    ssize_t got = 0;
    do {
        got = read(reportEnd, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got > 0;
}

// Sleeps for the nanoseconds given.
void sleepFor(std::int64_t nanoseconds) {
    const timespec length{static_cast<time_t>(nanoseconds / 1'000'000'000),
                          static_cast<long>(nanoseconds % 1'000'000'000)};
    nanosleep(&length, nullptr);
}

// Waits for the child pid to end and sets status to its raw wait status; false when the
// deadline came first. With a deadline, waitpid is asked in pauses that grow from a few
// microseconds (a program is reaped right after its output ends) to a few milliseconds.
bool reap(pid_t pid, int& status, std::int64_t deadline) {
    constexpr std::int64_t shortestPause = 20'000;
    constexpr std::int64_t longestPause = 10'000'000;
    for (std::int64_t nap = shortestPause;; nap = std::min(2 * nap, longestPause)) {
        const pid_t ended = waitpid(pid, &status, deadline == noDeadline ? 0 : WNOHANG);
        if (ended < 0 && errno == EINTR)
            continue;
        if (ended != 0)
            return true;
        const std::int64_t left = deadline - monotonicNanoseconds();
        if (left <= 0)
            return false;
        sleepFor(std::min(nap, left));
    }
}

// A started child process. One that has not been reaped when the run ends early (a
// failing fork, an output over a limit, the deadline, memory running out while the output
// is read) is killed and reaped, so that no process outlives the tag.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        int status = 0;
        if (pid > 0) {
            kill(pid, SIGKILL);
            reap(pid, status, noDeadline);
        }
    }
    // Waits for the child to end and returns its raw wait status; raises "Time limit
    // exceeded." at where when the deadline comes first.
    int wait(std::int64_t deadline, const char* where) {
        int status = 0;
        if (!reap(pid, status, deadline))
            Run::timeLimitExceeded(where);
        pid = -1;
        return status;
    }
};

// Starts the feeder of input into the new pipe feed, whose read end is left for the
// program's standard input.
void startFeeder(Child& feeder, Pipe& feed, const MString& input, int limit, const char* where) {
    openPipe(feed, where);
    feeder.pid = fork();
    if (feeder.pid < 0)
        throw systemError("call could not start a process.", where);
    if (feeder.pid == 0)
        feedInput(input, feed.writeEnd, limit);
    closeEnd(feed.writeEnd);
}

} // namespace

// The feeder is started first, so that every failure to start a process is met in the
// engine's process. The report pipe is read once the program has been reaped, when no
// process of the call can hold its write end any more.
int runProgram(char* const* argv, const MString* input, MString& target, size_t limit,
               std::int64_t deadline, const char* where) {
    const int descriptors = descriptorLimit();
    Pipe output;
    Pipe feed;
    Pipe report;
    openPipe(output, where);
    setNonBlocking(output.readEnd, where);
    Child feeder;
    if (input)
        startFeeder(feeder, feed, *input, descriptors, where);
    openPipe(report, where);
    Child program;
    program.pid = fork();
    if (program.pid < 0)
        throw systemError("call could not start a process.", where);
    if (program.pid == 0)
        startProgram(argv, output.writeEnd, feed.readEnd, report.writeEnd, descriptors);
    closeEnd(output.writeEnd);
    closeEnd(feed.readEnd);
    closeEnd(report.writeEnd);
    if (!readToEnd(output.readEnd, target, limit, deadline))
        Run::timeLimitExceeded(where);
    if (limit != 0 && target.getLength() > limit)
        return stoppedAtLimit;
    const int status = program.wait(deadline, where);
    if (reportedFailure(report.readEnd))
        vantor::Log(vantor::LOG_WARN) << "call could not run " << quotedForMessage(argv[0]) << ".";
    if (feeder.pid > 0)
        feeder.wait(deadline, where);
    return status;
}

// The program path, then arg1, arg2, ... up to the first missing number, then null. The
// texts are the NUL-terminated copies that the stored values own.
std::vector<char*> __call::argumentVector() {
    std::vector<char*> argv{variables.find("pgm"sv)->second.c_str()};
    for (int ix = 1;; ++ix) {
        MString argument("arg");
        argument << ix;
        auto found = variables.find(argument);
        if (found == variables.end())
            break;
        argv.push_back(found->second.c_str());
    }
    argv.push_back(nullptr);
    return argv;
}

// The attribute that input names, created empty when there is none; null without input.
MString* __call::inputText() {
    auto input = variables.find("input"sv);
    if (input == variables.end())
        return nullptr;
    return &variables.try_emplace(input->second).first->second;
}

__call::__call(ElementSource source, MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (!global.allowCall)
        fail("call tag is disabled.");
    if (hasContainer)
        fail("call cannot have a container.");
    if (!variableDefined("pgm"sv))
        fail("pgm keyword must be specified.");

    std::vector<char*> argv = argumentVector();
    const MString* input = inputText();
    auto name = variables.find("name"sv);
    MString& target = name == variables.end() ? parent : global.value(name->second);
    const size_t before = target.getLength();
    const int status = runProgram(argv.data(), input, target, currentRun().roomToGrow(before),
                                  currentRun().deadline(), head.getData());
    currentRun().checkGrowth(before, target.getLength(), head.getData());
    if (&target != &parent) {
        currentRun().changed(before, target.getLength(), head.getData());
    } else if (currentRun().escaping() == Escape::html) {
        // Output written into content is data from outside, as a variable's value is.
        escapeHtmlFrom(parent, before);
        currentRun().checkGrowth(before, parent.getLength(), head.getData());
    }
    if (global.diagnostics)
        *global.diagnostics << "status: " << status << std::endl;
}

} // namespace kiv
