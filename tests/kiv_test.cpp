// The kiv command, run as a program in a scratch folder: options, exit statuses, fault
// locations, the output file and the examples.
#include "nested.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Arguments = std::vector<std::string>;

// What one run of kiv left behind. status is the exit status, or -1 when the process did not exit
// by itself, for example when a signal ended it, so a crash cannot pass for one of the statuses 0,
// 1 or 2 that the tests expect.
struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// Binary mode keeps carriage returns and NUL bytes as they are. A file that cannot be opened reads
// as an empty string, so a caller that needs to tell a missing file from an empty one must check
// for it separately.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so the text is flushed and the file closed at the end of the
// statement, before any child process can read it. An existing file is cut to the new text.
void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Makes one shell word of a text. Inside single quotes the shell takes everything literally but
// the single quote itself, which is written by closing the quotes, adding an escaped quote and
// opening them again: O'Brien becomes 'O'\''Brien'. An empty text becomes '' and so still reaches
// the program as an argument, which the tests of empty option values need. A NUL byte cannot be
// carried, since the command is handed over as a C string.
std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

// stat follows links, so a link reports the mode of its target. The struct starts zeroed, so a
// path that cannot be examined gives 0. The mask drops the file type bits and keeps the
// permission, set-id and sticky bits.
unsigned permissions(const fs::path& path) {
    struct stat status {};
    stat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Writes no leading zero: 0640 becomes "640", the form that the expected snapshots use.
std::string octal(unsigned number) {
    std::ostringstream text;
    text << std::oct << number;
    return text.str();
}

// Every entry under folder, links not followed: a link's target, a file's mode and text.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // The map is sorted by path, so two snapshots compare equal whatever order the directory
    // iteration takes.
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        // Indexing creates the entry at once, so a directory or a fifo, which neither branch below
        // describes, still appears with an empty description. That is how a leftover or a vanished
        // folder shows up in a comparison.
        std::string& description = entries[entry.path().lexically_relative(folder).string()];
        // Links must be tested first: is_regular_file follows them, so a link to a file would
        // otherwise be recorded as the file itself.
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
    // mkdtemp writes the unique suffix over the X characters in place, which is why the name is a
    // writable array and not a pointer to a literal. The work folder is one level below, so the
    // stdin, stdout and stderr files that runKiv keeps in folder do not show up in a snapshot of
    // work.
    void SetUp() override {
        char name[] = "/tmp/kiv_test.XXXXXX";
        folder = mkdtemp(name);
        work = folder / "work";
        fs::create_directory(work);
    }
    // Removes links themselves and not their targets, so the links to /dev/stdout and the link
    // loops made by some tests do no harm here.
    void TearDown() override { fs::remove_all(folder); }

    // Runs shell commands in the work folder.
    void shell(const std::string& commands) {
        // A failed assertion returns from this helper alone: the test is marked as failed, but its
        // body goes on with the next statement.
        ASSERT_EQ(std::system(("cd " + quoted(work) + " && " + commands).c_str()), 0) << commands;
    }

    // Runs kiv with arguments in the work folder, input on standard input, after the shell
    // commands setup; standard output goes to outputTo.
    Outcome runKiv(const Arguments& arguments, const std::string& input = "",
                   const std::string& setup = "", const std::string& outputTo = "") {
        // Written before the command starts, so setup commands can still change it. One test
        // enlarges ../stdin this way.
        writeText(folder / "stdin", input);
        std::string command = "cd ";
        // The setup stands on a line of its own, so it may end in & or contain || without
        // swallowing the command after it. exec replaces the shell by kiv, so limits, umask and
        // ignored signals set up before it carry over, and the wait status is that of kiv itself
        // and not the shell's account of it. Status 99 marks a work folder that could not be
        // entered.
        command += quoted(work) + " || exit 99\n" + setup + "\nexec " + quoted(KIV_PROGRAM_PATH);
        for (const std::string& argument : arguments) {
            command += ' ';
            command += quoted(argument);
        }
        // With outputTo set, the stdout file in folder is not written, so the out member of the
        // result does not hold this run's output. Such a caller should check status and err.
        const fs::path out = outputTo.empty() ? folder / "stdout" : fs::path(outputTo);
        // The redirections belong to the exec line and are therefore opened after the setup has
        // run: a umask or a changed stdin file is already in effect. The first element spells out
        // the pair type because the type of the list is deduced from it.
        for (const auto& [redirect, path] :
             {std::pair<const char*, fs::path>{" <", folder / "stdin"},
              {" >", out},
              {" 2>", folder / "stderr"}}) {
            command += redirect;
            command += quoted(path);
        }
        // The result is a wait status, not an exit status, and has to be taken apart with the
        // macros below.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(folder / "stdout"),
                readText(folder / "stderr")};
    }

    // The scratch folder of one test, removed with everything in it by TearDown.
    fs::path folder;
    // The current directory of kiv and of the shell commands, so the relative paths in arguments
    // and expected messages are relative to it.
    fs::path work;
};

