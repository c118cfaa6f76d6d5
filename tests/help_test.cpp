// The kiv command's documentation held against its --help: the man page lists the same options
// with the same arguments, and the bash completion offers them, with file names where an
// option takes a FILE.
#include "roff.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using kivtest::roffText;

namespace {

using Lines = std::vector<std::string>;

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// The standard output of a shell command, which must succeed.
std::string commandOutput(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char block[4096];
    for (size_t count; (count = fread(block, 1, sizeof block, pipe)) > 0;)
        output.append(block, count);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return output;
}

Lines linesOf(const std::string& text) {
    Lines lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "-h, --help" names one option twice: each alternative is an entry "NAME[ ARGUMENT]".
void addAlternatives(std::string names, Lines& options) {
    for (size_t comma; (comma = names.find(", ")) != std::string::npos; names.erase(0, comma + 2))
        options.push_back(names.substr(0, comma));
    options.push_back(names);
}

// The options of "kiv --help": lines "  NAMES  description", NAMES ending at two blanks.
Lines helpOptions() {
    Lines options;
    for (const std::string& line : linesOf(commandOutput(quoted(KIV_PROGRAM_PATH) + " --help")))
        if (line.starts_with("  -"))
            addAlternatives(line.substr(2, line.find("  ", 2) - 2), options);
    return options;
}

// The options of the man page: the tag lines (after .TP) of its OPTIONS section.
Lines manPageOptions() {
    std::ifstream page(KIV_SOURCE_DIR "/tools/kiv.1");
    EXPECT_TRUE(page) << "tools/kiv.1";
    Lines options;
    bool inOptions = false;
    bool tagNext = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH "))
            inOptions = line == ".SH OPTIONS";
        else if (inOptions && tagNext)
            addAlternatives(roffText(line), options);
        tagNext = inOptions && line == ".TP";
    }
    return options;
}

TEST(Help, ManPageListsTheOptionsOfHelpWithTheirArguments) {
    const Lines help = helpOptions();
    ASSERT_NE(std::find(help.begin(), help.end(), "--help"), help.end());
    ASSERT_NE(std::find(help.begin(), help.end(), "--version"), help.end());
    EXPECT_EQ(manPageOptions(), help);
}

TEST(Help, RoffTextOfOptionTags) {
    struct Case {
        const char* line;
        const char* text;
    } cases[] = {
        {R"(.B \-\-safe)", "--safe"},
        {R"(.BI \-\-vars " FILE")", "--vars FILE"},
        {R"(.BI \-D " NAME" = VALUE)", "-D NAME=VALUE"},
        {R"(.BR \-h ", " \-\-help)", "-h, --help"},
        {R"(.B \-o \fIFILE\fR)", "-o FILE"},
        {R"(\fB\-\-max\-time\fP\ \fIMS\fR)", "--max-time MS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(roffText(c.line), c.text) << c.line;
}

// Completion runs in a folder that holds one file, page.kiv.
class Completion : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/help_test.XXXXXX";
        folder = mkdtemp(name);
        std::ofstream(folder / "page.kiv") << "x\n";
    }
    void TearDown() override { fs::remove_all(folder); }

    // What bash offers for the word current after the word previous, through the function
    // that the completion file registers for kiv.
    Lines complete(const std::string& current, const std::string& previous) {
        const std::string script = R"(source "$1" || exit 1
registration=$(complete -p kiv) || exit 1
function=${registration#*-F }
"${function%% *}" "$2" "$3" "$4"
printf '%s\n' "${COMPREPLY[@]}")";
        Lines offered = linesOf(commandOutput(
            "cd " + quoted(folder) + " && bash -c " + quoted(script) + " bash " +
            quoted(KIV_SOURCE_DIR "/tools/kiv-completion.bash") + " " + quoted(KIV_PROGRAM_PATH) +
            " " + quoted(current) + " " + quoted(previous)));
        std::erase(offered, "");
        std::sort(offered.begin(), offered.end());
        return offered;
    }

    fs::path folder;
};

TEST_F(Completion, OffersEveryOptionOfHelp) {
    Lines names;
    for (const std::string& option : helpOptions())
        names.push_back(option.substr(0, option.find(' ')));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(complete("-", KIV_PROGRAM_PATH), names);
    EXPECT_EQ(complete("--max-n", KIV_PROGRAM_PATH), Lines{"--max-nesting"});
}

TEST_F(Completion, OffersFileNamesOnlyAfterTheOptionsThatTakeAFile) {
    for (const std::string& option : helpOptions()) {
        const size_t blank = option.find(' ');
        if (blank == std::string::npos)
            continue;
        const Lines offered = complete("", option.substr(0, blank));
        if (option.substr(blank + 1) == "FILE")
            EXPECT_EQ(offered, Lines{"page.kiv"}) << option;
        else if (option.substr(blank + 1) == "DIR")
            EXPECT_EQ(offered, Lines{}) << option; // the folder holds no folder
        else
            EXPECT_EQ(std::count(offered.begin(), offered.end(), "page.kiv"), 0) << option;
    }
}

TEST_F(Completion, OffersFolderNamesOnlyAfterTheOptionsThatTakeADir) {
    fs::create_directory(folder / "parts");
    for (const std::string& option : helpOptions()) {
        const size_t blank = option.find(' ');
        if (blank != std::string::npos && option.substr(blank + 1) == "DIR") {
            EXPECT_EQ(complete("", option.substr(0, blank)), Lines{"parts"}) << option;
        }
    }
    EXPECT_EQ(complete("", "--include-root"), Lines{"parts"});
}

TEST_F(Completion, OffersFileNamesForTheTemplate) {
    for (const char* previous : {KIV_PROGRAM_PATH, "--quiet", "a=b", "--"})
        EXPECT_EQ(complete("pa", previous), Lines{"page.kiv"}) << previous;
}

} // namespace
