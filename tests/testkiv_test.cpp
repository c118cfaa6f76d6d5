// The testkiv driver, run as a program in a scratch folder that holds a file "compile".
#include "../testkiv/documents.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The status is the raw value from pclose, not an exit code. 0 means that the shell ended normally
// with exit code 0, and -1 stands until pclose has replaced it.
struct ProgramRun {
    std::string output;
    int status;
};

// The macro must be a string literal, since it is joined to its neighbours at compile time. With
// && the program does not start when cd fails, and the status is then nonzero. Single quotes let
// both paths hold spaces. Only standard output is captured.
ProgramRun runTestkiv(const std::filesystem::path& folder) {
    std::string command = "cd '" + folder.string() + "' && '" KIV_TESTKIV_PATH "'";
    FILE* pipe = popen(command.c_str(), "r");
    ProgramRun run{"", -1};
    char block[4096];
    size_t count;
    // Reads until the program closes its output, so that it is never blocked on a full pipe or cut
    // off by an early pclose.
    while ((count = fread(block, 1, sizeof block, pipe)) > 0)
        run.output.append(block, count);
    run.status = pclose(pipe);
    return run;
}

// A final newline adds no empty entry, but an empty line within the text does: "a\n\n" gives "a"
// and "".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

class Testkiv : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep the folders of tests that run at the same time
        // apart.
        folder = std::filesystem::temp_directory_path() /
                 ("testkiv-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        // The temporary stream is destroyed at the end of the statement, so the file is complete
        // and closed before the program reads it.
        std::ofstream(folder / "compile") << "compiled text\n";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

// Lines are found by fixed index up to the listing, whose length varies. Entries 1 to 31 hold the
// sample, 32 the closing marker, 33 the empty line, and 34 to 46 the 13 lines of expectedHead, so
// the listing starts at 47.
TEST_F(Testkiv, PrintsTheSampleThenTheDiagnosticsThenTheResult) {
    ProgramRun run = runTestkiv(folder);
    ASSERT_EQ(run.status, 0);
    std::vector<std::string> out = lines(run.output);

    // The sample between the marker lines, 31 lines, then one empty line.
    ASSERT_GT(out.size(), 40u);
    EXPECT_EQ(out[0], "---------");
    EXPECT_EQ(out[1], "<kiv name=\"localname\" filterblanklines=\"true\">");
    EXPECT_EQ(out[31], "</kiv>");
    EXPECT_EQ(out[32], "----------");
    EXPECT_EQ(out[33], "");

    // The tags' own lines, in document order; the mysql element's if does not hold.
    std::vector<std::string> expectedHead = {
        "Expression construction:true",
        "start: 1; end: 5; step: 1",
        "status: 0",
        ">>-------",
        " <html>",
        " >>>this is the value store in #[name].<<<",
        " >>>this is the value store in thename.<<<",
        " local: >>>localname<<<",
        "  -->1<--",
        "  -->2<--",
        "  -->3<--",
        "  -->4<--",
        "  -->5<--",
    };
    for (size_t i = 0; i < expectedHead.size(); ++i)
        EXPECT_EQ(out[34 + i], expectedHead[i]) << "line " << 34 + i;

    // The listing of the folder, its first line after the blank before the reference.
    size_t at = 34 + expectedHead.size();
    EXPECT_TRUE(std::regex_match(out[at], std::regex(" total [0-9]+"))) << out[at];
    size_t listingEnd = at + 1;
    // The listing has no fixed length, so its end is found by the line that the file's content
    // gives.
    while (listingEnd < out.size() && out[listingEnd] != " compiled text")
        ++listingEnd;
    ASSERT_LT(listingEnd, out.size()) << "the file read into $[file] is missing";
    std::string listing;
    for (size_t i = at; i < listingEnd; ++i)
        listing += out[i] + "\n";
    // The space before and the newline after make sure that a whole name at the end of a line
    // matches, not part of a longer one.
    EXPECT_NE(listing.find(" compile\n"), std::string::npos) << listing;

    std::vector<std::string> expectedTail = {" compiled text", " </html>", "", "<<------"};
    // Comparing the exact size shows that nothing follows the last marker, and as an ASSERT it
    // keeps the loop below within bounds.
    ASSERT_EQ(out.size(), listingEnd + expectedTail.size());
    for (size_t i = 0; i < expectedTail.size(); ++i)
        EXPECT_EQ(out[listingEnd + i], expectedTail[i]);
}

TEST(TestkivDocuments, HoldBothDocumentsAsListed) {
    std::string sample = testkiv::sample;
    EXPECT_EQ(sample.size(), 847u);
    // These 31 lines are the ones that the test above expects at entries 1 to 31 of the output.
    EXPECT_EQ(std::count(sample.begin(), sample.end(), '\n'), 31);
    EXPECT_EQ(sample.substr(sample.size() - 7), "</kiv>\n");
    EXPECT_EQ(std::string(testkiv::ifElse),
              "<kiv>\n <if expr=\"false\">\n  XXX\n <else>\n  YYY\n </if>\n</kiv>\n");
}

} // namespace