// An undefined variable or local renders as nothing, which is why "a$[x]b" gives "ab" and "from
// <kiv>a #[k]</kiv> file" keeps two spaces. A lone dash names standard input, and a stray end tag
// outside an element is plain text.
TEST_F(kiv, RendersStandardInputOrAFile) {
    writeText(work / "doc.kiv", "from <kiv>a #[k]</kiv> file\n");
    // Named like a real option, to show that the argument after -- is taken as a file and not as a
    // setting.
    writeText(work / "--safe", "a file named like an option");
    struct Case {
        Arguments arguments;
        std::string input;
        std::string out;
    };
    // The length is given because the text holds NUL bytes, at which a plain literal would end. Of
    // its 11 bytes the four of $[x] render as nothing, which leaves the 7 bytes of the expected
    // output: NUL, 0xff and the carriage return pass through unchanged.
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

// Settings are applied from left to right, and the last one for a name wins, whether it comes from
// -D or from a vars file.
TEST_F(kiv, SettingsApplyInCommandLineOrder) {
    // Covers the line forms in one file: a comment, an empty line, a CRLF line end, a value that
    // itself holds an equals sign, a line of blanks, an empty value, and a last line without a
    // line feed.
    writeText(work / "vars", "# the defaults\n\nx=from file\r\ny=a=b\n \t\nz=\n#x=commented");
    struct Case {
        Arguments arguments;
        std::string out;
    };
    // The last case shows two rules. The argument y== splits at its first equals sign, so the
    // value is "=". And the value $[x] comes out as written: what a variable holds is not read
    // again as template text.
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

// Mistakes in the command line and files that cannot be read end with status 2 and the prefix
// "kiv:", in contrast to faults in a template, which end with status 1 and the prefix of the
// template's name.
TEST_F(kiv, UsageAndFileErrorsAreStatusTwoWithOneLine) {
    // The fault is on the third line. The message must say bad:3, so comment lines count towards
    // the line number though they set nothing.
    writeText(work / "bad", "x=1\n# fine\nno equals sign\n");
    struct Case {
        Arguments arguments;
        std::string err;
    };
    for (const Case& c : {
             Case{{"-x"}, "kiv: unknown option -x (see kiv --help)\n"},
             Case{{"--vars"}, "kiv: option --vars needs an argument\n"},
             Case{{"-D", "x"}, "kiv: -D x: expected NAME=VALUE\n"},
             Case{{"--escape", "xml"}, "kiv: --escape xml: expected html or none\n"},
             Case{{"--escape", "HTML"}, "kiv: --escape HTML: expected html or none\n"},
             Case{{"--escape"}, "kiv: option --escape needs an argument\n"},
             Case{{"a.kiv", "b.kiv"}, "kiv: unexpected argument b.kiv (one FILE at most)\n"},
             Case{{"--vars", "bad"}, "kiv: bad:3: expected NAME=VALUE\n"},
             Case{{"--vars", "none"}, "kiv: cannot read none: No such file or directory\n"},
             Case{{"--vars", "."}, "kiv: cannot read .: Is a directory\n"},
             Case{{"none.kiv"}, "kiv: cannot read none.kiv: No such file or directory\n"},
             Case{{"."}, "kiv: cannot read .: Is a directory\n"},
         }) {
        // The standard input would render without trouble, so the empty output shows that an error
        // in the arguments stops the run before anything is written.
        const Outcome run = runKiv(c.arguments, "input");
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// The screen is taken as 24 lines of at most 79 characters, counted on the real output.
TEST_F(kiv, HelpFitsOneScreenAndNamesEveryOption) {
    for (const char* option : {"-h", "--help"}) {
        // The faulty -D comes before the help option, and the error wins: arguments are judged in
        // order, and asking for help does not excuse an earlier mistake.
        const Outcome run = runKiv({"-D", "x", option});
        EXPECT_EQ(run.status, 2) << "a usage error comes first";
        const Outcome help = runKiv({option});
        EXPECT_EQ(help.status, 0);
        // Searching backwards from position 0 can match at the very start or not at all, so this
        // is a prefix test.
        EXPECT_EQ(help.out.rfind("Usage: kiv [OPTIONS] [FILE]\n", 0), 0u);
        std::istringstream lines(help.out);
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count)
            EXPECT_LE(line.size(), 79u) << line;
        EXPECT_LE(count, 24);
        // Besides the option names the list holds the default limits, so changing a limit without
        // changing the help text fails here. A new option has to be added to this list by hand to
        // be covered.
        for (const char* name : {"-D NAME=VALUE",  "--vars FILE",
                                 "-o FILE",        "--safe",
                                 "--strict",       "--max-output BYTES",
                                 "--max-passes N", "--max-memory BYTES",
                                 "--max-time MS",  "--max-nesting N",
                                 "--quiet",        "--trace",
                                 "--log",          "--dump",
                                 "-h, --help",     "--version",
                                 "--escape MODE",  "--include-root DIR",
                                 "--data FILE",    "--data-format FORMAT",
                                 "1 MiB output",   "1000000 passes",
                                 "256 MiB memory", "10000 ms",
                                 "at most 1 GiB"})
            EXPECT_NE(help.out.find(name), std::string::npos) << name;
    }
    const Outcome version = runKiv({"--version"});
    EXPECT_EQ(version.status, 0);
    // The pieces are joined as adjacent literals, so KIV_VERSION must be defined as a quoted
    // string.
    EXPECT_EQ(version.out, "kiv " KIV_VERSION "\n");
}

// A fault gives status 1 and no output, even for text that stood before it, and one line of the
// form name:line:column. Standard input is shown as <stdin>.
TEST_F(kiv, FaultIsStatusOneAtItsLineAndColumn) {
    writeText(work / "doc.kiv", "a\n<kiv>\n    <comment/>\n</kiv>\n");
    struct Case {
        Arguments arguments;
        std::string input;
        std::string err;
    };
    // Lines and columns count from 1 and point at the start of the tag or reference. Columns count
    // bytes: in the third line of the fifth case the accented letter takes columns 1 and 2 and the
    // space column 3, so the reference is at 4. A CRLF pair ends one line, not two.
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

// Escaping is html for a template named *.html.kiv, none for any other or standard input;
// --escape overrides both, the last one given winning.
TEST_F(kiv, EscapingFollowsTheOptionOrTheFileName) {
    // Holds the same value three times: in an attribute, in text, and with the raw modifier, which
    // leaves it unescaped even when escaping is on.
    const std::string page = "<p title=\"$[t]\">$[t]|$[t:raw]</p>";
    // Near misses of the pattern: only page.html.kiv has a name, then .html, then .kiv. The name
    // html.kiv lacks the dot before html, and page.html lacks the last suffix.
    for (const char* name : {"page.html.kiv", "page.kiv", "page.html", "html.kiv", "page.htm.kiv"})
        writeText(work / name, page);
    // The part after the bar stays raw in both expected texts, so they differ just where automatic
    // escaping applies.
    const std::string escaped = "<p title=\"&lt;&amp;&quot;\">&lt;&amp;&quot;|<&\"</p>";
    const std::string raw = "<p title=\"<&\"\"><&\"|<&\"</p>";
    struct Case {
        Arguments arguments;
        std::string out;
    };
    for (const Case& c : {
             Case{{"page.html.kiv"}, escaped},
             Case{{"page.kiv"}, raw},
             Case{{"page.html"}, raw},
             Case{{"html.kiv"}, raw},
             Case{{"page.htm.kiv"}, raw},
             Case{{}, raw},
             Case{{"--escape", "none", "page.html.kiv"}, raw},
             Case{{"--escape", "html", "page.kiv"}, escaped},
             Case{{"--escape", "html"}, escaped},
             Case{{"--escape", "html", "--escape", "none", "page.html.kiv"}, raw},
         }) {
        Arguments arguments = {"-D", "t=<&\""};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The page goes to standard input as well, so the cases that name no file render the same
        // text as those that do.
        const Outcome run = runKiv(arguments, page);
        EXPECT_EQ(run.status, 0) << c.out;
        EXPECT_EQ(run.out, c.out) << testing::PrintToString(c.arguments);
        EXPECT_EQ(run.err, "");
    }
}

TEST_F(kiv, TraceLogAndDumpWriteToStandardError) {
    // The one loop is rendered plainly, then with each diagnostic option, to show that the options
    // add to standard error and leave the rendered 12 unchanged.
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

    // The dump lists variables as they stand after rendering: a comes from the command line and b
    // from the template.
    const Outcome dump = runKiv({"--dump", "-D", "a=1"}, "<set name=\"b\" value=\"2\"/>x");
    EXPECT_EQ(dump.status, 0);
    EXPECT_EQ(dump.out, "x");
    EXPECT_EQ(dump.err, "a=[1]\nb=[2]\n");

    // The dump is written even when the run fails, after the fault's own line. It shows b because
    // the set element, 25 bytes long, was carried out before the fault at column 26.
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
    // Both templates are first rendered without the option. That proves that the tags work here,
    // so the fault under --safe can come from nothing but the option.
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

// Without an option the root is the folder of the template, or the current directory for standard
// input. --safe turns includes off, unless --include-root names a root, which turns them on again
// for files below it.
TEST_F(kiv, IncludesComeFromBelowTheTemplatesFolderOrTheGivenRoot) {
    // The two files named o.kiv differ in their text, so the output tells which folder the include
    // was resolved against. The text of head.kiv prints the local t, which the include element
    // passes as an attribute.
    shell("mkdir -p site/parts other && printf '[#[t]]' > site/parts/head.kiv && "
          "printf 'other' > other/o.kiv && printf 'cwd' > o.kiv");
    writeText(work / "site/page.kiv", "<include file=\"parts/head.kiv\" t=\"x\"/>");
    const std::string toOther = "<include file=\"o.kiv\"/>";
    struct Case {
        Arguments arguments;
        std::string input;
        std::string out;
        std::string err;
    };
    for (const Case& c : {
             Case{{"site/page.kiv"}, "", "[x]", ""},
             Case{{"--safe", "site/page.kiv"},
                  "",
                  "",
                  "site/page.kiv:1:1: error: include tag is disabled.\n"},
             Case{{"--safe", "--include-root", "site", "site/page.kiv"}, "", "[x]", ""},
             Case{{"--include-root", "site/parts", "site/page.kiv"},
                  "",
                  "",
                  "site/page.kiv:1:1: error: include file parts/head.kiv is outside the "
                  "include root.\n"},
             Case{{}, toOther, "cwd", ""},
             Case{{"--include-root", "other"}, toOther, "other", ""},
             Case{{"--safe"}, toOther, "", "<stdin>:1:1: error: include tag is disabled.\n"},
             Case{{"--safe", "--include-root", "other"}, toOther, "other", ""},
         }) {
        const Outcome run = runKiv(c.arguments, c.input);
        EXPECT_EQ(run.out, c.out) << c.arguments.back();
        EXPECT_EQ(run.err, c.err) << c.arguments.back();
        // The expected status follows from the expected message: an empty one means success, and
        // every message in this table is a template fault.
        EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << c.arguments.back();
    }
}

// A fault is reported where it lies, followed by a note for each include site from the innermost
// outwards.
TEST_F(kiv, FaultInAnIncludedFileNamesEachIncludeSite) {
    shell("mkdir -p site/parts");
    // The nested include names cell.kiv without a folder and is found beside row.kiv, so a name is
    // looked up from the folder of the file that holds the include. Two spaces and an x put the
    // tag at column 4.
    writeText(work / "site/parts/row.kiv", "row\n\n  x<include file=\"cell.kiv\"/>");
    // The reference is at column 9: two spaces, one tab, the word of four letters and a space come
    // before it. The tab counts as a single column.
    writeText(work / "site/parts/cell.kiv", "cell\ncell\n  \tcell $[bad");
    writeText(work / "site/page.kiv", "page\n<include file=\"parts/row.kiv\"/>");
    const Outcome run = runKiv({"site/page.kiv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "site/parts/cell.kiv:3:9: error: Global variable name has a syntax error.\n"
                       "site/parts/row.kiv:3:4: note: included from here\n"
                       "site/page.kiv:2:1: note: included from here\n");
    // With the template on standard input, only the outermost note changes. The included files
    // keep their names because the root is given as site.
    const Outcome fromInput =
        runKiv({"--include-root", "site"}, "\n <include file=\"parts/row.kiv\"/>");
    EXPECT_EQ(fromInput.err,
              "site/parts/cell.kiv:3:9: error: Global variable name has a syntax error.\n"
              "site/parts/row.kiv:3:4: note: included from here\n"
              "<stdin>:2:2: note: included from here\n");
}

// A fault in a macro is located in the macro's text, then at each render site and each include
// site outward, innermost first.
TEST_F(kiv, FaultInAMacroNamesEachRenderAndIncludeSite) {
    shell("mkdir -p site/parts");
    writeText(work / "site/parts/macros.kiv",
              "<define macro=\"cell\">\n  cell $[bad</define>\n"
              "<define macro=\"row\">row <render macro=\"cell\"/></define>");
    writeText(work / "site/parts/table.kiv", "table\n\t<render macro=\"row\"/>");
    // The macros are defined by one included file and used by another, so a definition outlives
    // the include that brought it in. The first include gets no note, because the second one is
    // what led to the fault.
    writeText(work / "site/page.kiv", "<include file=\"parts/macros.kiv\"/>page\n"
                                      "<include file=\"parts/table.kiv\"/>");
    const Outcome run = runKiv({"site/page.kiv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "site/parts/macros.kiv:2:8: error: Global variable name has a syntax "
                       "error.\n"
                       "site/parts/macros.kiv:3:25: note: rendered from here\n"
                       "site/parts/table.kiv:2:2: note: rendered from here\n"
                       "site/page.kiv:2:1: note: included from here\n");
    // An unknown macro is a fault of the render tag itself, so it is located there and followed by
    // no note.
    const Outcome undefined = runKiv({}, "\n  <render macro=\"none\"/>");
    EXPECT_EQ(undefined.status, 1);
    EXPECT_EQ(undefined.err, "<stdin>:2:3: error: Macro none is not defined.\n");
}

TEST_F(kiv, OutputFileIsReplacedOnlyWhenRenderingSucceeds) {
    // A new file gets its mode from the umask in the usual way: 0666 without the bits of 027 is
    // 0640. The comparison of the whole folder also shows that no temporary file stays behind.
    const Outcome created = runKiv({"-o", "new.txt", "-D", "x=1"}, "new $[x]", "umask 027");
    EXPECT_EQ(created.status, 0);
    EXPECT_EQ(created.out, "");
    EXPECT_EQ(snapshot(work), (std::map<std::string, std::string>{{"new.txt", "640 new 1"}}));

    // The mode 0604 is one that common umasks would not give to a new file, so finding it
    // afterwards shows that replacing the text kept the mode of the old file.
    shell("printf old > old.txt && chmod 0604 old.txt");
    const Outcome replaced = runKiv({"-o", "old.txt"}, "replaced");
    EXPECT_EQ(replaced.status, 0);
    EXPECT_EQ(readText(work / "old.txt"), "replaced");
    EXPECT_EQ(permissions(work / "old.txt"), 0604u);

    const auto before = snapshot(work);
    // The fault comes after text that had already rendered. The old file must keep its text and
    // mode, and nothing else may appear in the folder.
    const Outcome failed = runKiv({"-o", "old.txt"}, "partial text <comment/>");
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(snapshot(work), before);
}

TEST_F(kiv, OutputFileIsWrittenThroughLinks) {
    // A chain of two links, the second one relative to sub and not to the work folder, and a link
    // whose target does not exist. A resolver that took target.txt from the work folder would
    // create a file in the wrong place, which the snapshot would show.
    shell("mkdir sub && printf old > sub/target.txt && chmod 0640 sub/target.txt && "
          "ln -s target.txt sub/middle && ln -s sub/middle link && ln -s missing.txt dangling");
    EXPECT_EQ(runKiv({"-o", "link"}, "through").status, 0);
    EXPECT_EQ(runKiv({"-o", "dangling"}, "created", "umask 022").status, 0);
    // The links must still be links afterwards: the text lands in the file at the end of the
    // chain, with its mode 640 kept, and the dangling link brings its target into being with the
    // mode that the umask leaves.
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
    // By default, passing the file size limit kills a process with a signal. The trap ignores that
    // signal, and since an ignored signal stays ignored across exec, the write in kiv fails with
    // an error that it can report.
    for (const Case& c : {
             Case{"none/out.txt", "", "cannot write none/out.txt: No such file or directory"},
             Case{"old.txt", "trap '' XFSZ; ulimit -f 1", "cannot write old.txt: File too large"},
             Case{"loop1", "", "cannot write loop1: Too many levels of symbolic links"},
             Case{"folder", "", "cannot write folder: not a regular file"},
         }) {
        // 8192 bytes are well above a limit of one block, whether the shell counts blocks of 512
        // or of 1024 bytes. The short error message stays below it.
        const Outcome run = runKiv({"-o", c.path}, std::string(8192, 'x'), c.setup);
        EXPECT_EQ(run.status, 2) << c.path;
        EXPECT_EQ(run.err, "kiv: " + c.err + "\n");
        EXPECT_EQ(snapshot(work), before) << c.path;
    }
    // A write to /dev/full fails with the error of a full disk, so a failure to write standard
    // output must reach the exit status as well.
    const Outcome full = runKiv({}, "text", "", "/dev/full");
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(full.err, "kiv: cannot write standard output: No space left on device\n");
}

TEST_F(kiv, ExamplesRenderToTheirExpectedFiles) {
    struct Case {
        std::string name;
        Arguments arguments;
    };
    // The paths are built by joining literals, so KIV_SOURCE_DIR must be a quoted string. A new
    // example is not found by itself: it has to be entered here with the arguments it needs.
    for (const Case& c : {
             Case{"page", {}},
             Case{"report", {}},
             Case{"invoice", {}},
             Case{"site/index", {"--data", KIV_SOURCE_DIR "/examples/data/reading.yaml"}},
             Case{"site/about", {"--data", KIV_SOURCE_DIR "/examples/data/reading.yaml"}},
             Case{"server", {"-D", "host=example.org", "-D", "port=8080", "-D", "workers=16"}},
             Case{"balancer", {"-D", "hosts=a,b,c"}},
             Case{"guestbook.html",
                  {"-D", "name=O'Brien & Sons", "-D",
                   "message=<script>alert(\"hi\")</script> Great page!"}},
             Case{"upstream", {"--data", KIV_SOURCE_DIR "/examples/data/site.yaml"}},
             Case{"nav.html", {"--data", KIV_SOURCE_DIR "/examples/data/site.yaml"}},
             Case{"sales", {"--data", KIV_SOURCE_DIR "/examples/data/sales.json"}},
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

// The lines of a text, each with its line feed.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t feed = text.find('\n', start);
        // A last line without a line feed is still a line: "a\nb" gives "a\n" and "b". An empty
        // text gives no lines, and joining the result gives back the text.
        const size_t end = feed == std::string::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

// Under --filter-tag-lines each example renders its lines as before, only without the empty
// lines that the line ends of its tag lines wrote: the lines of the filtered output are those
// of the plain one with that many empty lines taken out, and no other line lost or added.
TEST_F(kiv, ExamplesUnderTheTagLineFilterLoseOnlyTheEmptyLinesOfTheirTagLines) {
    struct Case {
        std::string name;
        Arguments arguments;
        size_t tagLineEnds; // the empty lines of the plain output that tag lines wrote
    };
    // The counts belong to the examples as they are written, so a change to the tag lines of an
    // example needs a change here.
    for (const Case& c : {
             Case{"page", {}, 0},
             Case{"report", {}, 0},
             Case{"invoice", {}, 1},
             Case{"site/index", {"--data", KIV_SOURCE_DIR "/examples/data/reading.yaml"}, 2},
             Case{"site/about", {"--data", KIV_SOURCE_DIR "/examples/data/reading.yaml"}, 2},
             Case{"server", {"-D", "host=example.org", "-D", "port=8080", "-D", "workers=16"}, 0},
             Case{"balancer", {"-D", "hosts=a,b,c"}, 5},
             Case{"guestbook.html", {"-D", "name=O'Brien", "-D", "message=<b>hi</b>"}, 1},
         }) {
        const fs::path example = fs::path(KIV_SOURCE_DIR) / "examples" / c.name;
        Arguments arguments = c.arguments;
        arguments.push_back(example.string() + ".kiv");
        const Outcome plain = runKiv(arguments);
        // Put in front, because the template's name must stay the last argument.
        arguments.insert(arguments.begin(), "--filter-tag-lines");
        const Outcome filtered = runKiv(arguments);
        EXPECT_EQ(filtered.status, 0) << c.name;
        EXPECT_EQ(filtered.err, "") << c.name;
        const std::vector<std::string> before = linesOf(plain.out);
        const std::vector<std::string> after = linesOf(filtered.out);
        // next is the first filtered line not yet matched, left the number of empty lines that
        // were dropped.
        size_t next = 0;
        size_t left = 0;
        // Walks both texts in step. With the plain lines "a", "" and "b" and the filtered lines
        // "a" and "b", the first matches, the empty one is counted as dropped, the third matches,
        // and the walk ends with next 2 and left 1. A line with text that finds no match is
        // reported at once.
        for (const std::string& line : before) {
            if (next < after.size() && after[next] == line)
                ++next;
            else if (line == "\n")
                ++left;
            else
                ADD_FAILURE() << c.name << " lost the line " << line;
        }
        // Filtered lines that remain unmatched have no counterpart in the plain output at that
        // place, so they were added or moved.
        EXPECT_EQ(next, after.size()) << c.name << " added lines";
        EXPECT_EQ(left, c.tagLineEnds) << c.name;
    }
}

// A configuration written with each element on a line of its own renders under the filter
// exactly as the example's, which keeps its elements on the lines of its text.
TEST_F(kiv, AConfigurationOfTagLinesRendersAsTheExampleDoes) {
    // Here the tags, including an indented else, stand alone on their lines. Without the filter
    // the line ends after them would appear in the output as empty lines.
    writeText(work / "server.kiv",
              "<comment>A server configuration built from variables given on the command line\n"
              "</comment>\n"
              "# Generated from server.kiv; edit that file instead.\n"
              "[server]\n"
              "host = $[host]\n"
              "port = $[port]\n"
              "workers = $[workers]\n"
              "<if value1=\"$[debug]\" value2=\"yes\" type=\"eq\">\n"
              "log_level = debug\n"
              "  <else>\n"
              "log_level = warning\n"
              "</if>\n"
              "<if value1=\"$[workers]\" value2=\"8\" type=\"gt\">\n"
              "queue = shared\n"
              "</if>\n");
    const fs::path example = fs::path(KIV_SOURCE_DIR) / "examples" / "server.kiv";
    // The two settings take opposite branches in both conditions: with 16 workers and no debug,
    // log_level is warning and the queue line appears, with 4 workers and debug=yes, log_level is
    // debug and the queue line is absent.
    for (const Arguments& settings :
         {Arguments{"-D", "workers=16"}, Arguments{"-D", "workers=4", "-D", "debug=yes"}}) {
        Arguments arguments{"-D", "host=example.org", "-D", "port=8080"};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        // Copied before a file name is added, because the two runs share their settings but render
        // different templates.
        Arguments filtered = arguments;
        filtered.insert(filtered.begin(), "--filter-tag-lines");
        filtered.push_back("server.kiv");
        arguments.push_back(example.string());
        const Outcome run = runKiv(filtered);
        EXPECT_EQ(run.status, 0);
        // Compared with a fresh run of the example and not with its .out file, which covers one
        // set of settings only.
        EXPECT_EQ(run.out, runKiv(arguments).out) << settings.back();
    }
}

TEST_F(kiv, VarsFileLinesKeepTheirValuesAsWritten) {
    struct Case {
        std::string file;
        std::string out;
    };
    // Blanks around a name are dropped, those of a value are kept: "x = 1" sets x to " 1". The
    // carriage return of a line end is not part of the value. A number sign opens a comment only
    // at the start of a line, after blanks if there are some, and a byte order mark is skipped
    // only at the start of the file.
    for (const Case& c : {
             Case{"\xEF\xBB\xBFx=after the mark\n", "[after the mark][][]"},
             Case{"x = 1\n\ty\t=\t2 \r\n", "[ 1][\t2 ][]"},
             Case{"  # x=commented\n\t#\n z==a=b", "[][][=a=b]"},
             Case{"x=#not a comment\ny=\xEF\xBB\xBF", "[#not a comment][\xEF\xBB\xBF][]"},
         }) {
        writeText(work / "vars", c.file);
        const Outcome run = runKiv({"--vars", "vars"}, "[$[x]][$[y]][$[z]]");
        EXPECT_EQ(run.status, 0) << c.file;
        EXPECT_EQ(run.out, c.out) << c.file;
        EXPECT_EQ(run.err, "") << c.file;
    }
}

// A file that cannot be read by the read tag is a warning and not a fault: the status stays 0,
// rendering goes on and the variable is empty.
TEST_F(kiv, WarningsGoToStandardErrorUnlessQuiet) {
    writeText(work / "doc.kiv", "<read file=\"none.txt\" name=\"x\"/>[$[x]]");
    struct Case {
        Arguments arguments;
        std::string err;
    };
    for (const Case& c : {
             Case{{"doc.kiv"}, "doc.kiv: warning: Cannot open file none.txt.\n"},
             Case{{"-"}, "<stdin>: warning: Cannot open file none.txt.\n"},
             Case{{"--quiet", "doc.kiv"}, ""},
         }) {
        // The standard input repeats the text of doc.kiv, so the case with a dash gives the same
        // warning under the name <stdin>.
        const Outcome run = runKiv(c.arguments, "<read file=\"none.txt\" name=\"x\"/>[$[x]]");
        EXPECT_EQ(run.status, 0) << c.err;
        EXPECT_EQ(run.out, "[]") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
    // With --log the warning takes the form of a log line, so the test looks for it among the
    // other lines and does not compare the whole text.
    const Outcome log = runKiv({"--log", "doc.kiv"});
    EXPECT_NE(log.err.find("[WARN]  :Cannot open file none.txt.\n"), std::string::npos) << log.err;
    EXPECT_NE(log.err.find("[DEBUG1]: Processing tag: read\n"), std::string::npos) << log.err;
}

// A file name from the template cannot forge a line of standard error nor write escapes to
// the terminal: its control bytes and bad UTF-8 are quoted.
TEST_F(kiv, WarningsQuoteTheTemplatesText) {
    // The name reaches the tag through a variable, so the test can put bytes in it that would be
    // awkward to write in the template.
    const std::string read = "<read file=\"$[f]\" name=\"r\"/>";
    struct Case {
        std::string name;
        std::string shown;
    };
    // The first name holds a line feed followed by text that looks like a fault of another file.
    // The second holds terminal control sequences and a byte that is not valid UTF-8. Each such
    // byte must appear as a backslash, an x and two hexadecimal digits.
    for (const Case& c : {
             Case{"x\nf6.kiv:1:1: error: forged", "x\\x0Af6.kiv:1:1: error: forged"},
             Case{"\x1b]0;title\x07\x1b[2J\xff", "\\x1B]0;title\\x07\\x1B[2J\\xFF"},
         }) {
        const Outcome run = runKiv({"-D", "f=" + c.name}, read);
        EXPECT_EQ(run.status, 0) << c.shown;
        EXPECT_EQ(run.err, "<stdin>: warning: Cannot open file " + c.shown + ".\n");
        std::istringstream lines(run.err);
        for (std::string line; std::getline(lines, line);)
            EXPECT_FALSE(line.starts_with("f6.kiv")) << line;
        // The log writes the warning by its own form, so the quoting has to be shown for it
        // separately.
        const Outcome log = runKiv({"--log", "-D", "f=" + c.name}, read);
        EXPECT_NE(log.err.find("[WARN]  :Cannot open file " + c.shown + ".\n"), std::string::npos)
            << log.err;
    }
}

// The values are plain decimal digits. Signs, blanks, fractions and unit letters are refused, and
// so is an empty argument.
TEST_F(kiv, LimitOptionsTakeNumbersOnly) {
    for (const std::string option :
         {"--max-output", "--max-passes", "--max-memory", "--max-time", "--max-nesting"}) {
        // The nesting limit ends at 2147483647, the largest signed 32-bit number, the others at
        // the largest unsigned 64-bit number.
        const std::string largest =
            option == "--max-nesting" ? "2147483647" : "18446744073709551615";
        // One more than the largest value, so a parser that wraps around would accept it as 0 or
        // as a negative number.
        const std::string tooLarge =
            option == "--max-nesting" ? "2147483648" : "18446744073709551616";
        for (const std::string& bad : Arguments{"", "x", "-1", "+1", "1.5", "1k", " 1", tooLarge}) {
            const Outcome run = runKiv({option, bad}, "input");
            EXPECT_EQ(run.status, 2) << option << " " << bad;
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "kiv: " + option + " " + bad + ": expected a number from 0 to " +
                                   largest + "\n");
        }
        // Zero is accepted by all five options and the element still renders, so 0 does not mean
        // that nothing is allowed.
        for (const std::string& good : Arguments{"0", "1000", largest}) {
            const Outcome run = runKiv({option, good}, "<kiv>input</kiv>");
            EXPECT_EQ(run.status, 0) << option << " " << good << run.err;
            EXPECT_EQ(run.out, "input");
        }
        EXPECT_EQ(runKiv({option}).err, "kiv: option " + option + " needs an argument\n");
    }
}

TEST_F(kiv, OutputAndPassLimitsBoundTheRun) {
    // Three passes of two bytes give 6 bytes, which sets the edges tested below: a limit equal to
    // the need passes, one less is a fault. The body starts at column 42, so its "b" is at 43.
    const std::string loop = "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">ab</for>";
    // 1100 passes of 1000 bytes give 1100000 bytes, just above 1 MiB, which is 1048576.
    const std::string over =
        "<for name=\"i\" start=\"1\" end=\"1100\" step=\"1\">" + std::string(1000, 'x') + "</for>";
    // One pass more than the million that --safe allows, with an empty body, so the output limit
    // plays no part.
    const std::string passes = "<for name=\"i\" start=\"1\" end=\"1000001\" step=\"1\"></for>";
    struct Case {
        Arguments arguments;
        std::string input;
        std::string err;
    };
    // The cases also fix how options combine. Output and passes are unbounded here until --safe or
    // a limit option is given, 0 lifts a limit, and a limit given explicitly holds even when
    // --safe follows it on the command line. Under --strict an undefined variable is a fault, both
    // in a reference and as a name in an expression.
    for (const Case& c : {
             Case{{"--max-output", "6"}, loop, ""},
             // At the byte that passes the limit: the third pass's "b".
             Case{{"--max-output", "5"}, loop, "<stdin>:1:43: error: Output limit exceeded.\n"},
             Case{{"--max-passes", "3"}, loop, ""},
             Case{{"--max-passes", "2"}, loop, "<stdin>:1:1: error: Pass limit exceeded.\n"},
             Case{{}, over, ""},
             // The 1 MiB and first byte: the 577th of pass 1049, whose body starts at column 45.
             Case{{"--safe"}, over, "<stdin>:1:621: error: Output limit exceeded.\n"},
             Case{{"--safe", "--max-output", "0"}, over, ""},
             Case{{"--safe", "--max-output", "1100000"}, over, ""},
             Case{{"--max-passes", "0"}, passes, ""},
             Case{{"--safe"}, passes, "<stdin>:1:1: error: Pass limit exceeded.\n"},
             Case{{"--max-passes", "1000001", "--safe"}, passes, ""},
             Case{{}, "<kiv>a\n $[x]</kiv>", ""},
             Case{{"--strict"},
                  "<kiv>a\n $[x]</kiv>",
                  "<stdin>:2:2: error: Variable x is not defined.\n"},
             Case{{"--strict"},
                  "<kiv>\n<if expr=\"y\">a</if></kiv>",
                  "<stdin>:2:1: error: Variable y is not defined.\n"},
         }) {
        const Outcome run = runKiv(c.arguments, c.input);
        EXPECT_EQ(run.status, c.err.empty() ? 0 : 1) << c.arguments.size() << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// Nesting that would overflow the stack must end in a reported fault. A crash by a signal would
// show up as status -1.
TEST_F(kiv, NestingDeeperThanTheStackHoldsIsAFault) {
    const int depth = 200000;
    writeText(work / "deep.kiv", kivtest::nestedKiv(depth));
    // The stack as the environment leaves it, a small one, and an unlimited one, which the
    // engine counts as 8 MiB.
    for (const std::string setup : {"", "ulimit -s 1024", "ulimit -s unlimited || exit 98"}) {
        // The nesting option is raised to its largest value, so that what ends the run is the room
        // on the stack and not the count of levels.
        const Outcome run = runKiv({"--max-nesting", "2147483647", "deep.kiv"}, "", setup);
        if (run.status == 98)
            GTEST_SKIP() << "no unlimited stack here"; // the last case
        EXPECT_EQ(run.status, 1) << setup;
        EXPECT_EQ(run.out, "") << setup;
        const std::string prefix = "deep.kiv:1:";
        const std::string suffix = ": error: Tags are nested too deeply.\n";
        // Guards the lines below: with a shorter message the subtraction of unsigned sizes would
        // wrap around and substr would throw. As an assertion that ends the test, it stops before
        // that.
        ASSERT_GT(run.err.size(), prefix.size() + suffix.size()) << setup << ": " << run.err;
        EXPECT_EQ(run.err.substr(0, prefix.size()), prefix) << setup;
        EXPECT_EQ(run.err.substr(run.err.size() - suffix.size()), suffix) << setup;
        // The column of the head of an element.
        const long column = std::stol(run.err.substr(prefix.size()));
        // A head <kiv> is five bytes long, so heads written one after another on a line start at
        // columns 1, 6, 11 and so on, which leave 1 when divided by 5. The next check asks that
        // the fault came before the full depth was reached.
        EXPECT_EQ(column % 5, 1) << setup << ": " << run.err;
        EXPECT_LT(column, 5L * depth) << setup;
    }
}

// Runs kiv with arguments on the file input in the work folder; its exit status, standard
// error, wall-clock time and peak resident size.
struct Measured {
    int status;
    std::string err;
    std::chrono::duration<double> time;
    long peakKilobytes;
};

// Starts the program without a shell, so that the time and the memory are those of kiv alone.
// Standard input is inherited, so the arguments should name the file to render. The text of
// standard output is thrown away.
Measured measureKiv(const fs::path& work, const Arguments& arguments) {
    const fs::path errors = work / "measured.err";
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        // execv wants pointers to non-const characters but does not change the strings. They point
        // into arguments, which outlives the call, and the list must end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(KIV_PROGRAM_PATH)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        // Runs in the child, so the test's own directory and streams stay as they are. The
        // directory changes before execv, so a relative program path would be looked up in the
        // work folder.
        if (chdir(work.c_str()) == 0 && freopen(errors.c_str(), "w", stderr) &&
            freopen("/dev/null", "w", stdout))
            execv(argv[0], argv.data());
        // Reached when a step above failed. _exit leaves out the exit handlers and the buffered
        // output that the child copied from the test program, which would otherwise be written
        // twice.
        _exit(99);
    }
    int status = 0;
    rusage usage{};
    // Waits for this one child and fetches its own resource usage, where getrusage would merge the
    // children of earlier tests.
    wait4(pid, &status, 0, &usage);
    // As in runKiv, an end by a signal becomes -1. On Linux the peak size is counted in KiB.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readText(errors),
            std::chrono::steady_clock::now() - start, usage.ru_maxrss};
}

TEST_F(kiv, SafeEndsRunawayTemplatesQuickly) {
    // Sixteen doublings to 1 MiB, then comparisons of two such values without end.
    writeText(work / "compare.kiv",
              "<set name=\"a\" value=\"0123456789abcdef\"/><for start=\"1\" end=\"16\" "
              "step=\"1\"><set name=\"a\" value=\"$[a]$[a]\"/></for><set name=\"b\" "
              "value=\"$[a]\"/><while value1=\"$[a]\" value2=\"$[b]\" type=\"eq\"></while>");
    // A thousand copies of a 1 MiB value.
    std::string copies = "<set name=\"b\" value=\"0123456789abcdef\"/><for start=\"1\" "
                         "end=\"16\" step=\"1\"><set name=\"b\" value=\"$[b]$[b]\"/></for>";
    for (int i = 0; i < 1000; ++i)
        copies += "<set name=\"v" + std::to_string(i) + "\" value=\"$[b]\"/>";
    writeText(work / "copies.kiv", copies);

    // The limit is 1000 ms and the check below allows 2 seconds, so the clock has to be consulted
    // often enough even when a single pass is costly.
    const Measured compare = measureKiv(work, {"--safe", "--max-time", "1000", "compare.kiv"});
    EXPECT_EQ(compare.status, 1);
    EXPECT_TRUE(compare.err.ends_with(": error: Time limit exceeded.\n")) << compare.err;
    EXPECT_LT(compare.time.count(), 2.0);

    // The copies would need about 1000 MiB, far beyond the memory that --safe grants, so the fault
    // comes part of the way through the list.
    const Measured copy = measureKiv(work, {"--safe", "copies.kiv"});
    EXPECT_EQ(copy.status, 1);
    EXPECT_TRUE(copy.err.ends_with(": error: Memory limit exceeded.\n")) << copy.err;
    EXPECT_LT(copy.time.count(), 2.0);
#ifndef KIV_SANITIZED // the sanitizers' shadow memory grows with what the run holds
    // 400 * 1024 KiB are 400 MiB. The bound leaves room above the 256 MiB named in the help text
    // but fails if the limit is checked long after the memory was taken.
    EXPECT_LT(copy.peakKilobytes, 400L << 10);
#endif
}

TEST_F(kiv, OutputToADescriptorIsWrittenToThatDescriptor) {
    writeText(work / "x.kiv", "rendered\n");
    const std::string kiv = quoted(KIV_PROGRAM_PATH);
    // Five ways to name an open descriptor, each appending to the same log. The file must keep its
    // first line and grow, so the output has to go through the descriptor: opening the path anew
    // or putting a new file in its place would lose the earlier lines.
    shell("umask 022 && printf 'earlier\\n' > log.txt && ln -s /dev/stdout to-stdout && " + kiv +
          " -o /dev/stdout x.kiv >> log.txt && " + kiv + " -o to-stdout x.kiv >> log.txt && " +
          kiv + " -o /dev/fd/3 x.kiv 3>> log.txt && " + kiv +
          " -o /proc/self/fd/4 x.kiv 4>> log.txt && " + kiv + " -o - x.kiv >> log.txt");
    const std::string five = "rendered\nrendered\nrendered\nrendered\nrendered\n";
    // The link to /dev/stdout must remain a link. The mode of x.kiv depends on the umask of the
    // test program, so it is read and not fixed, while log.txt was made under the umask 022.
    EXPECT_EQ(snapshot(work), (std::map<std::string, std::string>{
                                  {"log.txt", "644 earlier\n" + five},
                                  {"to-stdout", "-> /dev/stdout"},
                                  {"x.kiv", octal(permissions(work / "x.kiv")) + " rendered\n"},
                              }));

    // The descriptor was not opened, and the error must name the reason and not lead to a file of
    // that name.
    const Outcome closed = runKiv({"-o", "/dev/fd/9", "x.kiv"});
    EXPECT_EQ(closed.status, 2);
    EXPECT_EQ(closed.err, "kiv: cannot write /dev/fd/9: Bad file descriptor\n");
}

TEST_F(kiv, OutputToADeviceOrFifoIsWrittenInPlace) {
    // Opening a fifo for writing blocks until a reader opens it, which is why the second case
    // starts one in the background. The timeout ends that reader if kiv fails to open the fifo.
    shell("mkfifo fifo");
    struct Case {
        std::string path;
        std::string setup;
        int status;
        std::string err;
    };
    for (const Case& c : {
             Case{"/dev/null", "", 0, ""},
             Case{"fifo", "timeout 10 cat fifo > from-fifo &", 0, ""},
             Case{"/dev/full", "", 2, "kiv: cannot write /dev/full: No space left on device\n"},
         }) {
        const Outcome run = runKiv({"-o", c.path}, "in place", c.setup);
        EXPECT_EQ(run.status, c.status) << c.path;
        EXPECT_EQ(run.err, c.err) << c.path;
    }
    // The reader runs on after kiv has ended, so its file may not be complete yet. The loop looks
    // up to 500 times at intervals of 0.01 seconds, about 5 seconds in all, and then leaves the
    // verdict to the next check.
    shell("for i in $(seq 500); do [ -s from-fifo ] && break; sleep 0.01; done");
    EXPECT_EQ(readText(work / "from-fifo"), "in place");
    // The fifo must not have been replaced by a regular file, as an ordinary output file may be.
    EXPECT_TRUE(fs::is_fifo(work / "fifo"));
}

TEST_F(kiv, TemplateLongerThanTheEngineHoldsIsRefusedUnread) {
    // A sparse file: the size is there, the blocks are not.
    if (std::system(("truncate -s 2200M " + quoted(work / "big.kiv")).c_str()) != 0)
        GTEST_SKIP() << "the file system holds no 2.2 GiB file";
#ifdef KIV_SANITIZED
    const std::string memoryBound; // the sanitizers need their address space
#else
    // The shell counts this limit in KiB, so it leaves the process somewhat under 200 MiB of
    // address space, a small part of the file's size.
    const std::string memoryBound = "ulimit -v 200000";     // reading it whole would fail
#endif
    const Outcome named = runKiv({"big.kiv"}, "", memoryBound);
    EXPECT_EQ(named.status, 1);
    EXPECT_EQ(named.err, "big.kiv: error: Document is too large.\n");
    // runKiv writes its stdin file first, and the setup then enlarges it, by way of .. because the
    // work folder is current. kiv opens it afterwards, so the size can be seen on the redirected
    // descriptor too.
    const Outcome redirected = runKiv({}, "", "truncate -s 2200M ../stdin\n" + memoryBound);
    EXPECT_EQ(redirected.status, 1);
    EXPECT_EQ(redirected.err, "<stdin>: error: Document is too large.\n");
}

// The cases show which data files are accepted. The template uses none of the data, so its fixed
// output tells that reading succeeded and not what was read.
TEST_F(kiv, DataFilesAreReadInTheFormatOfTheirNames) {
    writeText(work / "site.json", R"({"title": "Kiv", "pages": [1, 2]})");
    writeText(work / "site.yaml", "title: Kiv\npages: [1, 2]\n");
    // A byte order mark at the start of a YAML file must not count as part of the first key.
    writeText(work / "site.yml", "\xEF\xBB\xBFtitle: Kiv\n");
    // The name gives no hint of the format, so this file is read with --data-format yaml.
    writeText(work / "site.txt", "title: Kiv\n");
    writeText(work / "site.data", R"({"title": "Kiv"})");
    writeText(work / "doc.kiv", "rendered\n");
    struct Case {
        Arguments arguments;
        std::string input;
    };
    // The option may be repeated, and a dash takes the data from standard input, which is possible
    // because the template comes from a file.
    for (const Case& c : {
             Case{{"--data", "site.json", "doc.kiv"}, ""},
             Case{{"--data", "site.yaml", "doc.kiv"}, ""},
             Case{{"--data", "site.yml", "doc.kiv"}, ""},
             Case{{"--data-format", "yaml", "--data", "site.txt", "doc.kiv"}, ""},
             Case{{"--data", "site.data", "doc.kiv"}, ""},
             Case{{"--data", "site.json", "--data", "site.yaml", "--data", "site.yml", "doc.kiv"},
                  ""},
             Case{{"--data", "-", "doc.kiv"}, R"({"from": "stdin"})"},
             Case{{"--data-format", "yaml", "--data", "-", "doc.kiv"}, "from: stdin\n"},
             Case{{"--data-format", "yaml", "--data", "site.json", "doc.kiv"}, ""},
         }) {
        const Outcome run = runKiv(c.arguments, c.input);
        EXPECT_EQ(run.status, 0) << c.arguments[1] << ": " << run.err;
        EXPECT_EQ(run.out, "rendered\n") << c.arguments[1];
        EXPECT_EQ(run.err, "") << c.arguments[1];
    }
}

// A data file that can be opened but not understood is a fault like that of a template: status 1
// and a position in the file.
TEST_F(kiv, DataFaultsAreStatusOneAtTheirLineAndColumn) {
    writeText(work / "doc.kiv", "never rendered");
    struct Case {
        std::string name;
        std::string text;
        std::string err;
    };
    // The nesting case can be worked out: five bytes come before the brackets, so the first one is
    // at column 6 and column 261 holds the 256th, which is the 257th level with the record around
    // them. In the UTF-8 case the bad byte itself is at column 11. An empty YAML file has no
    // record and is faulted at its start.
    for (const Case& c : {
             Case{"list.json", "  [1, 2]", "list.json:1:3: error: Data root must be a record.\n"},
             Case{"list.yaml", "# a list\n- 1\n",
                  "list.yaml:2:1: error: Data root must be a record.\n"},
             Case{"empty.yaml", "", "empty.yaml:1:1: error: Data root must be a record.\n"},
             Case{"comma.json", "{\n  \"a\": 1,\n}",
                  "comma.json:3:1: error: Expected a key in double quotes.\n"},
             Case{"yaml.json", "a: 1", "yaml.json:1:1: error: Expected a value.\n"},
             Case{"utf8.json", "{\"a\": \"caf\xE9\"}", "utf8.json:1:11: error: Invalid UTF-8.\n"},
             Case{"deep.json", "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}",
                  "deep.json:1:261: error: Data is nested too deeply.\n"},
             Case{"big.json", "{\"n\": 1e999}", "big.json:1:7: error: Number is out of range.\n"},
             Case{"indent.yaml", "a: 1\n b: 2\n", "indent.yaml:2:3: error: Illegal map value.\n"},
             Case{"alias.yml", "a: *b\n",
                  "alias.yml:1:4: error: The referenced anchor is not defined.\n"},
         }) {
        writeText(work / c.name, c.text);
        // A good file comes first, so the message must name the file that holds the fault and not
        // simply the first one given.
        const Outcome run =
            runKiv({"--data", "ok.json", "--data", c.name, "doc.kiv"}, "", "echo '{}' > ok.json");
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.out, "") << c.name;
        EXPECT_EQ(run.err, c.err);
    }
    const Outcome standardInput = runKiv({"--data", "-", "doc.kiv"}, "{\"a\": tru}");
    EXPECT_EQ(standardInput.status, 1);
    EXPECT_EQ(standardInput.err, "<stdin>:1:7: error: Expected a value.\n");
}

// Where the data cannot be fetched at all, or the options contradict each other, the status is 2
// and the message starts with "kiv:".
TEST_F(kiv, DataFileErrorsAreStatusTwo) {
    writeText(work / "doc.kiv", "never rendered");
    struct Case {
        Arguments arguments;
        std::string err;
    };
    // Standard input can be read once only. In the first case of that kind no FILE is given, so
    // the template would need it as well, and in the second two data options ask for it.
    for (const Case& c : {
             Case{{"--data"}, "kiv: option --data needs an argument\n"},
             Case{{"--data-format", "toml"}, "kiv: --data-format toml: expected json or yaml\n"},
             Case{{"--data-format", "JSON"}, "kiv: --data-format JSON: expected json or yaml\n"},
             Case{{"--data", "none.json", "doc.kiv"},
                  "kiv: cannot read none.json: No such file or directory\n"},
             Case{{"--data", ".", "doc.kiv"}, "kiv: cannot read .: Is a directory\n"},
             Case{{"--data", "-"},
                  "kiv: standard input can be read once: as the template or as one data file\n"},
             Case{{"--data", "-", "--data", "-", "doc.kiv"},
                  "kiv: standard input can be read once: as the template or as one data file\n"},
         }) {
        const Outcome run = runKiv(c.arguments, "{}");
        EXPECT_EQ(run.status, 2) << c.err;
        EXPECT_EQ(run.out, "") << c.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// A vars or data file over 1 GiB is a file error: a regular one is refused unread, a device
// without end is read no further than the bound, and neither is held twice.
TEST_F(kiv, VarsAndDataFilesLargerThanAGibibyteAreRefused) {
    struct Case {
        std::string option;
        std::string file;
        std::string kind;
    };
    // Both options are held to the same bound, and the messages differ in the kind of file they
    // name.
    for (const Case& c :
         {Case{"--vars", "big.vars", "vars file"}, Case{"--data", "big.json", "data file"}}) {
        // 1073741825 is one byte more than 1 GiB, the smallest size that must be refused.
        if (std::system(("truncate -s 1073741825 " + quoted(work / c.file)).c_str()) != 0)
            GTEST_SKIP() << "the file system holds no 1 GiB file";
#ifdef KIV_SANITIZED
        const std::string memoryBound; // the sanitizers need their address space
#else
        const std::string memoryBound = "ulimit -v 200000"; // reading it whole would fail
#endif
        const Outcome big = runKiv({c.option, c.file}, "x", memoryBound);
        EXPECT_EQ(big.status, 2) << c.option;
        EXPECT_EQ(big.out, "") << c.option;
        EXPECT_EQ(big.err, c.file + ": error: " + c.kind + " is too large.\n");

        writeText(work / "doc.kiv", "never rendered");
        // The device reports no size that could be refused in advance, so this run has to stop by
        // counting what it has read.
        const Measured endless = measureKiv(work, {c.option, "/dev/zero", "doc.kiv"});
        EXPECT_EQ(endless.status, 2) << c.option;
        EXPECT_EQ(endless.err, "/dev/zero: error: " + c.kind + " is too large.\n");
#ifdef KIV_SANITIZED
        EXPECT_LT(endless.time.count(), 60.0); // the sanitizers' reads of a GiB are slower
#else
        EXPECT_LT(endless.time.count(), 5.0) << c.option;
        // 1200 MiB leave room for one buffer of 1 GiB but not for a second copy of it.
        EXPECT_LT(endless.peakKilobytes, 1200L << 10) << c.option;
#endif
        fs::remove(work / c.file);
    }
}

#ifndef KIV_SANITIZED
TEST_F(kiv, RunningOutOfMemoryIsAFaultOfTheRun) {
    // 600 MiB is a size that the engine would accept, but more than the address space of 400000
    // KiB allows. The message must therefore speak of memory and not of a document that is too
    // large.
    shell("truncate -s 600M mid.kiv");
    // Forty doublings of 16 bytes would need 16 TiB. The 25th already asks for 512 MiB, so the
    // loop runs out of memory long before its end.
    const std::string doubling = "<set name=\"a\" value=\"xxxxxxxxxxxxxxxx\"/>"
                                 "<for name=\"i\" start=\"1\" end=\"40\" step=\"1\"><set "
                                 "name=\"a\" value=\"$[a]$[a]\"/></for>";
    const Outcome reading = runKiv({"mid.kiv"}, "", "ulimit -v 400000");
    EXPECT_EQ(reading.status, 1);
    EXPECT_EQ(reading.err, "mid.kiv: error: Out of memory.\n");
    const Outcome rendering = runKiv({}, doubling, "ulimit -v 400000");
    EXPECT_EQ(rendering.status, 1);
    // Where exactly the memory gives out is not fixed, so the checks cover the beginning and the
    // end of the message and leave the position between them open.
    EXPECT_TRUE(rendering.err.starts_with("<stdin>")) << rendering.err;
    EXPECT_TRUE(rendering.err.ends_with(": error: Out of memory.\n")) << rendering.err;
}
#endif

} // namespace

// --check reads every file it is given and the files their include elements name by a
// literal, renders nothing and writes no output, and reports every fault in the order of the
// text, reading on after each; the unknown attributes and stray bytes only under --strict.
// --check finds the faults of values computed in place, in content and in attribute values
// (those of split tags too), and filtertaglines values that no resolution can change.
TEST_F(kiv, CheckReportsTheFaultsOfInPlaceValuesAndTagLineSettings) {
    // The positions come in two parts: line and column of the reference in the file, then a column
    // inside the expression, counted from just after the equals sign. In the first line the
    // expression is " 1 +", four characters, and the fault is at column 5, past its end. The last
    // line raises nothing: the setting there depends on a variable, and the expressions are well
    // formed.
    writeText(work / "page.kiv",
              "a $[= 1 +]\n"
              "<kiv filtertaglines=\"maybe\" a=\"$[= (]\" b=\"$[= 1 :bad]\"/>\n"
              "<if expr=\"1\">x<elif value1=\"$[= 2 2]\" value2=\"1\" type=\"eq\">y</if>\n"
              "<kiv filtertaglines=\"$[x]\" c=\"$[= ok]\"/>$[= ok]\n");
    const Outcome run = runKiv({"--check", "page.kiv"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "page.kiv:1:3: error: Expression has a syntax error at column 5.\n"
                       "page.kiv:2:1: error: filtertaglines must be one of true, false.\n"
                       "page.kiv:2:32: error: Expression has a syntax error at column 3.\n"
                       "page.kiv:2:43: error: Unknown reference modifier bad.\n"
                       "page.kiv:3:29: error: Expression has a syntax error at column 4.\n");
}

// The three texts reading, last and part are the pieces that the expected messages below are put
// together from, in the order in which the faults stand in page.kiv.
TEST_F(kiv, CheckReportsEveryFaultWithoutRendering) {
    writeText(work / "page.kiv",
              "<set name=\"a\" valu=\"1\"/>\n"  // 1: no value; valu unknown
              "<if exp=\"x\">y</if>$[bad\n"     // 2: exp unknown; a reference fault
              "<break/><call pgm=\"touch\"/>\n" // 3: outside a loop; call not run
              "<for name=\"i\" end=\"2\" step=\"1\"><continue/><if x=\"$[v]\">#[i]</if></for>\n"
              "<include file=\"part.kiv\"/><include file=\"$[name]\"/>\n"
              "<include file=\"missing.kiv\"/><kiv eval=\"no\"><break/></kiv>\n"
              "<set name=\"b\" value=\"1\"\"/><foreach items=\"a\">\n"
              "<kiv eval=\"maybe\"/><if value1=\"1\">x<elif expr=\"1\" type=\"eq\">y</if>"
              "<kiv escape=\"xml\" eval=\"$[e]\"/><if value1=\"1\" value2=\"1\" type=\"$[t]\"/>\n");
    // Included by page.kiv and also given by itself in one case. Its fault is reported after all
    // those of page.kiv, not at the place of the include.
    writeText(work / "part.kiv", "ok <set name=\"c\"/>\n");
    writeText(work / "clean.kiv", "<set name=\"a\" value=\"1\"/>$[a]\n");
    const std::string reading = "page.kiv:1:1: error: set tag must have a value, expr or a "
                                "container.\n"
                                "page.kiv:2:19: error: Global variable name has a syntax error.\n"
                                "page.kiv:3:1: error: break tag is not inside a loop.\n"
                                "page.kiv:6:1: error: Cannot include file missing.kiv.\n";
    const std::string last = "page.kiv:7:27: error: Missing end tag </foreach>.\n"
                             "page.kiv:8:1: error: Keyword 'eval' must be 'yes' or 'no'.\n"
                             "page.kiv:8:20: error: value2 required if value1 specified.\n"
                             "page.kiv:8:36: error: type should not be specified with expr.\n"
                             "page.kiv:8:67: error: escape must be one of html, none.\n";
    const std::string part = "part.kiv:1:4: error: set tag must have a value, expr or a "
                             "container.\n";
    const std::string strict =
        "page.kiv:1:1: error: set tag must have a value, expr or a "
        "container.\n"
        "page.kiv:1:15: error: set tag has no attribute valu.\n"
        "page.kiv:2:5: error: if tag has no attribute exp.\n"
        "page.kiv:2:19: error: Global variable name has a syntax error.\n"
        "page.kiv:3:1: error: break tag is not inside a loop.\n"
        "page.kiv:4:47: error: if tag has no attribute x.\n"
        "page.kiv:6:1: error: Cannot include file missing.kiv.\n"
        "page.kiv:7:24: error: Attribute value of value is followed by \".\n";
    struct Case {
        Arguments arguments;
        int status;
        std::string err;
    };
    // A file named on the command line that cannot be read gives status 2, whereas a missing file
    // named by an include is a fault of the page with status 1. In the last case both included
    // files lie outside the root, so they are reported as such and the faults of part.kiv do not
    // appear.
    for (const Case& c : {
             Case{{"--check", "clean.kiv"}, 0, ""},
             Case{{"--check", "clean.kiv", "part.kiv"}, 1, part},
             Case{{"--check", "page.kiv"}, 1, reading + last + part},
             Case{{"--check", "--strict", "page.kiv"}, 1, strict + last + part},
             Case{{"--check", "missing.kiv", "clean.kiv"}, 2, ""},
             Case{{"--check", "--include-root", work / "sub", "page.kiv"},
                  1,
                  reading.substr(0, reading.rfind("page.kiv:6")) +
                      "page.kiv:5:1: error: include file part.kiv is outside the include root.\n" +
                      "page.kiv:6:1: error: include file missing.kiv is outside the include "
                      "root.\n" +
                      last},
         }) {
        const Outcome run = runKiv(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.back();
        EXPECT_EQ(run.out, "") << c.arguments.back();
        // For the unreadable file the wording is left open, and the message must merely name it.
        if (c.status != 2)
            EXPECT_EQ(run.err, c.err) << c.arguments.back();
        else
            EXPECT_NE(run.err.find("missing.kiv"), std::string::npos) << run.err;
    }
    EXPECT_FALSE(fs::exists(work / "touch")) << "nothing is run";
    // Several files are accepted with --check alone. Rendering takes one at most, and a second is
    // a usage error.
    const Outcome single = runKiv({"clean.kiv", "part.kiv"});
    EXPECT_EQ(single.status, 2) << "one FILE without --check";
}

// --check reports what needs no values of define, render and block, reads a macro's container
// as outside every loop, and leaves the macro names, which a render decides, alone.
TEST_F(kiv, CheckReportsTheFaultsOfMacrosAndBlocks) {
    writeText(work / "page.kiv",
              "<define/><render/><block>x</block>\n"
              "<render macro=\"m\" body=\"b\">c</render><render macro=\"none\"/>\n"
              "<for name=\"i\" end=\"1\" step=\"1\"><define macro=\"m\"><break/></define>"
              "<render macro=\"m\"><continue/></render></for>\n"
              "<block name=\"b\" x=\"1\"/><define macro=\"d\" any=\"1\"/>"
              "<render macro=\"d\" any=\"2\"/>\n");
    const std::string faults =
        "page.kiv:1:1: error: define tag must have macro defined.\n"
        "page.kiv:1:10: error: render tag must have macro defined.\n"
        "page.kiv:1:19: error: block tag must have name defined.\n"
        "page.kiv:2:1: error: render tag cannot have both a body attribute and a container.\n"
        "page.kiv:3:50: error: break tag is not inside a loop.\n";
    const Outcome plain = runKiv({"--check", "page.kiv"});
    EXPECT_EQ(plain.status, 1);
    EXPECT_EQ(plain.err, faults);
    // Strict checking adds the unknown attribute x of the block. The attribute any on define and
    // on render raises nothing, even under --strict.
    const Outcome strict = runKiv({"--check", "--strict", "page.kiv"});
    EXPECT_EQ(strict.err, faults + "page.kiv:4:17: error: block tag has no attribute x.\n");
}
