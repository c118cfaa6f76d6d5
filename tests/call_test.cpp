// The call tag: running a program, capturing its output, feeding its input, and leaving
// no descriptor or process behind.
#include "render.h"
#include "threads.h"

#include "../Vantor/Log"
#include "../engine/Descriptor"
#include "../engine/__call"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using kivtest::render;
using kivtest::renderError;

namespace {

using kivtest::openDescriptors;

std::string inRoot(const std::string& body) {
    return "<kiv>" + body + "</kiv>";
}

struct Captured {
    std::string output;
    std::string diagnostics;
};

using Renderer = std::string (*)(const std::string&, kiv::Global&);

// Renders body under a root element through renderer with the diagnostic lines captured.
Captured run(const std::string& body, kiv::Global& global, Renderer renderer = kivtest::render) {
    std::ostringstream diagnostics;
    global.diagnostics = &diagnostics;
    std::string output = renderer(inRoot(body), global);
    global.diagnostics = nullptr;
    return {output, diagnostics.str()};
}

Captured run(const std::string& body, Renderer renderer = kivtest::render) {
    kiv::Global global;
    return run(body, global, renderer);
}

TEST(CallTag, OutputAndStatus) {
    struct Case {
        std::string body;
        std::string output;
        std::string diagnostics;
    };
    for (const Case& c : {
             Case{"a<call pgm=\"/bin/echo\" arg1=\"hello\"/>b", "ahello\nb", "status: 0\n"},
             Case{"<call pgm=\"/bin/echo\" arg1=\"a\" arg3=\"c\"/>", "a\n", "status: 0\n"},
             Case{"<call pgm=\"/bin/echo\" arg1=\"a\" arg2=\"b c\"/>", "a b c\n", "status: 0\n"},
             Case{"<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"echo $0\"/>", "/bin/sh\n",
                  "status: 0\n"},
             Case{"<call pgm=\"/usr/bin/env\"/>", "", "status: 0\n"},
             Case{"<call pgm=\"/bin/cat\" input=\"data\" data=\"one\ntwo\"/>", "one\ntwo",
                  "status: 0\n"},
             Case{"<call pgm=\"/bin/cat\" input=\"none\"/>", "", "status: 0\n"},
             Case{"<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"exit 3\"/>", "", "status: 768\n"},
             Case{"<call pgm=\"/nonexistent/program\"/>", "rc: -1\n", "status: 65280\n"},
             Case{"<call pgm=\"\"/>", "rc: -1\n", "status: 65280\n"},
             Case{"<call pgm=\"/bin/echo\" arg1=\"x\" eval=\"no\"/>", "x\n", "status: 0\n"},
             Case{"<call pgm=\"/bin/echo\" arg1=\"1\"/><call pgm=\"/bin/echo\" arg1=\"2\"/>",
                  "1\n2\n", "status: 0\nstatus: 0\n"},
         }) {
        Captured result = run(c.body);
        EXPECT_EQ(result.output, c.output) << c.body;
        EXPECT_EQ(result.diagnostics, c.diagnostics) << c.body;
    }
}

TEST(CallTag, OutputIntoAVariableAccumulates) {
    kiv::Global global;
    global.value("x") = "a";
    Captured result =
        run("<call pgm=\"/usr/bin/printf\" arg1=\"b\" name=\"x\"/>"
            "<for start=\"1\" end=\"3\" step=\"1\">"
            "<call pgm=\"/usr/bin/printf\" arg1=\"c\" name=\"y\"/></for>"
            "<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"exit 0\" name=\"empty\"/>[$[y]]",
            global);
    EXPECT_EQ(result.output, "[ccc]");
    EXPECT_EQ(global.value("x").str(), "ab");
    EXPECT_EQ(global.value("y").str(), "ccc");
    ASSERT_EQ(global.variables.count(vantor::MString("empty")), 1u);
    EXPECT_EQ(global.value("empty").str(), "");
}

TEST(CallTag, PassesEveryNumberedArgument) {
    std::string attributes;
    std::string expected;
    for (int ix = 1; ix <= 60; ++ix) {
        attributes += " arg" + std::to_string(ix) + "=\"" + std::to_string(ix) + "\"";
        if (ix > 1)
            expected += ' ';
        expected += std::to_string(ix);
    }
    EXPECT_EQ(run("<call pgm=\"/bin/echo\"" + attributes + "/>").output, expected + "\n");
}

TEST(CallTag, LargeOutputAndInputAreTransferredWhole) {
    const size_t megabyte = 1 << 20;
    std::string output = run("<call pgm=\"/usr/bin/printf\" arg1=\"%" + std::to_string(megabyte) +
                             "s\" arg2=\"x\"/>")
                             .output;
    EXPECT_EQ(output, std::string(megabyte - 1, ' ') + "x");

    std::string input;
    for (int line = 0; input.size() < 300000; ++line)
        input += std::to_string(line) + "\n";
    EXPECT_EQ(run("<call pgm=\"/bin/cat\" input=\"text\" text=\"" + input + "\"/>").output, input);
}

TEST(CallTag, Errors) {
    struct Case {
        std::string body;
        std::string error;
    };
    for (const Case& c : {
             Case{"<call pgm=\"/bin/echo\"></call>", "call cannot have a container."},
             Case{"<call pgm=\"/bin/echo\">x</call>", "call cannot have a container."},
             Case{"<call></call>", "call cannot have a container."},
             Case{"<call/>", "pgm keyword must be specified."},
             Case{"<call arg1=\"/bin/echo\"/>", "pgm keyword must be specified."},
         }) {
        kiv::Global global;
        std::ostringstream diagnostics;
        global.diagnostics = &diagnostics;
        EXPECT_EQ(renderError(inRoot(c.body), global), c.error) << c.body;
        EXPECT_EQ(diagnostics.str(), "") << c.body; // no program was started
    }
}

TEST(CallTag, LeavesNoDescriptorAndNoProcess) {
    const std::set<std::string> before = openDescriptors();
    const std::string large(200000, 'z');
    run("<call pgm=\"/bin/echo\" arg1=\"x\"/>"
        "<call pgm=\"/bin/cat\" input=\"text\" text=\"abc\"/>"
        "<call pgm=\"/nonexistent/program\" input=\"text\" text=\"abc\"/>"
        "<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"exit 0\" input=\"text\" text=\"" +
        large + "\"/>");
    EXPECT_EQ(openDescriptors(), before);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// The numbers the next count descriptors opened by this process will get.
std::vector<int> nextDescriptors(int count) {
    std::vector<int> numbers;
    for (int ix = 0; ix < count; ++ix)
        numbers.push_back(dup(STDERR_FILENO));
    for (int fd : numbers)
        close(fd);
    return numbers;
}

TEST(CallTag, ProgramInheritsNoDescriptorOfTheEngine) {
    std::string check;
    for (int fd : nextDescriptors(4))
        check +=
            "[ -e /proc/self/fd/" + std::to_string(fd) + " ] && echo " + std::to_string(fd) + ";";
    EXPECT_EQ(run("<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"" + check +
                  " exit 0\" input=\"text\" text=\"abc\"/>")
                  .output,
              "");
}

// The numbers that `/bin/ls /proc/self/fd` lists, run by a call with or without input,
// while this process holds a descriptor that is not closed on exec.
TEST(CallTag, ProgramSeesOnlyTheStandardStreams) {
    const int held = open("/dev/null", O_RDONLY);
    ASSERT_GE(held, 0);
    for (const char* feed : {"", " input=\"text\" text=\"abc\""}) {
        std::istringstream listing(
            run(std::string("<call pgm=\"/bin/ls\" arg1=\"/proc/self/fd\"") + feed + "/>").output);
        std::set<std::string> numbers;
        for (std::string line; std::getline(listing, line);)
            numbers.insert(line);
        // Besides 0, 1 and 2, only the descriptor of the listing itself.
        EXPECT_EQ(numbers.size(), 4u) << feed;
        for (const char* standard : {"0", "1", "2"})
            EXPECT_EQ(numbers.count(standard), 1u) << feed;
    }
    close(held);
}

// Collects the texts of the warning lines while it is registered.
struct Warnings : vantor::LogListener {
    std::vector<std::string> lines;
    void receiveLine(std::string line) override {
        if (line.find("[WARN]") != std::string::npos)
            lines.push_back(line);
    }
};

class CallTagLog : public testing::Test {
protected:
    void SetUp() override { vantor::Log{&warnings}; }
    void TearDown() override { vantor::Log{static_cast<vantor::LogListener*>(nullptr)}; }
    Warnings warnings;
};

// Only a program that cannot be run writes the warning; one that exits with 255 and writes
// the same output does not.
TEST_F(CallTagLog, ProgramThatCannotRunIsWarnedAbout) {
    struct Case {
        std::string body;
        std::string warning; // empty: none
    };
    for (const Case& c : {
             Case{"<call pgm=\"/nonexistent/program\"/>",
                  "call could not run /nonexistent/program."},
             Case{"<call pgm=\"/nonexistent/program\" input=\"t\" t=\"abc\"/>",
                  "call could not run /nonexistent/program."},
             Case{"<call pgm=\"\"/>", "call could not run ."},
             Case{"<call pgm=\"/etc/passwd\"/>", "call could not run /etc/passwd."},
             Case{"<call pgm=\"/tmp\"/>", "call could not run /tmp."},
             Case{"<call pgm=\"/none\n\x1b[2J\"/>", "call could not run /none\\x0A\\x1B[2J."},
             Case{"<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"echo 'rc: -1'; exit 255\"/>", ""},
         }) {
        warnings.lines.clear();
        // Once only: the listener counts the warnings of one render.
        Captured result = run(c.body, kivtest::renderOnce);
        EXPECT_EQ(result.output, "rc: -1\n") << c.body;
        EXPECT_EQ(result.diagnostics, "status: 65280\n") << c.body;
        if (c.warning.empty()) {
            EXPECT_EQ(warnings.lines.size(), 0u) << c.body;
            continue;
        }
        ASSERT_EQ(warnings.lines.size(), 1u) << c.body;
        const std::string& line = warnings.lines[0];
        const std::string ending = c.warning + "\n";
        ASSERT_GE(line.size(), ending.size()) << c.body;
        EXPECT_EQ(line.substr(line.size() - ending.size()), ending) << c.body;
    }
}

// Whether this process has a child that has not been reaped.
bool anyChildLeft() {
    int status = 0;
    return !(waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD);
}

using Clock = std::chrono::steady_clock;

// A program that outlives the deadline in each of the ways it can (it writes nothing, it
// closes its output and goes on, its input is never taken, it writes without end) is
// killed and reaped soon after the deadline, which the call raises at its place.
TEST(CallDeadline, EndsTheProgramAndRaises) {
    struct Case {
        std::vector<std::string> command;
        std::string input; // empty: none
    };
    const std::string large(200000, 'i');
    for (const Case& c : {
             Case{{"/bin/sleep", "10"}, ""},
             Case{{"/bin/sh", "-c", "exec >&-; exec /bin/sleep 10"}, ""},
             Case{{"/bin/sh", "-c", "exec 3<&0; /bin/sleep 2 <&3 >/dev/null 3<&- &"}, large},
             Case{{"/bin/sh", "-c", "while :; do echo x; done"}, ""},
         }) {
        std::vector<char*> argv;
        for (const std::string& word : c.command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        const vantor::MString input(c.input);
        vantor::MString output;
        const char* where = "<call/>";
        const Clock::time_point start = Clock::now();
        std::string error;
        try {
            kiv::runProgram(argv.data(), c.input.empty() ? nullptr : &input, output, 0,
                            kiv::monotonicNanoseconds() + 200'000'000, where);
        } catch (const vantor::Exception& e) {
            error = e.text;
            EXPECT_EQ(e.where, where) << c.command.back();
        }
        EXPECT_EQ(error, "Time limit exceeded.") << c.command.back();
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500)) << c.command.back();
        EXPECT_FALSE(anyChildLeft()) << c.command.back();
    }
}

// A deadline that the program does not reach changes nothing of what it gives.
TEST(CallDeadline, ProgramThatEndsInTimeIsUnchanged) {
    char program[] = "/bin/cat";
    char* argv[] = {program, nullptr};
    const vantor::MString input(std::string(300000, 'c'));
    vantor::MString output("x");
    EXPECT_EQ(kiv::runProgram(argv, &input, output, 0, kiv::monotonicNanoseconds() + 10'000'000'000,
                              "<call/>"),
              0);
    std::string expected = "x";
    expected.append(300000, 'c');
    EXPECT_EQ(output.str(), expected);
    EXPECT_FALSE(anyChildLeft());
}

// Puts a pipe holding text in place of this process's standard input while it lives.
class StandardInput {
public:
    explicit StandardInput(const std::string& text) : saved(dup(STDIN_FILENO)) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(ends[1]);
        dup2(ends[0], STDIN_FILENO);
        close(ends[0]);
    }
    ~StandardInput() {
        dup2(saved, STDIN_FILENO);
        close(saved);
    }

private:
    int saved;
};

