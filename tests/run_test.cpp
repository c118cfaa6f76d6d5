// The state of a run: one store serving several runs, the limits on a whole run's memory,
// time and nesting, and faults of resources (memory, sizes past what an int counts) that
// must end a run with an Exception rather than abort it.
#include "../engine/Document"
#include "../engine/Render"
#include "nested.h"
#include "render.h"
#include "untrusted.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using vantor::ZString;

namespace {

using kivtest::renderUntrusted;

TEST(RunState, OneStoreServesRunAfterRun) {
    kiv::Global global;
    global.maxPasses = 3;
    const std::string loop = "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">#[i]</for>";
    for (int run = 0; run < 3; ++run)
        EXPECT_EQ(renderUntrusted(loop, global), "") << "run " << run;
    // Directly used tag classes start a run of their own with their outermost element.
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(kivtest::render("<kiv>" + loop + "</kiv>", global), "123");
}

TEST(RunState, CopyOfAStoreTakesItsVariablesAndNotItsRun) {
    kiv::Global global;
    global.maxNesting = 2;
    EXPECT_EQ(renderUntrusted("<set name=\"a\" value=\"1\"/>", global), "");
    kiv::Global copy = global;
    EXPECT_EQ(copy.run(), nullptr);
    EXPECT_EQ(copy.value(ZString("a")).str(), "1");
    EXPECT_EQ(renderUntrusted("<kiv><kiv><kiv/></kiv></kiv>", copy), "Tags are nested too deeply.");
}

TEST(RunState, PlaceOfAFaultIsKnownAfterTheRun) {
    kiv::Global global;
    const std::string document = "line one\n  two <if value1=\"a\">x</if>\n";
    try {
        kivtest::renderDocument(document, global);
        FAIL() << "no fault raised";
    } catch (const vantor::Exception& e) {
        ASSERT_NE(global.run(), nullptr);
        const auto position = global.run()->positionOf(e.where);
        ASSERT_TRUE(position.has_value());
        EXPECT_EQ(position->line, 2u);
        EXPECT_EQ(position->column, 7u);
        EXPECT_FALSE(global.run()->positionOf(nullptr).has_value());
    }
}

using kivtest::nestedKiv;

TEST(RunLimits, NestingLimitIsTheStoresOwn) {
    struct Case {
        int maxNesting;
        int depth;
        std::string error;
    };
    for (const Case& c :
         {Case{3, 3, ""}, Case{3, 4, "Tags are nested too deeply."}, Case{0, 256, ""},
          Case{0, 257, "Tags are nested too deeply."}, Case{1000, 600, ""}}) {
        kiv::Global global;
        global.maxNesting = c.maxNesting;
        EXPECT_EQ(renderUntrusted(nestedKiv(c.depth), global), c.error)
            << c.maxNesting << " " << c.depth;
    }
}

// The stack that one level of nesting takes at most in a Release build (the README says so),
// and what a thread needs besides.
#ifdef KIV_SANITIZED
constexpr size_t stackPerLevel = 16 * 1536; // the sanitizers' frames are larger
#else
constexpr size_t stackPerLevel = 1920;
#endif
constexpr size_t stackMargin = 48 << 10;

TEST(RunLimits, DefaultNestingFitsTheStackItNeeds) {
    // Each kind of element nested to the limit, each element a container of the next.
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"<kiv>", "</kiv>"},
                                      {"<if expr=\"true\">", "</if>"},
                                      {"<for start=\"1\" end=\"1\" step=\"1\">", "</for>"},
                                      {"<set name=\"a\">", "</set>$[a]"}}) {
        std::string document;
        for (int level = 0; level < kiv::defaultMaxNesting; ++level)
            document += open;
        document += "x";
        for (int level = 0; level < kiv::defaultMaxNesting; ++level)
            document += close;
        EXPECT_EQ(
            kivtest::renderInThread(document, stackPerLevel * kiv::defaultMaxNesting + stackMargin),
            "x")
            << open;
    }
}

// The main thread's stack as the engine counts it: RLIMIT_STACK, 8 MiB when unlimited.
size_t mainThreadStack() {
    rlimit limit{};
    getrlimit(RLIMIT_STACK, &limit);
    return limit.rlim_cur == RLIM_INFINITY ? 8u << 20 : limit.rlim_cur;
}

// A thread's stack that a few hundred levels of nesting fill.
constexpr size_t smallStack = 256 << 10;

// Runs check(thread, stack) in the main thread, then in a thread with the small stack.
template <typename Check> void inMainAndSmallThread(Check check) {
    check("main thread", mainThreadStack());
    EXPECT_TRUE(kivtest::runInThread(smallStack, [&] { check("thread of 256 KiB", smallStack); }));
}

