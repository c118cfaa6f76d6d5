// The read tag: a file's bytes into a global variable.
#include "render.h"

#include "../Vantor/Log"
#include "../engine/Descriptor"
#include "../engine/__read"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kivtest::render;
using kivtest::renderError;

namespace {

using kivtest::openDescriptors;

// Collects the log lines while it is registered.
struct Capture : vantor::LogListener {
    std::vector<std::string> lines;
    void receiveLine(std::string line) override { lines.push_back(line); }
};

class ReadTag : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-read-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        vantor::Log{static_cast<vantor::LogListener*>(nullptr)};
        std::filesystem::remove_all(dir);
    }

    std::string file(const std::string& name, const std::string& content) {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    std::string dir;
};

const std::string bytes("a\0b\r\nc\r", 7);

TEST_F(ReadTag, Content) {
    struct Case {
        std::string body;
        std::string output;
    };
    const std::string path = file("data", bytes);
    const std::string empty = file("empty", "");
    for (const Case& c : {
             Case{"<read file=\"" + path + "\" name=\"f\"/>[$[f]]", "[" + bytes + "]"},
             Case{"<read file=\"" + path + "\" name=\"f\"/><read file=\"" + path +
                      "\" name=\"f\"/>[$[f]]",
                  "[" + bytes + bytes + "]"},
             Case{"<read file=\"" + path + "\" name=\"f\" eval=\"no\"/>[$[f]]", "[" + bytes + "]"},
             Case{"<read file=\"" + empty + "\" name=\"f\"/>[$[f]]", "[]"},
             Case{"<read file=\"" + dir + "\" name=\"f\"/>[$[f]]", "[]"},
         })
        EXPECT_EQ(render("<kiv>" + c.body + "</kiv>"), c.output) << c.body;
}

TEST_F(ReadTag, AppendsToWhatTheVariableHolds) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value("f") = "x";
    render("<kiv><read file=\"" + file("data", "yz") + "\" name=\"f\"/></kiv>", global);
    EXPECT_EQ(global.value("f").str(), "xyz");
}

TEST_F(ReadTag, MissingFileLeavesTheVariableAndWarns) {
    Capture capture;
    vantor::Log{&capture};
    const std::string missing = dir + "/missing";
    kiv::Global global;
    global.diagnostics = nullptr;
    // Once only: the listener counts the warnings of one render.
    EXPECT_EQ(
        kivtest::renderOnce("<kiv><read file=\"" + missing + "\" name=\"f\"/>[$[f]]</kiv>", global),
        "[]");
    EXPECT_EQ(global.variables.count(vantor::MString("f")), 1u);

    std::vector<std::string> warnings;
    for (const std::string& line : capture.lines)
        if (line.find("[WARN]") != std::string::npos)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string message = "Cannot open file " + missing + ".\n";
    EXPECT_EQ(warnings[0].substr(warnings[0].size() - message.size()), message);
}

// The warning lines that rendering body once writes.
std::vector<std::string> warningsOf(const std::string& body) {
    Capture capture;
    vantor::Log{&capture};
    kivtest::renderOnce("<kiv>" + body + "</kiv>");
    vantor::Log{static_cast<vantor::LogListener*>(nullptr)};
    std::vector<std::string> warnings;
    for (const std::string& line : capture.lines)
        if (line.find("[WARN]") != std::string::npos)
            warnings.push_back(line);
    return warnings;
}

TEST_F(ReadTag, WarnsAboutWhatItCannotRead) {
    struct Case {
        std::string file;
        std::string warning; // empty: none
    };
    for (const Case& c : {
             Case{dir + "/missing", "Cannot open file " + dir + "/missing."},
             Case{dir, "Cannot read file " + dir + ": it is a directory."},
             Case{file("data", bytes), ""},
             Case{"/dev/null", ""},
         }) {
        const std::vector<std::string> warnings =
            warningsOf("<read file=\"" + c.file + "\" name=\"f\"/>");
        if (c.warning.empty()) {
            EXPECT_EQ(warnings.size(), 0u) << c.file;
            continue;
        }
        ASSERT_EQ(warnings.size(), 1u) << c.file;
        const std::string ending = c.warning + "\n";
        ASSERT_GE(warnings[0].size(), ending.size()) << c.file;
        EXPECT_EQ(warnings[0].substr(warnings[0].size() - ending.size()), ending) << c.file;
    }
}

