/*
 * Checks what an exception records about its origin and how a log line is stamped, labelled,
 * counted and handed to at most one listener and one file. A Log built from a level collects text
 * and delivers its line when it is destroyed, while a Log built from a sink pointer registers that
 * sink. The fixture registers a capturing listener, and the tests split each captured line into
 * its fields to compare them. Sinks and Log::seq are shared by the whole process, so tests compare
 * seq with a value read at their start and unregister a local sink before it goes out of scope.
 */
#include "Vantor/Exception"
#include "Vantor/File"
#include "Vantor/Log"
#include "Vantor/ZString"
#include "allocations.h"
#include "threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iomanip>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace vantor {
namespace {

// Braces matter here: with parentheses the statement would declare a variable named listener
// instead of building a temporary. A null pointer removes the current listener. Registering
// without levels makes the listener hear all levels the tests write, so it also undoes a narrower
// registration.
void registerListener(LogListener* listener) {
    Log{listener};
}
void registerFile(File* file) {
    Log{file};
}

// Asks the kernel directly, since some C libraries have no gettid function.
long threadId() {
    return syscall(SYS_gettid);
}

// The LL suffix makes the product 64 bits wide. A present-day time is about 1.7e18 nanoseconds,
// below the limit of about 9.2e18.
long long nowNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The fields of a delivered line: seconds, nine nanosecond digits, thread id, and what
// follows the thread id's bracket (label and message).
struct LineParts {
    long long seconds;
    // Kept as text so that the nine digits stay visible. Converting "000000042" with stoll gives
    // 42, because its default base is ten and leading zeros are harmless.
    std::string nanoseconds;
    long threadId;
    std::string rest;
};

// Splits a whole line or returns nothing. For example "12.000000034 [56][INFO]  :x" plus a line
// feed gives 12, "000000034", 56 and "[INFO]  :x".
std::optional<LineParts> parse(const std::string& line) {
    // regex_match must consume the entire text, and the last group excludes line feeds, so a
    // missing line feed or two lines run together are rejected. Being static, the pattern is
    // compiled once.
    static const std::regex shape(R"(([1-9][0-9]*)\.([0-9]{9}) \[([1-9][0-9]*)\]([^\n]*)\n)");
    std::smatch match;
    if (!std::regex_match(line, match, shape)) {
        return std::nullopt;
    }
    return LineParts{std::stoll(match[1]), match[2], std::stol(match[3]), match[4]};
}

// What follows the thread id, or a note that the line has the wrong shape.
std::string rest(const std::string& line) {
    const auto parts = parse(line);
    return parts ? parts->rest : "malformed line: " + line;
}

// The vector has no lock of its own. The threaded test therefore depends on Log delivering one
// line at a time.
struct Capture : LogListener {
    void receiveLine(std::string line) override { lines.push_back(line); }
    std::vector<std::string> lines;
};

// Every test starts with its own listener registered and no file sink, and leaves none.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        registerListener(&capture);
        registerFile(nullptr);
    }
    // Must run before capture is destroyed, because Log would otherwise keep a pointer to a dead
    // listener into the next test.
    void TearDown() override {
        registerListener(nullptr);
        registerFile(nullptr);
    }
    Capture capture;
};

TEST(ExceptionRecord, DefaultsNameTheHeaderAsTheEngineIncludesIt) {
    // Set right before the construction, because the default error number is errno at that moment.
    errno = EDOM;
    const Exception e("pgm keyword must be specified.");
    EXPECT_EQ(e.className, "");
    EXPECT_EQ(e.file, "../Vantor/Exception");
    // The number is compared literally, here and in the logged text of
    // ExceptionLogsOneLineBeforeItIsThrown, so both must change if the header's line does.
    EXPECT_EQ(e.line, 18);
    EXPECT_EQ(e.text, "pgm keyword must be specified.");
    EXPECT_EQ(e.errorNumber, EDOM);
}

// Only -1 is replaced by errno. Zero and -2 are stored as given, which shows that the test is for
// that one value and not for negative numbers.
TEST(ExceptionRecord, MinusOneAsksForTheErrnoOfConstruction) {
    const struct {
        int argument;
        int stored;
    } cases[] = {{-1, ENOENT}, {0, 0}, {EACCES, EACCES}, {-2, -2}};
    for (const auto& c : cases) {
        // Set again in each round, since the assertions of the round before may have changed
        // errno.
        errno = ENOENT;
        const Exception e("x.", "File", 35, c.argument);
        EXPECT_EQ(e.errorNumber, c.stored) << c.argument;
        EXPECT_EQ(e.file, "File");
        EXPECT_EQ(e.line, 35);
    }
}

