/*
 * Checks File on real files: reading whole and by line, failures to open and to read, creating and
 * writing, and receiving what Log writes. The fixture gives each test its own folder, and its
 * helpers go through standard streams, so the bytes are set up and examined without File. A File
 * holds the outcome of its last read in its own size and buffer, and a further read replaces both,
 * so the order of calls matters. The sink of Log is shared by the whole process and stays set
 * after the statement that names it, so it has to be detached when a test is done.
 */
#include "Vantor/Exception"
#include "Vantor/File"
#include "Vantor/Log"
#include "Vantor/ZString"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace vantor {
namespace {

// Each test works in a fresh temporary folder and leaves no log sink behind.
class FileTest : public ::testing::Test {
protected:
    // mkdtemp writes the chosen name over the X characters in place, so path is of use only after
    // this has run. The fatal check keeps a test body from running without a folder.
    void SetUp() override { ASSERT_NE(mkdtemp(folder), nullptr); }
    void TearDown() override {
        // The cast selects the constructor that takes a File, where null means no sink.
        Log{static_cast<File*>(nullptr)};
        std::filesystem::remove_all(folder);
    }
    std::string path(const std::string& name) const { return std::string(folder) + "/" + name; }
    void put(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary that closes at the end of the statement, so the bytes are in
        // the file before a test opens it. Earlier contents are replaced.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string contents(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    char folder[32] = "/tmp/kiv-file-XXXXXX";
};

TEST_F(FileTest, ReadTakesTheWholeFileThenNothing) {
    put("ten", "0123456789");
    File file(ZString(path("ten").c_str()), O_RDONLY, 0);
    EXPECT_EQ(file.size, 10u);
    EXPECT_EQ(file.read(), 10);
    EXPECT_EQ(file.asString(), "0123456789");
    EXPECT_TRUE(file.asZString().equals("0123456789"));
    // Shortening the buffer cuts what is already held, without reading: of ten bytes "0123"
    // remain. The next read is at the end of the file and drops the buffer altogether.
    file.setBufferSize(4);
    EXPECT_EQ(file.asString(), "0123");
    EXPECT_EQ(file.read(), 0);
    EXPECT_EQ(file.size, 0u);
    EXPECT_EQ(file.buffer, nullptr);
}

// The end is known as soon as a line stops without a line end, so "ef" already reports it. A file
// that ends in a line end gives one more, empty line instead. Carriage returns vanish anywhere in
// a line: "a\rb" reads as "ab".
TEST_F(FileTest, ReadLineDropsLineEndsAndCarriageReturns) {
    struct Line {
        std::string text;
        bool eof;
    };
    const std::string longLine(10000, 'x');
    const struct {
        std::string content;
        std::vector<Line> lines;
    } cases[] = {
        {"ab\r\ncd\nef", {{"ab", false}, {"cd", false}, {"ef", true}}},
        {"one\n", {{"one", false}, {"", true}}},
        {"\n\nx\n", {{"", false}, {"", false}, {"x", false}, {"", true}}},
        {"", {{"", true}}},
        {"a\rb\r\n", {{"ab", false}, {"", true}}},
        {longLine + "\nnext", {{longLine, false}, {"next", true}}},
    };
    for (const auto& c : cases) {
        put("lines", c.content);
        File file(ZString(path("lines").c_str()), O_RDONLY, 0);
        for (const Line& line : c.lines) {
            EXPECT_EQ(file.readLine(), int(line.text.size()));
            EXPECT_EQ(file.asString(), line.text);
            EXPECT_EQ(file.eof(), line.eof) << line.text;
        }
    }
}

// Nothing read ahead may be lost to a following read: after "ab" and its line end the file stands
// at offset 3.
TEST_F(FileTest, ReadLineLeavesTheFileRightAfterTheLine) {
    put("lines", "ab\ncdef");
    File file(ZString(path("lines").c_str()), O_RDONLY, 0);
    EXPECT_EQ(file.readLine(), 2);
    EXPECT_EQ(file.read(), 2); // asks for as many bytes as the line held
    EXPECT_EQ(file.asString(), "cd");
}

TEST_F(FileTest, OpenFailureNamesTheFile) {
    put("existing", "x");
    const struct {
        std::string name;
        int mode;
        int errorNumber;
    } cases[] = {
        {"missing", O_RDONLY, ENOENT},
        {"no-folder/new", O_WRONLY | O_CREAT, ENOENT},
        {"existing", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
    };
    for (const auto& c : cases) {
        try {
            File file(ZString(path(c.name).c_str()), c.mode, 0600);
            ADD_FAILURE() << c.name << " opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.text, "Error opening file " + path(c.name) + ".");
            EXPECT_EQ(e.file, "File");
            EXPECT_EQ(e.line, 35);
            EXPECT_EQ(e.errorNumber, c.errorNumber) << c.name;
        }
    }
}

TEST_F(FileTest, ReadFailureNamesTheFile) {
    const std::function<void(File&)> reads[] = {[](File& f) { f.read(); },
                                                [](File& f) { f.readLine(); }};
    for (const auto& read : reads) {
        // A folder can be opened for reading, but reading from it fails with EISDIR, which gives a
        // read error on demand.
        File directory(ZString(folder), O_RDONLY, 0);
        try {
            read(directory);
            ADD_FAILURE() << "a folder was read";
        } catch (const Exception& e) {
            EXPECT_EQ(e.text, "Error reading file " + std::string(folder) + ".");
            EXPECT_EQ(e.file, "File");
            EXPECT_EQ(e.errorNumber, EISDIR);
        }
    }
}

TEST_F(FileTest, CreateFlagMakesAnEmptyFileToWrite) {
    {
        // The inner block ends the life of the File before its contents are examined.
        File file(ZString(path("new").c_str()), O_WRONLY | O_CREAT | O_APPEND, 0640);
        EXPECT_EQ(file.size, 0u);
        EXPECT_EQ(file.buffer, nullptr);
        file.write(std::string("one\n"));
        ZString rest("skip:two\n");
        // Writing starts at the cursor, so "skip:" does not reach the file.
        rest.incrementCursor(5);
        file.write(rest);
    }
    struct stat status {};
    ASSERT_EQ(::stat(path("new").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
    EXPECT_EQ(contents("new"), "one\ntwo\n");
}

TEST_F(FileTest, FileSinkReceivesTheLogLines) {
    File first(ZString(path("first").c_str()), O_WRONLY | O_CREAT | O_APPEND, 0600);
    File second(ZString(path("second").c_str()), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Braces are needed: with parentheses this would declare a reference named first.
    Log{&first};
    Log(LOG_INFO) << "one";
    Log(LOG_DEBUG_2) << "has Container: " << 1;
    Log{&second};
    Log(LOG_WARN) << "two";
    Log{static_cast<File*>(nullptr)};
    Log(LOG_WARN) << "nowhere";

    const std::string prefix = R"([1-9][0-9]*\.[0-9]{9} \[[1-9][0-9]*\])";
    // regex_match has to cover the whole file, so a line too many, such as one sent to the wrong
    // sink or after detaching, fails the check as well.
    EXPECT_TRUE(std::regex_match(
        contents("first"),
        std::regex(prefix + R"(\[INFO\]  :one\n)" + prefix + R"(\[DEBUG2\]:  has Container: 1\n)")))
        << contents("first");
    EXPECT_TRUE(std::regex_match(contents("second"), std::regex(prefix + R"(\[WARN\]  :two\n)")))
        << contents("second");
}

} // namespace
} // namespace vantor
