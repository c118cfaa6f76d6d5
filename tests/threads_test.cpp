// Several threads rendering at once, each with a store of its own, with calls, reads,
// warnings and faults, while the main thread registers and removes log sinks. Built with
// ThreadSanitizer (KIV_SANITIZE=thread) this shows the engine and the log race-free.
#include "../Vantor/Exception"
#include "../Vantor/File"
#include "../Vantor/Log"
#include "../engine/Data"
#include "../engine/Global"
#include "../engine/Render"
#include "threads.h"
#include "untrusted.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Notes every line it receives and whether each has the log's shape; called under the
// log's delivery lock, so it needs no lock of its own.
struct ShapeChecker : vantor::LogListener {
    void receiveLine(std::string line) override {
        static const std::regex shape(
            R"([1-9][0-9]*\.[0-9]{9} \[[1-9][0-9]*\]\[[A-Z0-9]+\] *:[^\n]*\n)");
        ++lines;
        if (!std::regex_match(line, shape))
            malformed.push_back(line);
        if (line.find("[WARN]") != std::string::npos)
            ++warnings;
        else
            ++others;
    }
    int lines = 0;
    int warnings = 0;
    int others = 0;
    std::vector<std::string> malformed;
};

struct Case {
    std::string document;
    std::string output; // what rendering gives, or the text of its fault
};

// Renders each case in turn (every way, see render.h) with a store of its own; whether every
// case gives what it should.
bool rendersAll(const std::vector<Case>& cases, int thread) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value("t") = vantor::ZString(std::to_string(thread).c_str());
    bool right = true;
    for (const Case& c : cases) {
        std::string result;
        try {
            result = kivtest::renderDocument(c.document, global);
        } catch (const vantor::Exception& e) {
            result = e.text;
        }
        right = right && result == c.output;
    }
    return right;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/threads_test.XXXXXX";
        folder = mkdtemp(name);
        std::ofstream(folder / "text.txt") << "read text";
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path folder;
};

// The documents that one thread renders: every kind of element, a warning and two faults.
std::vector<Case> casesFor(int thread, const fs::path& folder) {
    const std::string t = std::to_string(thread);
    return {
        {"<kiv k=\"v\">#[k]:<for name=\"i\" start=\"1\" end=\"5\" step=\"1\">#[i],</for></kiv>",
         "v:1,2,3,4,5,"},
        {"<if value1=\"$[t]\" value2=\"" + t + "\" type=\"eq\">same<else>different</if>", "same"},
        {"<set name=\"a\" value=\"$[t]\"/><set name=\"a\">[$[a]]</set>$[a]", "[" + t + "]"},
        {"<read file=\"" + (folder / "text.txt").string() + "\" name=\"f\"/>$[f]", "read text"},
        {"<read file=\"" + (folder / "none").string() + "\" name=\"g\"/>[$[g]]", "[]"},
        {"<call pgm=\"/bin/echo\" arg1=\"x\"/>", "x\n"},
        {"a<comment/>", "comment must have a container."},
        {"<kiv>$[x y]</kiv>", "Global variable name has a syntax error."},
    };
}

TEST_F(Threads, RenderWhileSinksComeAndGo) {
    constexpr int threads = 4;
    constexpr int rounds = 40;
    std::vector<std::vector<Case>> cases;
    for (int t = 0; t < threads; ++t)
        cases.push_back(casesFor(t, folder));

    ShapeChecker everything;
    ShapeChecker warningsOnly;
    vantor::File devNull(vantor::ZString("/dev/null"), O_WRONLY, 0);
    const std::vector<int> failed = kivtest::failedRounds(
        threads, rounds, [&](int t, int) { return rendersAll(cases[t], t); },
        [&](int turn) {
            if (turn % 2 == 0)
                vantor::Log{&everything};
            else
                vantor::Log(&warningsOnly, vantor::LOG_WARN);
            vantor::Log(&devNull, turn % 3 == 0 ? vantor::LOG_ALL : vantor::LOG_EXCEPT);
            usleep(200);
            vantor::Log{static_cast<vantor::LogListener*>(nullptr)};
            vantor::Log{static_cast<vantor::File*>(nullptr)};
            usleep(100);
        });

    EXPECT_EQ(failed, std::vector<int>(threads, 0));
    EXPECT_EQ(everything.malformed, std::vector<std::string>{});
    EXPECT_EQ(warningsOnly.malformed, std::vector<std::string>{});
    EXPECT_EQ(warningsOnly.others, 0);
    EXPECT_GT(everything.lines + warningsOnly.lines, 0);
}

} // namespace

// One loaded tree read by eight threads at once, each with a store of its own: paths, a
// foreach with where and sort, json.
TEST_F(Threads, OneDataTreeServesManyStores) {
    std::string json = R"({"rows": [)";
    for (int row = 0; row < 200; ++row)
        json += (row ? "," : "") + std::string(R"({"n": )") + std::to_string(row % 17) + "}";
    json += "]}";
    const std::shared_ptr<const kiv::Data> data = kiv::Data::fromJson(json);
    const std::string document = "<foreach name=\"r\" in=\"rows\" where=\"#[r.n] > t\" "
                                 "sort=\"#[r.n]\" limit=\"3\">#[r.n]</foreach>|$[rows.5:json]";
    const std::vector<int> failed = kivtest::failedRounds(8, 20, [&](int thread, int) {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.data = data;
        global.value("t") = vantor::ZString(std::to_string(thread).c_str());
        const std::string expected = std::to_string(thread + 1) + std::to_string(thread + 1) +
                                     std::to_string(thread + 1) + R"(|{"n":5})";
        return kivtest::renderDocument(document, global) == expected;
    });
    EXPECT_EQ(failed, std::vector<int>(8, 0));
}