TEST_F(LogTest, ExceptionLogsOneLineBeforeItIsThrown) {
    const struct {
        std::function<Exception()> raise;
        const char* logged;
    } cases[] = {
        {[] { return Exception("pgm keyword must be specified."); },
         "[EXCEPT]: pgm keyword must be specified.(../Vantor/Exception:18)"},
        {[] { return Exception("Error opening file x.", "File", 35); },
         "[EXCEPT]: Error opening file x.(File:35)"},
    };
    for (const auto& c : cases) {
        capture.lines.clear();
        try {
            // The line is written while raise() constructs the exception. Finding exactly one in
            // the handler also shows that passing the object through std::function and throw logs
            // nothing more.
            throw c.raise();
        } catch (const Exception&) {
            ASSERT_EQ(capture.lines.size(), 1u);
            EXPECT_EQ(rest(capture.lines[0]), c.logged);
        }
    }
}

// The label is chosen by the whole value: 3 contains the bit of LOG_WARN, which is 2, yet gets the
// fallback label, as do 128 and -1. Debug labels end in one more space per level, so deeper
// messages are indented.
TEST_F(LogTest, Labels) {
    const struct {
        int level;
        const char* label;
    } cases[] = {
        {LOG_NONE, "[NONE]  :"},
        {LOG_INFO, "[INFO]  :"},
        {LOG_WARN, "[WARN]  :"},
        {LOG_EXCEPT, "[EXCEPT]: "},
        {LOG_DEBUG_1, "[DEBUG1]: "},
        {LOG_DEBUG_2, "[DEBUG2]:  "},
        {LOG_DEBUG_3, "[DEBUG3]:   "},
        {LOG_DEBUG_4, "[DEBUG4]:    "},
        {3, "[?]     ?"},
        {128, "[?]     ?"},
        {-1, "[?]     ?"},
    };
    for (const auto& c : cases) {
        capture.lines.clear();
        // The temporary is destroyed at the end of this statement, so the line has arrived before
        // the assertions look for it.
        Log(c.level) << "msg";
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_EQ(rest(capture.lines[0]), std::string(c.label) + "msg") << c.level;
    }
}

TEST_F(LogTest, PrefixHoldsTheTimeAndThreadOfCreation) {
    const long long before = nowNanoseconds();
    {
        Log line(LOG_INFO);
        usleep(20000); // delivery comes later than creation
    }
    const long long after = nowNanoseconds();
    ASSERT_EQ(capture.lines.size(), 1u);
    const auto parts = parse(capture.lines[0]);
    ASSERT_TRUE(parts) << capture.lines[0];
    const long long stamp = parts->seconds * 1000000000LL + std::stoll(parts->nanoseconds);
    EXPECT_GE(stamp, before);
    // The sleep lasts at least 20 ms, or 20000000 ns. A stamp taken at delivery instead of
    // creation would exceed this bound.
    EXPECT_LE(stamp, after - 20000000LL);
    EXPECT_EQ(parts->threadId, threadId());
}

TEST_F(LogTest, MessageIsStreamedWithTheStreamDefaults) {
    ZString view("view");
    // Moves the cursor to show that streaming ignores it: the expected text is still "view" and
    // not "ew".
    view.incrementCursor(2);
    const std::string standard = "std";
    const struct {
        std::function<void()> write;
        std::string message;
    } cases[] = {
        {[] { Log{LOG_INFO}; }, ""},
        {[] { Log(LOG_INFO) << 5; }, "5"},
        {[] { Log(LOG_INFO) << std::setw(3) << 7; }, "  7"},
        {[] { Log(LOG_INFO) << true; }, "1"},
        {[&] { Log(LOG_INFO) << "x" << 5 << view; }, "x5view"},
        {[&] { Log(LOG_INFO) << view << standard; }, "viewstd"},
    };
    for (const auto& c : cases) {
        capture.lines.clear();
        c.write();
        ASSERT_EQ(capture.lines.size(), 1u);
        EXPECT_EQ(rest(capture.lines[0]), "[INFO]  :" + c.message);
    }
}

