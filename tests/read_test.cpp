// The read tag: a file's bytes into a global variable.
#include "render.h"

#include "../Vantor/Log"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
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
    EXPECT_EQ(render("<kiv><read file=\"" + missing + "\" name=\"f\"/>[$[f]]</kiv>", global), "[]");
    EXPECT_EQ(global.variables.count(vantor::MString("f")), 1u);

    std::vector<std::string> warnings;
    for (const std::string& line : capture.lines)
        if (line.find("[WARN]") != std::string::npos)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 1u);
    const std::string message = "Cannot open file " + missing + ".\n";
    EXPECT_EQ(warnings[0].substr(warnings[0].size() - message.size()), message);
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