TEST(RunLimits, NestingDeeperThanTheStackHoldsIsAFault) {
    const int depth = 100000;
    const std::string document = nestedKiv(depth);
    for (const int maxNesting : {1000000, INT_MAX}) {
        inMainAndSmallThread([&](const char* thread, size_t stack) {
            kiv::Global global;
            global.maxNesting = maxNesting;
            const kivtest::Fault fault = kivtest::renderFaultOnce(document, global);
            EXPECT_EQ(fault.text, "Tags are nested too deeply.") << thread << ", " << maxNesting;
            // At the head of an element, once the stack is nearly full.
            EXPECT_EQ(fault.where % 5, 0) << thread;
            const long level = fault.where / 5;
            EXPECT_GE(level, static_cast<long>((stack - stackMargin) / stackPerLevel)) << thread;
            EXPECT_LT(level, depth) << thread;
        });
    }
}

TEST(RunLimits, ExpressionDeeperThanTheStackHoldsIsAFault) {
    // An expression nested to its limit at every level of a nesting that the stack cannot
    // hold: the levels fill the stack until one element still has room, but its expression
    // has not. The index of a text is read as the render asks, so each expression is
    // compiled at its element's level; each parenthesis takes the compiler through three
    // operators, so that the expression needs far more stack than the nesting checks keep.
    std::string expression;
    for (int i = 0; i < kiv::maxExpressionNesting; ++i)
        expression += "1 + 1 * (";
    expression += "1" + std::string(kiv::maxExpressionNesting, ')');
    const std::string level = "<if expr=\"" + expression + " > 0\">y</if><kiv>";
    const int depth = 1000; // more than the small stack holds
    std::string document;
    for (int i = 0; i < depth; ++i)
        document += level;
    for (int i = 0; i < depth; ++i)
        document += "</kiv>";
    kivtest::Fault fault;
    ASSERT_TRUE(kivtest::runInThread(smallStack, [&] {
        kiv::Global global;
        global.maxNesting = INT_MAX;
        fault = kivtest::renderFaultOnce(document, global);
    }));
    EXPECT_EQ(fault.text, "Expression is nested too deeply.");
    EXPECT_EQ(fault.where % level.size(), 0u); // at an if element
}

TEST(RunLimits, MemoryBoundsTheWholeRun) {
    // A thousand copies of a value under the output limit: each copy is in bounds, the run
    // is not.
    std::string document;
    for (int i = 0; i < 1000; ++i)
        document += "<set name=\"v" + std::to_string(i) + "\" value=\"$[b]\"/>";
    kiv::Global global;
    global.value(ZString("b")) = std::string(1 << 20, 'b');
    global.maxOutput = 1 << 20;
    global.maxMemory = 256 << 20;
    [[maybe_unused]] const long before = kivtest::peakKilobytes();
    EXPECT_EQ(renderUntrusted(document, global), "Memory limit exceeded.");
#ifndef KIV_SANITIZED // the sanitizers' shadow memory grows with what the run holds
    EXPECT_LT(kivtest::peakKilobytes() - before, 400L << 10);
#endif
    EXPECT_LT(global.variables.size(), 300u);
}

TEST(RunLimits, MemoryCountsEveryKindOfText) {
    struct Case {
        std::string document;
        size_t maxMemory;
        std::string error;
    };
    const std::string kilobyte(1024, 'k');
    const std::string setAAgain = "<set name=\"a\" value=\"$[a]\"/>";
    const auto repeated = [](const std::string& text, int count) {
        std::string all;
        for (int i = 0; i < count; ++i)
            all += text;
        return all;
    };
    for (const Case& c : {
             // Outputs of open elements: the outer's output is held while the inner runs.
             Case{"<kiv>" + kilobyte + "<kiv>" + kilobyte + "</kiv></kiv>", 1500,
                  "Memory limit exceeded."},
             Case{"<kiv>" + kilobyte + "<kiv>" + kilobyte + "</kiv></kiv>", 2500, ""},
             // Attributes of open elements.
             Case{"<kiv a=\"" + kilobyte + "\"><kiv b=\"" + kilobyte + "\">x</kiv></kiv>", 1500,
                  "Memory limit exceeded."},
             // Names and values of the store.
             Case{"<set name=\"a\" value=\"" + kilobyte + "\"/><set name=\"b\" value=\"$[a]\"/>",
                  1500, "Memory limit exceeded."},
             // A value replaced gives back what it held.
             Case{"<set name=\"a\" value=\"" + kilobyte + "\"/>" + repeated(setAAgain, 5), 2500,
                  ""},
             // A captured file or program output.
             Case{"<read file=\"/dev/zero\" name=\"z\"/>", 100000, "Memory limit exceeded."},
             Case{"<call pgm=\"/usr/bin/yes\" name=\"y\"/>", 100000, "Memory limit exceeded."},
             Case{"<kiv><call pgm=\"/usr/bin/yes\"/></kiv>", 100000, "Memory limit exceeded."},
         }) {
        kiv::Global global;
        global.maxMemory = c.maxMemory;
        EXPECT_EQ(renderUntrusted(c.document, global), c.error) << c.document.substr(0, 60);
    }
}