TEST_F(LogTest, SeqCountsFinishedLinesWithOrWithoutSinks) {
    const int start = Log::seq;
    Log(LOG_INFO) << "one";
    EXPECT_EQ(Log::seq, start + 1);

    registerListener(nullptr);
    Log(LOG_INFO) << "dropped";
    Log(LOG_WARN) << "dropped";
    // The two dropped lines count although no sink exists, giving 1 + 2 = 3.
    EXPECT_EQ(Log::seq, start + 3);

    registerListener(&capture);
    {
        Log discarded(LOG_INFO);
        discarded << "never delivered";
        // Clearing output keeps the line from the sinks and also out of seq, unlike a line that
        // merely has no sink.
        discarded.output = false;
    }
    EXPECT_EQ(Log::seq, start + 3);
    EXPECT_EQ(capture.lines.size(), 1u);
}

TEST_F(LogTest, ListenerIsReplacedAndRemoved) {
    Capture other;
    // There is one listener slot, so this replaces the fixture's listener, which then hears
    // nothing.
    registerListener(&other);
    Log(LOG_INFO) << "to the other";
    registerListener(nullptr);
    Log(LOG_INFO) << "to nobody";
    EXPECT_EQ(capture.lines.size(), 0u);
    ASSERT_EQ(other.lines.size(), 1u);
    EXPECT_EQ(rest(other.lines[0]), "[INFO]  :to the other");
}

TEST_F(LogTest, LinesFromThreadsArriveWholeAndCounted) {
    constexpr int threads = 4;
    constexpr int linesEach = 250;
    const int start = Log::seq;
    std::vector<long> ids(threads);
    kivtest::failedRounds(threads, linesEach, [&ids](int t, int i) {
        // Each thread writes just its own element, so the vector needs no lock.
        ids[t] = threadId();
        Log(LOG_DEBUG_1) << "thread " << t << " line " << i;
        return true;
    });
    EXPECT_EQ(Log::seq, start + threads * linesEach);
    // The braces reject narrowing from int. This compiles because both factors are constants whose
    // product, 1000, fits.
    ASSERT_EQ(capture.lines.size(), size_t{threads * linesEach});
    // Holds the line number expected next from each thread. Threads may interleave, but the lines
    // of one thread must arrive in the order it wrote them.
    std::vector<int> next(threads, 0);
    for (const std::string& line : capture.lines) {
        const auto parts = parse(line);
        ASSERT_TRUE(parts) << line;
        // "[DEBUG1]: thread " has 17 characters, so the digit is at index 17. This reads one
        // digit, so the test works for at most ten threads.
        const int t = parts->rest[17] - '0'; // "[DEBUG1]: thread T"
        ASSERT_TRUE(t >= 0 && t < threads) << line;
        EXPECT_EQ(parts->threadId, ids[t]);
        EXPECT_EQ(parts->rest,
                  "[DEBUG1]: thread " + std::to_string(t) + " line " + std::to_string(next[t]++));
    }
}

// Notes, for each line, how long the file sink's file was when the listener got it.
struct FileWatcher : LogListener {
    void receiveLine(std::string line) override {
        struct stat status {};
        ::stat(path.c_str(), &status);
        // Taken during delivery, this size shows what had reached the file before the listener was
        // called.
        fileSizes.push_back(status.st_size);
        lines.push_back(line);
    }
    std::string path;
    std::vector<off_t> fileSizes;
    std::vector<std::string> lines;
};

TEST_F(LogTest, ListenerGetsEachLineBeforeTheFileWithTheSameText) {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char folder[] = "/tmp/kiv-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    FileWatcher watcher;
    watcher.path = std::string(folder) + "/log";
    {
        File file(ZString(watcher.path.c_str()), O_WRONLY | O_CREAT | O_APPEND, 0600);
        registerListener(&watcher);
        registerFile(&file);
        Log(LOG_INFO) << "first";
        Log(LOG_WARN) << "second";
        // Both sinks go before the scope ends, because file is closed and destroyed there.
        registerFile(nullptr);
        registerListener(nullptr);
    }
    File log(ZString(watcher.path.c_str()), O_RDONLY, 0);
    log.read();
    // The contents are already in memory. Removing the folder before the assertions leaves nothing
    // behind when one of them ends the test early.
    std::filesystem::remove_all(folder);

    ASSERT_EQ(watcher.lines.size(), 2u);
    // The first line finds an empty file and the second finds exactly the first line's bytes, so
    // the listener comes before the file each time.
    EXPECT_EQ(watcher.fileSizes, (std::vector<off_t>{0, off_t(watcher.lines[0].size())}));
    EXPECT_EQ(log.asString(), watcher.lines[0] + watcher.lines[1]);
    EXPECT_EQ(rest(watcher.lines[1]), "[WARN]  :second");
}