TEST(CallTag, WithoutInputTheProgramReadsTheEnginesStandardInput) {
    StandardInput input("from the engine");
    // Once only: the program takes what the engine's input holds.
    EXPECT_EQ(run("<call pgm=\"/bin/cat\"/>", kivtest::renderOnce).output, "from the engine");
}

// Closes the given standard streams, runs a call with and one without input, and ends
// the process with 0 when both captured what they should.
[[noreturn]] void callWithClosed(const std::vector<int>& streams) {
    for (int fd : streams)
        close(fd);
    kiv::Global global;
    global.diagnostics = nullptr;
    kivtest::render("<kiv><call pgm=\"/bin/echo\" arg1=\"hi\" name=\"echoed\"/>"
                    "<call pgm=\"/bin/cat\" input=\"text\" text=\"fed\" name=\"fed\"/></kiv>",
                    global);
    const bool captured =
        global.value("echoed").equals("hi\n") && global.value("fed").equals("fed");
    _exit(captured ? 0 : 1);
}

TEST(CallTagDeathTest, RunsWithTheEnginesStandardStreamsClosed) {
    for (const std::vector<int>& streams :
         {std::vector<int>{STDIN_FILENO}, std::vector<int>{STDOUT_FILENO},
          std::vector<int>{STDIN_FILENO, STDOUT_FILENO}})
        EXPECT_EXIT(callWithClosed(streams), testing::ExitedWithCode(0), "")
            << "closed: " << streams.size();
}

// Four threads each run 500 calls that feed a 200 KB input to a program that reads none of
// it, and the process ends with 0 when all of them have finished. Each feeder must hold no
// pipe of another thread's call: two feeders that hold each other's pipes wait for good.
[[noreturn]] void callsInFourThreads() {
    // At the bound (a few seconds' work takes some forty under AddressSanitizer, whose
    // forks are slow), the whole group goes: the feeders that wait for good hold this
    // process's descriptors too, and would keep the test waiting for them.
    setpgid(0, 0);
    signal(SIGALRM, [](int) { kill(0, SIGKILL); });
    alarm(300);
    const std::string document = "<kiv><for start=\"1\" end=\"500\" step=\"1\">"
                                 "<call pgm=\"/bin/true\" input=\"x\" x=\"$[big]\"/></for></kiv>";
    kivtest::failedRounds(4, 1, [&document](int, int) {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.value("big") = std::string(200000, 'b');
        render(document, global);
        return true;
    });
    _exit(0);
}

TEST(CallTagDeathTest, CallsWithInputInSeveralThreadsFinish) {
    EXPECT_EXIT(callsInFourThreads(), testing::ExitedWithCode(0), "");
}

} // namespace