TEST(RunLimits, TimeBoundsTheWholeRun) {
    // Sixteen doublings to 1 MiB, then comparisons of two such values without end.
    const std::string document =
        "<set name=\"a\" value=\"0123456789abcdef\"/><for start=\"1\" end=\"16\" step=\"1\">"
        "<set name=\"a\" value=\"$[a]$[a]\"/></for><set name=\"b\" value=\"$[a]\"/>"
        "<while value1=\"$[a]\" value2=\"$[b]\" type=\"eq\"></while>";
    kiv::Global global;
    global.maxOutput = 1 << 20;
    global.maxPasses = 100000;
    global.maxTime = 500;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(renderUntrusted(document, global), "Time limit exceeded.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(RunLimits, TimeBoundsProgramsAndReads) {
    int silent[2];
    ASSERT_EQ(pipe(silent), 0); // a pipe whose writer never writes nor ends
    for (const std::string& document : std::vector<std::string>{
             "<call pgm=\"/bin/sleep\" arg1=\"10\"/>",
             "<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"while :; do :; done\" name=\"x\"/>",
             "<read file=\"/dev/fd/" + std::to_string(silent[0]) + "\" name=\"z\"/>"}) {
        kiv::Global global;
        global.maxTime = 300;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(renderUntrusted(document, global), "Time limit exceeded.") << document;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << document;
    }
    close(silent[0]);
    close(silent[1]);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1); // the programs were killed and reaped
}

// Runs body in a child process under an address space of limit bytes; the child's exit
// status (body's result, 0 for success) or -1 when it ended abnormally.
template <typename Body> int inLimitedChild(rlim_t limit, Body body) {
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit space{limit, limit};
        setrlimit(RLIMIT_AS, &space);
        std::_Exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#ifndef KIV_SANITIZED
// The address space the process maps now, in bytes.
rlim_t mappedBytes() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE));
}
#endif

TEST(ResourceFaults, AllocationFailureIsAnException) {
#ifdef KIV_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory does not fit a limited address space";
#else
    // The inner element's output fits; the outer one's growth to take it over does not.
    const size_t size = 100u << 20;
    const std::string document = "<kiv>x<kiv>" + std::string(size, 'a') + "</kiv></kiv>";
    const int status = inLimitedChild(mappedBytes() + size + size / 2, [&] {
        kiv::Global global;
        global.diagnostics = nullptr;
        try {
            kiv::render(ZString(document.data(), document.size()), global);
        } catch (const vantor::Exception& e) {
            if (e.text != "Out of memory.")
                return 2;
            return e.where == document.data() + 6 ? 0 : 3;
        }
        return 1;
    });
    EXPECT_EQ(status, 0) << "1: no fault, 2: another fault, 3: another place, -1: abort";
#endif
}

TEST(ResourceFaults, TextPastWhatAnIntCountsIsAnException) {
#ifdef KIV_SANITIZED
    GTEST_SKIP() << "needs 2 GiB without the sanitizers' overhead";
#else
    kiv::Global global;
    EXPECT_EQ(renderUntrusted("<read file=\"/dev/zero\" name=\"z\"/>", global),
              "Text is too long.");
#endif
}

// A document too long for the engine's int-sized positions, with a MiB of room, is refused
// before any of it is read (a sparse file mapped, never touched): just past that bound, just
// below INT_MAX (which once passed the check and failed after reading 2 GB), and past INT_MAX.
TEST(ResourceFaults, DocumentPastWhatAnIntCountsIsRefused) {
    for (const size_t size : {static_cast<size_t>(INT_MAX) - (size_t{1} << 20) + 1,
                              static_cast<size_t>(INT_MAX) - 1, size_t{2200} << 20}) {
        char path[] = "/tmp/kiv-large-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        unlink(path);
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
            close(fd);
            GTEST_SKIP() << "no sparse file of 2.2 GiB here";
        }
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        close(fd);
        ASSERT_NE(mapped, MAP_FAILED);
        const ZString text(static_cast<const char*>(mapped), size);
        kiv::Global global;
        global.diagnostics = nullptr;
        std::string error;
        try {
            kiv::render(text, global);
        } catch (const vantor::Exception& e) {
            error = e.text;
        }
        std::string documentError;
        try {
            const kiv::Document document(text);
            kiv::render(document, global);
        } catch (const vantor::Exception& e) {
            documentError = e.text;
        }
        munmap(mapped, size);
        EXPECT_EQ(error, "Document is too large.") << size;
        EXPECT_EQ(documentError, "Document is too large.") << size;
    }
}

TEST(ResourceFaults, IntConversionsOfLengthsNeverWrap) {
    EXPECT_EQ(vantor::toInt(static_cast<size_t>(INT_MAX)), INT_MAX);
    EXPECT_EQ(vantor::toInt(static_cast<ptrdiff_t>(INT_MIN)), INT_MIN);
#ifdef NDEBUG
    EXPECT_THROW(vantor::toInt(static_cast<size_t>(INT_MAX) + 1), std::length_error);
    EXPECT_THROW(vantor::toInt(static_cast<ptrdiff_t>(INT_MIN) - 1), std::length_error);
#endif
    vantor::MString text("abc");
    EXPECT_THROW(text.reserve(size_t{3} << 30), std::length_error);
    EXPECT_EQ(text.str(), "abc");
}

} // namespace