TEST_F(LogTest, SinkTakesOnlyTheLevelsItRegisteredFor) {
    char folder[] = "/tmp/kiv-log-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/log";
    {
        File file(ZString(path.c_str()), O_WRONLY | O_CREAT | O_APPEND, 0600);
        Log(&capture, LOG_WARN | LOG_EXCEPT);
        Log(&file, LOG_DEBUG_1);
        // The listener's mask is 2 | 4 = 6 and the file's is 8. Levels 3 and -1 share bits with a
        // mask but reach neither sink, so sharing a bit is not enough to be heard.
        for (int level :
             {LOG_NONE, LOG_INFO, LOG_WARN, LOG_EXCEPT, LOG_DEBUG_1, LOG_DEBUG_2, 3, -1})
            Log(level) << "level " << level;
        registerFile(nullptr);
    }
    File log(ZString(path.c_str()), O_RDONLY, 0);
    log.read();
    std::filesystem::remove_all(folder);

    std::vector<std::string> heard;
    for (const std::string& line : capture.lines)
        heard.push_back(rest(line));
    EXPECT_EQ(heard, (std::vector<std::string>{"[WARN]  :level 2", "[EXCEPT]: level 4"}));
    // parse accepts a single line, so this also proves that the file received nothing else.
    EXPECT_EQ(rest(log.asString()), "[DEBUG1]: level 8");
}

TEST_F(LogTest, HasSinkAnswersForTheLevelsOfTheSinksRegistered) {
    File devNull(ZString("/dev/null"), O_WRONLY, 0);
    const struct {
        int listenerLevels;
        int fileLevels;
        std::vector<int> heard;
        std::vector<int> unheard;
    } cases[] = {
        {LOG_ALL, LOG_NONE, {LOG_NONE, LOG_INFO, LOG_DEBUG_4, 3, -1}, {}},
        {LOG_WARN, LOG_NONE, {LOG_WARN}, {LOG_NONE, LOG_INFO, LOG_DEBUG_1, LOG_DEBUG_2, -1}},
        {LOG_WARN, LOG_DEBUG_2, {LOG_WARN, LOG_DEBUG_2}, {LOG_DEBUG_1, LOG_EXCEPT}},
        {LOG_NONE, LOG_NONE, {}, {LOG_NONE, LOG_WARN, LOG_DEBUG_1}},
    };
    for (const auto& c : cases) {
        Log(&capture, c.listenerLevels);
        // In this table LOG_NONE means that no file is registered. The listener, in contrast, is
        // registered even with LOG_NONE and then hears nothing, not even a line of level LOG_NONE.
        if (c.fileLevels != LOG_NONE)
            Log(&devNull, c.fileLevels);
        for (int level : c.heard)
            EXPECT_TRUE(Log::hasSink(level)) << c.listenerLevels << " " << level;
        for (int level : c.unheard)
            EXPECT_FALSE(Log::hasSink(level)) << c.listenerLevels << " " << level;
        // Removes the file so that its levels do not count in the next row, which may register
        // none.
        registerFile(nullptr);
    }
    registerListener(nullptr);
    EXPECT_FALSE(Log::hasSink());
    EXPECT_FALSE(Log::hasSink(LOG_WARN));
    Log(&capture, LOG_WARN);
    EXPECT_TRUE(Log::hasSink());
}

// A part of a message that counts how often it is streamed.
struct CountedPart {
    // Mutable because the stream operator takes the part by const reference and still has to
    // count.
    mutable int streamed = 0;
};
// Declared in the namespace of CountedPart so that argument-dependent lookup finds it from inside
// writeLine, whose header comes earlier.
std::ostream& operator<<(std::ostream& out, const CountedPart& part) {
    ++part.streamed;
    return out << "part";
}

TEST_F(LogTest, WriteLineBuildsOnlyALineThatASinkTakes) {
    Log(&capture, LOG_WARN);
    // Moves counts still held by this thread into seq before start is read. Otherwise the heard
    // line below could add them and the total would exceed start + 2.
    Log::foldUnheard();
    const int start = Log::seq;
    const CountedPart part;
    Log::writeLine(LOG_DEBUG_1, "unheard ", part);
    EXPECT_EQ(part.streamed, 0);
    EXPECT_EQ(Log::seq, start); // counted in the thread, not yet in seq
    Log::writeLine(LOG_WARN, "heard ", 1, ' ', part, ZString("z"));
    EXPECT_EQ(part.streamed, 1);
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(rest(capture.lines[0]), "[WARN]  :heard 1 partz");
    EXPECT_EQ(Log::seq, start + 2); // the unheard line first, then the heard one
}