// Reads a FIFO that has no writer in a process of its own, which ends with 0 when the read
// found the FIFO's end at once, and by the alarm when the open or the read waits.
[[noreturn]] void readFifoWithoutWriter(const std::string& fifo) {
    alarm(10);
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value("f") = "x";
    render("<kiv><read file=\"" + fifo + "\" name=\"f\"/></kiv>", global);
    _exit(global.value("f").equals("x") ? 0 : 1);
}

using ReadTagDeathTest = ReadTag;

TEST_F(ReadTagDeathTest, FifoWithoutWriterIsAtItsEndAtOnce) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EXIT(readFifoWithoutWriter(fifo), testing::ExitedWithCode(0), "");
}

// Standard input, fed by a writer that pauses before its second part, is read to the
// writer's end as a shell's pipe into the engine is.
TEST_F(ReadTag, PipeIsReadToTheEndOfItsWriter) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int saved = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    close(ends[0]);
    std::thread writer([end = ends[1]] {
        EXPECT_EQ(write(end, "first ", 6), 6);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(write(end, "second", 6), 6);
        close(end);
    });
    // Once only: the render takes what the writer writes.
    const std::string output =
        kivtest::renderOnce("<kiv><read file=\"/dev/stdin\" name=\"f\"/>[$[f]]</kiv>");
    writer.join();
    dup2(saved, STDIN_FILENO);
    close(saved);
    EXPECT_EQ(output, "[first second]");
}

using Clock = std::chrono::steady_clock;

// A pipe whose writer, a child process, writes nothing for three seconds is read until the
// deadline, which raises at the given place; the file is closed. (A read that missed the
// deadline would end with the writer, too late.)
TEST_F(ReadTag, DeadlineEndsAReadThatWaits) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(ends[0]);
        sleep(3);
        _exit(0);
    }
    close(ends[1]);
    vantor::MString path("/dev/fd/" + std::to_string(ends[0]));
    vantor::MString content;
    const char* where = "<read/>";
    const std::set<std::string> before = openDescriptors();
    const Clock::time_point start = Clock::now();
    std::string error;
    try {
        kiv::readFile(path, content, 0, kiv::monotonicNanoseconds() + 200'000'000, where);
    } catch (const vantor::Exception& e) {
        error = e.text;
        EXPECT_EQ(e.where, where);
    }
    EXPECT_EQ(error, "Time limit exceeded.");
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(1500));
    EXPECT_EQ(openDescriptors(), before);
    close(ends[0]);
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
}

// A deadline that the read does not reach changes nothing of what it gives.
TEST_F(ReadTag, ReadThatEndsInTimeIsUnchanged) {
    vantor::MString path(file("data", bytes));
    vantor::MString content("x");
    kiv::readFile(path, content, 0, kiv::monotonicNanoseconds() + 10'000'000'000, "<read/>");
    EXPECT_EQ(content.str(), "x" + bytes);
}

TEST_F(ReadTag, ClosesTheFile) {
    const std::string path = file("data", bytes);
    const std::set<std::string> before = openDescriptors();
    render("<kiv><read file=\"" + path + "\" name=\"f\"/><read file=\"" + dir +
           "\" name=\"g\"/></kiv>");
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(ReadTag, Errors) {
    struct Case {
        std::string body;
        std::string error;
    };
    for (const Case& c : {
             Case{"<read/>", "file keyword must be specified."},
             Case{"<read name=\"f\">x</read>", "file keyword must be specified."},
             Case{"<read file=\"x\"/>", "name keyword must be specified."},
             Case{"<read file=\"x\">y</read>", "name keyword must be specified."},
             Case{"<read file=\"x\" name=\"f\">y</read>", "read tag does not have a container."},
             Case{"<read file=\"x\" name=\"f\"></read>", "read tag does not have a container."},
         })
        EXPECT_EQ(renderError("<kiv>" + c.body + "</kiv>"), c.error) << c.body;
}

} // namespace
