// The kiv command, run as a program in a scratch folder: options, exit statuses, fault
// locations, the output file and the examples.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Arguments = std::vector<std::string>;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

unsigned permissions(const fs::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

std::string octal(unsigned number) {
    std::ostringstream text;
    text << std::oct << number;
    return text.str();
}

// Every entry under folder, links not followed: a link's target, a file's mode and text.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        std::string& description = entries[entry.path().lexically_relative(folder).string()];
        if (entry.is_symlink())
            description = "-> " + fs::read_symlink(entry.path()).string();
        else if (entry.is_regular_file())
            description = octal(permissions(entry.path())) + " " + readText(entry.path());
    }
    return entries;
}

// Each test gets a folder of its own: kiv runs in work/, its standard streams live beside.
class kiv : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/kiv_test.XXXXXX";
        folder = mkdtemp(name);
        work = folder / "work";
        fs::create_directory(work);
    }
    void TearDown() override { fs::remove_all(folder); }

    // Runs shell commands in the work folder.
    void shell(const std::string& commands) {
        ASSERT_EQ(std::system(("cd " + quoted(work) + " && " + commands).c_str()), 0) << commands;
    }

    // Runs kiv with arguments in the work folder, input on standard input, after the shell
    // commands setup; standard output goes to outputTo.
    Outcome runKiv(const Arguments& arguments, const std::string& input = "",
                   const std::string& setup = "", const std::string& outputTo = "") {
        writeText(folder / "stdin", input);
        std::string command =
            "cd " + quoted(work) + " || exit 99\n" + setup + "\nexec " + quoted(KIV_PROGRAM_PATH);
        for (const std::string& argument : arguments)
            command += " " + quoted(argument);
        const fs::path out = outputTo.empty() ? folder / "stdout" : fs::path(outputTo);
        command += " <" + quoted(folder / "stdin") + " >" + quoted(out) + " 2>" +
                   quoted(folder / "stderr");
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(folder / "stdout"),
                readText(folder / "stderr")};
    }

    fs::path folder;
    fs::path work;
};

TEST_F(kiv, RendersStandardInputOrAFile) {
    writeText(work / "doc.kiv", "from <kiv>a #[k]</kiv> file\n");
    writeText(work / "--safe", "a file named like an option");
    struct Case {
        Arguments arguments;
        std::string input;
        std::string out;
    };
    const std::string binary("a\0b\xff\r\n$[x]\0", 11);
    for (const Case& c : {
             Case{{}, "a$[x]b<kiv k=\"v\">#[k]</kiv> after", "abv after"},
             Case{{"-"}, "<kiv>x</kiv>\nstray </kiv> text", "x\nstray </kiv> text"},
             Case{{"doc.kiv"}, "not read", "from a  file\n"},
             Case{{"--", "--safe"}, "", "a file named like an option"},
             Case{{}, binary, std::string("a\0b\xff\r\n\0", 7)},
         }) {
        const Outcome run = runKiv(c.arguments, c.input);
        EXPECT_EQ(run.status, 0) << c.input;
        EXPECT_EQ(run.out, c.out) << c.input;
        EXPECT_EQ(run.err, "") << c.input;
    }
}

TEST_F(kiv, SettingsApplyInCommandLineOrder) {
    writeText(work / "vars", "# the defaults\n\nx=from file\r\ny=a=b\n \t\nz=\n#x=commented");
    struct Case {
        Arguments arguments;
        std::string out;
    };
    for (const Case& c : {
             Case{{"--vars", "vars"}, "[from file][a=b][]"},
             Case{{"-D", "x=early", "--vars", "vars"}, "[from file][a=b][]"},
             Case{{"--vars", "vars", "-D", "x=late", "-D", "z=1"}, "[late][a=b][1]"},
             Case{{"-D", "x=1", "-D", "x=2", "-D", "y==", "-D", "z=$[x]"}, "[2][=][$[x]]"},
         }) {
        const Outcome run = runKiv(c.arguments, "[$[x]][$[y]][$[z]]");
        EXPECT_EQ(run.status, 0) << c.out;
        EXPECT_EQ(run.out, c.out);
    }
}