TEST_F(LogTest, MessageOfALineIsWhatFollowsItsLabel) {
    const struct {
        int level;
        const char* message;
    } cases[] = {
        {LOG_WARN, "Cannot open file x."}, {LOG_DEBUG_4, " indented"}, {LOG_NONE, ""},
        {LOG_EXCEPT, "a ] [WARN]  : b"},   {7, "odd level"},
    };
    for (const auto& c : cases) {
        capture.lines.clear();
        Log(c.level) << c.message;
        ASSERT_EQ(capture.lines.size(), 1u);
        // The label must be cut by its own length and not by searching: one message contains text
        // that looks like a label, and another starts with a space right after a label that ends
        // in spaces. The closing line feed is not part of the message.
        EXPECT_EQ(Log::messageOf(capture.lines[0]), c.message);
    }
}

// Throws what it is given from inside the delivery, or writes a line of its own there.
struct Troublemaker : LogListener {
    void receiveLine(std::string line) override {
        // Stored before the trouble starts, so the line is kept even when trouble() throws.
        lines.push_back(line);
        trouble();
    }
    std::function<void()> trouble;
    std::vector<std::string> lines;
};

TEST_F(LogTest, ListenerThatThrowsOrWritesHasItsLineAndLeavesTheLockFree) {
    // An Exception writes a line of its own, which is dropped but counted.
    const struct {
        std::function<void()> trouble;
        // How far seq rises for each line written by the test: 2 where the trouble logs a line of
        // its own, so two lines then add 4.
        int linesEach;
    } cases[] = {
        {[] { throw std::runtime_error("listener failed"); }, 1},
        {[] { throw Exception("Listener failed."); }, 2},
        {[] { Log(LOG_WARN) << "from inside the listener"; }, 2},
        {[] { throw 7; }, 1},
    };
    for (const auto& c : cases) {
        Troublemaker listener;
        listener.trouble = c.trouble;
        registerListener(&listener);
        const int start = Log::seq;
        Log(LOG_INFO) << "first";
        Log(LOG_INFO) << "second"; // the lock was released, not left held
        registerListener(nullptr); // registration takes the same lock
        ASSERT_EQ(listener.lines.size(), 2u);
        EXPECT_EQ(rest(listener.lines[1]), "[INFO]  :second");
        EXPECT_EQ(Log::seq, start + 2 * c.linesEach);
    }
}

// Sleeps inside the delivery, noting whether it was removed before it returned.
struct SlowListener : LogListener {
    // The sleep widens the time in which a removal could overlap a delivery. The flags are atomic
    // because the writer thread and the test thread both use them.
    void receiveLine(std::string) override {
        inside = true;
        usleep(2000);
        if (removed)
            removedWhileInside = true;
        inside = false;
        ++lines;
    }
    std::atomic<bool> inside = false;
    std::atomic<bool> removed = false;
    std::atomic<bool> removedWhileInside = false;
    std::atomic<int> lines = 0;
};

TEST_F(LogTest, SinkIsNeverRemovedWhileItReceivesALine) {
    registerListener(nullptr);
    SlowListener listener;
    std::atomic<bool> stop = false;
    std::thread writer([&stop] {
        while (!stop)
            Log(LOG_INFO) << "line";
    });
    for (int round = 0; round < 20; ++round) {
        // Cleared before registering again, or the first delivery of this round would see the flag
        // of the last one and report a false overlap.
        listener.removed = false;
        const int before = listener.lines;
        registerListener(&listener);
        // Waits until a delivery has begun or finished in this round, so that the removal below
        // has a good chance of falling inside one.
        while (listener.lines == before && !listener.inside)
            std::this_thread::yield();
        registerListener(nullptr);
        listener.removed = true;
        // Removal must wait for a running delivery, so once it has returned the listener can no
        // longer be inside.
        EXPECT_FALSE(listener.inside);
    }
    stop = true;
    writer.join();
    EXPECT_FALSE(listener.removedWhileInside);
}

