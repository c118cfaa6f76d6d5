// The call tag: running a program, capturing its output, feeding its input, and leaving
// no descriptor or process behind.
#include "render.h"

#include <gtest/gtest.h>

#include <cerrno>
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

// Renders body under a root element with the diagnostic lines captured.
Captured run(const std::string& body, kiv::Global& global) {
    std::ostringstream diagnostics;
    global.diagnostics = &diagnostics;
    std::string output = render(inRoot(body), global);
    global.diagnostics = nullptr;
    return {output, diagnostics.str()};
}

Captured run(const std::string& body) {
    kiv::Global global;
    return run(body, global);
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
        expected += (ix > 1 ? " " : "") + std::to_string(ix);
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
    EXPECT_EQ(run("<call pgm=\"/bin/cat\"/>").output, "from the engine");
}

// Closes the given standard streams, runs a call with and one without input, and ends
// the process with 0 when both captured what they should.
[[noreturn]] void callWithClosed(const std::vector<int>& streams) {
    for (int fd : streams)
        close(fd);
    kiv::Global global;
    global.diagnostics = nullptr;
    render("<kiv><call pgm=\"/bin/echo\" arg1=\"hi\" name=\"echoed\"/>"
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

} // namespace