TEST_F(kiv, UsageAndFileErrorsAreStatusTwoWithOneLine) {
    writeText(work / "bad", "x=1\n# fine\nno equals sign\n");
    struct Case {
        Arguments arguments;
        std::string err;
    };
    for (const Case& c : {
             Case{{"-x"}, "kiv: unknown option -x (see kiv --help)\n"},
             Case{{"--vars"}, "kiv: option --vars needs an argument\n"},
             Case{{"-D", "x"}, "kiv: -D x: expected NAME=VALUE\n"},
             Case{{"a.kiv", "b.kiv"}, "kiv: unexpected argument b.kiv (one FILE at most)\n"},
             Case{{"--vars", "bad"}, "kiv: bad:3: expected NAME=VALUE\n"},
             Case{{"--vars", "none"}, "kiv: cannot read none: No such file or directory\n"},
             Case{{"none.kiv"}, "kiv: cannot read none.kiv: No such file or directory\n"},
             Case{{"."}, "kiv: cannot read .: Is a directory\n"},
         }) {
        const Outcome run = runKiv(c.arguments, "input");
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(kiv, HelpFitsOneScreenAndNamesEveryOption) {
    for (const char* option : {"-h", "--help"}) {
        const Outcome run = runKiv({"-D", "x", option});
        EXPECT_EQ(run.status, 2) << "a usage error comes first";
        const Outcome help = runKiv({option});
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.out.rfind("Usage: kiv [OPTIONS] [FILE]\n", 0), 0u);
        std::istringstream lines(help.out);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_LE(line.size(), 79u) << line;
        EXPECT_LE(count, 24);
        for (const char* name : {"-D NAME=VALUE", "--vars FILE", "-o FILE", "--safe", "--trace",
                                 "--log", "--dump", "-h, --help", "--version"})
            EXPECT_NE(help.out.find(name), std::string::npos) << name;
    }
    const Outcome version = runKiv({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "kiv " KIV_VERSION "\n");
}

TEST_F(kiv, FaultIsStatusOneAtItsLineAndColumn) {
    writeText(work / "doc.kiv", "a\n<kiv>\n    <comment/>\n</kiv>\n");
    struct Case {
        Arguments arguments;
        std::string input;
        std::string err;
    };
    for (const Case& c : {
             Case{{"doc.kiv"}, "", "doc.kiv:3:5: error: comment must have a container.\n"},
             Case{{},
                  "a\n<kiv>\n    <comment/>\n</kiv>\n",
                  "<stdin>:3:5: error: comment must have a container.\n"},
             Case{{}, "<comment/>", "<stdin>:1:1: error: comment must have a container.\n"},
             Case{
                 {}, "ab $[x y]", "<stdin>:1:4: error: Global variable name has a syntax error.\n"},
             Case{{},
                  "\n\n\xc3\xa9 #[a b]",
                  "<stdin>:3:4: error: Local variable name has a syntax error.\n"},
             Case{{},
                  "x\r\n<set name=\"y\" value=\"1\">z</set>",
                  "<stdin>:2:1: error: set tag cannot have both value and a container.\n"},
         }) {
        const Outcome run = runKiv(c.arguments, c.input);
        EXPECT_EQ(run.status, 1) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

TEST_F(kiv, TraceLogAndDumpWriteToStandardError) {
    const std::string loop = "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\">#[i]</for>";
    const Outcome quiet = runKiv({}, loop);
    EXPECT_EQ(quiet.out, "12");
    EXPECT_EQ(quiet.err, "");

    const Outcome trace = runKiv({"--trace"}, loop);
    EXPECT_EQ(trace.out, "12");
    EXPECT_EQ(trace.err, "start: 1; end: 2; step: 1\n");

    const Outcome log = runKiv({"--log"}, loop);
    EXPECT_EQ(log.out, "12");
    EXPECT_NE(log.err.find("[DEBUG1]: Processing tag: for\n"), std::string::npos) << log.err;

    const Outcome dump = runKiv({"--dump", "-D", "a=1"}, "<set name=\"b\" value=\"2\"/>x");
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, "x");
    EXPECT_EQ(dump.err, "a=[1]\nb=[2]\n");

    const Outcome failed = runKiv({"--dump"}, "<set name=\"b\" value=\"2\"/><comment/>");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "<stdin>:1:26: error: comment must have a container.\nb=[2]\n");
}

TEST_F(kiv, SafeDisablesCallAndRead) {
    writeText(work / "file.txt", "file text");
    struct Case {
        std::string input;
        std::string out;
        std::string safeFault;
    };
    for (const Case& c : {
             Case{"<call pgm=\"/bin/echo\" arg1=\"hi\"/>", "hi\n", "call tag is disabled."},
             Case{"<read file=\"file.txt\" name=\"f\"/>$[f]", "file text", "read tag is disabled."},
         }) {
        EXPECT_EQ(runKiv({}, c.input).out, c.out);
        const Outcome safe = runKiv({"--safe"}, c.input);
        EXPECT_EQ(safe.status, 1);
        EXPECT_EQ(safe.out, "");
        EXPECT_EQ(safe.err, "<stdin>:1:1: error: " + c.safeFault + "\n");
    }
}

TEST_F(kiv, OutputFileIsReplacedOnlyWhenRenderingSucceeds) {
    const Outcome created = runKiv({"-o", "new.txt", "-D", "x=1"}, "new $[x]", "umask 027");
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(snapshot(work), (std::map<std::string, std::string>{{"new.txt", "640 new 1"}}));

    shell("printf old > old.txt && chmod 0604 old.txt");
    const Outcome replaced = runKiv({"-o", "old.txt"}, "replaced");
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(readText(work / "old.txt"), "replaced");
    EXPECT_EQ(permissions(work / "old.txt"), 0604u);

    const auto before = snapshot(work);
    const Outcome failed = runKiv({"-o", "old.txt"}, "partial text <comment/>");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(snapshot(work), before);
}

TEST_F(kiv, OutputFileIsWrittenThroughLinks) {
    shell("mkdir sub && printf old > sub/target.txt && chmod 0640 sub/target.txt && "
          "ln -s target.txt sub/middle && ln -s sub/middle link && ln -s missing.txt dangling");
    EXPECT_EQ(runKiv({"-o", "link"}, "through").status, 0);
    EXPECT_EQ(runKiv({"-o", "dangling"}, "created", "umask 022").status, 0);
    EXPECT_EQ(snapshot(work), (std::map<std::string, std::string>{
                                  {"dangling", "-> missing.txt"},
                                  {"link", "-> sub/middle"},
                                  {"missing.txt", "644 created"},
                                  {"sub", ""},
                                  {"sub/middle", "-> target.txt"},
                                  {"sub/target.txt", "640 through"},
                              }));
}

TEST_F(kiv, OutputThatCannotBeWrittenIsStatusTwoAndChangesNothing) {
    // The file size limit lets the message through but not the output.
    shell("printf old > old.txt && ln -s loop1 loop2 && ln -s loop2 loop1 && mkdir folder");
    const auto before = snapshot(work);
    struct Case {
        std::string path;
        std::string setup;
        std::string err;
    };
    for (const Case& c : {
             Case{"none/out.txt", "", "cannot write none/out.txt: No such file or directory"},
             Case{"old.txt", "trap '' XFSZ; ulimit -f 1", "cannot write old.txt: File too large"},
             Case{"loop1", "", "cannot write loop1: Too many levels of symbolic links"},
             Case{"folder", "", "cannot write folder: not a regular file"},
         }) {
        const Outcome run = runKiv({"-o", c.path}, std::string(8192, 'x'), c.setup);
        EXPECT_EQ(run.status, 2) << c.path;
        EXPECT_EQ(run.err, "kiv: " + c.err + "\n");
        EXPECT_EQ(snapshot(work), before) << c.path;
    }
    const Outcome full = runKiv({}, "text", "", "/dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "kiv: cannot write standard output: No space left on device\n");
}

TEST_F(kiv, ExamplesRenderToTheirExpectedFiles) {
    struct Case {
        std::string name;
        Arguments arguments;
    };
    for (const Case& c : {
             Case{"page", {}},
             Case{"report", {}},
             Case{"server", {"-D", "host=example.org", "-D", "port=8080", "-D", "workers=16"}},
         }) {
        const fs::path example = fs::path(KIV_SOURCE_DIR) / "examples" / c.name;
        Arguments arguments = c.arguments;
        arguments.push_back(example.string() + ".kiv");
        const Outcome run = runKiv(arguments);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(run.err, "") << c.name;
        EXPECT_EQ(run.out, readText(example.string() + ".out")) << c.name;
    }
}

} // namespace