TEST_F(LogTest, LinesWithoutASinkAreCountedPerThreadAndSummedExactly) {
    registerListener(nullptr);
    constexpr int threads = 4;
    constexpr int linesEach = 1000;
    const int start = Log::seq;
    // Even threads build a line that is dropped and odd ones just count one. Both ways must add
    // the same, 4 * 1000 = 4000 in all.
    kivtest::failedRounds(threads, linesEach, [](int t, int) {
        if (t % 2 == 0)
            Log(LOG_DEBUG_1) << "built and dropped";
        else
            Log::countUnheard();
        return true;
    });
    EXPECT_EQ(Log::seq, start + threads * linesEach);
    Log::countUnheard();
    // The test's own thread is still running, so its count is moved into seq explicitly. The other
    // threads' counts had to arrive without such a call.
    Log::foldUnheard();
    EXPECT_EQ(Log::seq, start + threads * linesEach + 1);
}

// Notes the value of seq as each line reaches it.
struct SeqWatcher : LogListener {
    // Reads seq inside the delivery, when the line being delivered is not yet counted.
    void receiveLine(std::string) override { seen.push_back(Log::seq); }
    std::vector<int> seen;
};

TEST_F(LogTest, SinkFindsEveryEarlierLineOfItsThreadInSeq) {
    SeqWatcher watcher;
    Log(&watcher, LOG_WARN);
    const int start = Log::seq;
    // Lines no sink hears, counted or built, between lines that the watcher hears.
    const struct {
        int counted;
        int built;
    } gaps[] = {{3, 0}, {0, 0}, {5, 1}, {0, 2}, {1000, 0}};
    std::vector<int> expected;
    int lines = 0;
    for (const auto& gap : gaps) {
        for (int i = 0; i < gap.counted; ++i)
            Log::countUnheard();
        for (int i = 0; i < gap.built; ++i)
            Log(LOG_DEBUG_1) << "unheard";
        lines += gap.counted + gap.built;
        // Recorded before the heard line is added, as the watcher sees it. The gaps give start +
        // 3, then 4 after one heard line, then 5 + 6 = 11, then 14 and 1015.
        expected.push_back(start + lines);
        Log(LOG_WARN) << "heard";
        ++lines;
    }
    EXPECT_EQ(watcher.seen, expected);
    EXPECT_EQ(Log::seq, start + lines);
}

// Counts unheard lines from its destructor, which runs after those of the thread-local
// objects constructed after it.
struct LateLines {
    ~LateLines() {
        for (int i = 0; i < count; ++i)
            Log::countUnheard();
    }
    int count = 0;
};

TEST_F(LogTest, UnheardLinesOfAThreadThatEndsAreKept) {
    registerListener(nullptr);
    const struct {
        int counted;
        int countedLate;
    } cases[] = {{1, 0}, {250, 0}, {0, 3}, {40, 7}};
    for (const auto& c : cases) {
        const int start = Log::seq;
        std::thread([c] {
            // Constructed when control reaches this line, before the thread's first countUnheard.
            // Thread-local objects are destroyed in reverse order, so any that Log creates later
            // are gone when late counts its lines, and those must still reach seq.
            thread_local LateLines late;
            late.count = c.countedLate;
            for (int i = 0; i < c.counted; ++i)
                Log::countUnheard();
        }).join();
        EXPECT_EQ(Log::seq, start + c.counted + c.countedLate) << c.counted << " " << c.countedLate;
    }
}

TEST_F(LogTest, LineThatMemoryCannotHoldIsDroppedWithoutAThrow) {
    // 200 characters are too many for the small buffer inside a string, so holding the message
    // needs an allocation.
    const std::string longMessage(200, 'm');
    const int start = Log::seq;
    {
        Log built(LOG_INFO);
        built << longMessage; // the line is whole; copying it out for the sinks fails
        kivtest::failAllocations = true;
    }
    // Turned off before the test goes on, since the assertions may allocate too.
    kivtest::failAllocations = false;
    EXPECT_NO_THROW({
        kivtest::failAllocations = true;
        Log(LOG_INFO) << longMessage; // not even the prefix fits
        kivtest::failAllocations = false;
    });
    // Repeated because a throw inside the macro would skip the reset there and leave allocations
    // failing.
    kivtest::failAllocations = false;
    EXPECT_EQ(capture.lines.size(), 0u);
    // Both lines are lost but still counted.
    EXPECT_EQ(Log::seq, start + 2);
    Log(LOG_INFO) << "after";
    ASSERT_EQ(capture.lines.size(), 1u);
    EXPECT_EQ(rest(capture.lines[0]), "[INFO]  :after");
}

} // namespace
} // namespace vantor
