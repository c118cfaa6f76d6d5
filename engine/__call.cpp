#include "__call"

#include "../Vantor/Exception"

#include <cerrno>
#include <fcntl.h>
#include <ostream>
#include <signal.h>
#include <sys/wait.h>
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

void openPipe(Pipe& pipe, const char* where) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw systemError("call could not create a pipe.", where);
    pipe.readEnd = ends[0];
    pipe.writeEnd = ends[1];
}

// writeAll, moveDescriptor, feedInput and startProgram run in a child between fork and
// exec or exit, so they call only async-signal-safe functions and flush no buffer of the
// engine.

// Writes the bytes over short writes and interruptions; stops at the first failing write.
void writeAll(int fd, const char* bytes, size_t count) {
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

// Makes fd the descriptor target, kept open across exec.
bool moveDescriptor(int fd, int target) {
    if (fd == target)
        return fcntl(fd, F_SETFD, 0) == 0;
    return dup2(fd, target) == target;
}

// The feeder's process: writes the input text into the program's standard input and ends.
// It holds no end of the output pipe and not the input's read end, so that neither the
// engine's read nor its own write can wait on it; a program that stops reading ends it
// through a failing write rather than a signal.
[[noreturn]] void feedInput(const MString& input, Pipe& feed, Pipe& output) {
    signal(SIGPIPE, SIG_IGN);
    close(output.readEnd);
    close(output.writeEnd);
    close(feed.readEnd);
    writeAll(feed.writeEnd, input.getCursor(), input.getLength());
    _exit(0);
}

// The program's process: standard output into the output pipe, standard input from the
// feeder's pipe when there is one (inputEnd -1 keeps the engine's), then the program.
[[noreturn]] void startProgram(char* const* argv, int outputEnd, int inputEnd) {
    if (moveDescriptor(outputEnd, STDOUT_FILENO) &&
        (inputEnd < 0 || moveDescriptor(inputEnd, STDIN_FILENO)))
        execve(argv[0], argv, emptyEnvironment);
    writeAll(STDOUT_FILENO, cannotRun, sizeof cannotRun - 1);
    _exit(cannotRunStatus);
}

// Waits for the child pid to end and returns its raw wait status.
int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// A started child process. One that has not been waited for when the run ends early (a
// failing fork, an output over the limit, memory running out while the output is read) is
// killed and reaped, so that no process outlives the tag.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitFor(pid);
        }
    }
    // Waits for the child to end and returns its raw wait status.
    int wait() {
        const int status = waitFor(pid);
        pid = -1;
        return status;
    }
};

// Runs the program of argv with its standard output drained into target and its standard
// input fed from input (when not null); returns the program's raw wait status. An output
// that makes target longer than limit (when not 0) ends the program and the run. The feeder
// is started first, so that every failure to start a process is met in the engine's process.
int run(char* const* argv, const MString* input, MString& target, size_t limit, const char* where) {
    Pipe output;
    Pipe feed;
    openPipe(output, where);
    Child feeder;
    if (input) {
        openPipe(feed, where);
        feeder.pid = fork();
        if (feeder.pid < 0)
            throw systemError("call could not start a process.", where);
        if (feeder.pid == 0)
            feedInput(*input, feed, output);
        closeEnd(feed.writeEnd);
    }
    Child program;
    program.pid = fork();
    if (program.pid < 0)
        throw systemError("call could not start a process.", where);
    if (program.pid == 0)
        startProgram(argv, output.writeEnd, feed.readEnd);
    closeEnd(output.writeEnd);
    closeEnd(feed.readEnd);
    target.read(output.readEnd, limit);
    closeEnd(output.readEnd);
    if (limit != 0 && target.getLength() > limit)
        raiseAt("Output limit exceeded.", where);
    const int status = program.wait();
    if (feeder.pid > 0)
        feeder.wait();
    return status;
}

} // namespace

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

__call::__call(ZString& in, MString& parent, Global& global) : Tag(in, parent, global, "") {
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
    const int status = run(argv.data(), input, target, global.maxOutput, head.getData());
    if (global.diagnostics)
        *global.diagnostics << "status: " << status << std::endl;
}

} // namespace kiv
