#include "Vantor/MString"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <limits>
#include <malloc.h>
#include <memory>
#include <pthread.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vantor {
namespace {

// The whole text, wherever the cursor stands.
std::string whole(const MString& m) {
    return std::string(m.getData(), static_cast<size_t>(m.offset()) + m.getLength());
}

std::string pattern(size_t count) {
    std::string bytes(count, ' ');
    for (size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<char>('a' + i % 26);
    }
    return bytes;
}

// One string taken through a sequence of edits; after each, its length and buffer size.
TEST(MStringBuffer, GrowsAtLeastTwofoldAndShrinksAtAQuarter) {
    struct Step {
        const char* what;
        std::function<void(MString&)> edit;
        size_t length;
        int bufferSize;
    };
    const std::vector<Step> steps = {
        {"empty", [](MString&) {}, 0, 256},
        {"255 bytes", [](MString& m) { m << pattern(255); }, 255, 256},
        {"the 256th byte", [](MString& m) { m.write('x'); }, 256, 512},
        {"255 more", [](MString& m) { m << pattern(255); }, 511, 512},
        {"the 512th byte doubles", [](MString& m) { m.write('x'); }, 512, 1024},
        {"a run past twice the buffer", [](MString& m) { m << pattern(2000); }, 2512, 2560},
        {"still above a quarter", [](MString& m) { m.remove(0, 1871); }, 641, 2560},
        {"down to a quarter", [](MString& m) { m.remove(0, 1); }, 640, 768},
        {"one-byte assignment", [](MString& m) { m = "x"; }, 1, 256},
    };
    MString m;
    for (const Step& step : steps) {
        step.edit(m);
        EXPECT_EQ(m.getLength(), step.length) << step.what;
        EXPECT_EQ(m.getBufferSize(), step.bufferSize) << step.what;
    }
}

TEST(MStringBuffer, ByteWiseAppendingResizesRarely) {
    MString m;
    int resizes = 0;
    for (int i = 0; i < (1 << 20); ++i) {
        const int before = m.getBufferSize();
        m.write(static_cast<char>(i));
        resizes += m.getBufferSize() != before;
    }
    EXPECT_EQ(m.getLength(), size_t{1} << 20);
    EXPECT_LE(resizes, 13); // 256 doubled up to 1 MiB + 256
}

TEST(MStringBuffer, RefusesTextsAnIntCannotCount) {
    MString m("abc");
    // The count is refused before a byte is read, so one byte stands for the text; read
    // through a volatile pointer, so that the compiler does not judge the inlined copy by it.
    const char byte = 'x';
    const char* volatile source = &byte;
    EXPECT_THROW(m.write(source, size_t{INT_MAX}), std::length_error);
    EXPECT_THROW(m.write(source, std::numeric_limits<size_t>::max()), std::length_error);
    EXPECT_EQ(whole(m), "abc");
}

// Short appends are copied in words that overlap: every length, from another text and from
// the string's own bytes, lands whole.
TEST(MStringBuffer, ShortAppendsOfEveryLength) {
    for (size_t count = 0; count <= 20; ++count) {
        MString m("ab");
        m.write(pattern(count).data(), count);
        EXPECT_EQ(whole(m), "ab" + pattern(count)) << count;
        const std::string before = whole(m);
        m.write(m.getData() + 1, std::min<size_t>(count, before.size() - 1));
        EXPECT_EQ(whole(m), before + before.substr(1, std::min<size_t>(count, before.size() - 1)))
            << count;
    }
}

// Text taken from a view into the string's own buffer survives the buffer moving.
TEST(MStringBuffer, OwnBytesAsSource) {
    MString m(pattern(255));
    m.write(ZString(m.getData(), 255));
    EXPECT_EQ(whole(m), pattern(255) + pattern(255));
    m = ZString(m.getData() + 500, 10);
    EXPECT_EQ(whole(m), pattern(255).substr(245));
}

// A fill writes into the room after the text; only what it reports is appended, the buffer
// grows first when the room asked for is not there, and the cursor keeps its offset.
TEST(MStringBuffer, WritesInPlaceWhatTheFillReports) {
    struct Case {
        size_t before; // length of the text before
        size_t most;   // room asked for
        size_t wrote;  // bytes the fill reports
        int bufferSize;
    };
    for (const Case& c : {Case{10, 100, 100, 256}, Case{10, 245, 3, 256}, Case{10, 246, 246, 512},
                          Case{200, 5000, 17, 5376}, Case{0, 0, 0, 256}}) {
        MString m(pattern(c.before));
        m.incrementCursor(static_cast<int>(c.before / 2));
        const std::string fill = std::string(c.most, '#');
        m.writeInPlace(c.most, [&](char* to) {
            std::copy(fill.begin(), fill.end(), to); // the whole room is writable
            return c.wrote;
        });
        EXPECT_EQ(whole(m), pattern(c.before) + fill.substr(0, c.wrote)) << c.most;
        EXPECT_EQ(m.offset(), static_cast<int>(c.before / 2)) << c.most;
        EXPECT_EQ(m.getBufferSize(), c.bufferSize) << c.most;
    }
}

// Short buffers are kept for reuse by the thread that released them; they are freed when
// that thread ends, and a buffer released while it ends is freed at once.
TEST(MStringBuffer, BuffersKeptByAThreadAreFreedWhenItEnds) {
    std::thread([] {}).join(); // the thread machinery's own allocations, made beforehand
    const size_t inUse = mallinfo2().uordblks;
    std::thread([] {
        std::vector<std::unique_ptr<MString>> strings;
        for (int index = 0; index < 100; ++index)
            strings.push_back(std::make_unique<MString>("x"));
        strings.clear();
        MString reused("y");
        EXPECT_EQ(whole(reused), "y");
        // Destroyed with the thread's own objects, possibly after its kept buffers.
        thread_local MString late("z");
    }).join();
    EXPECT_EQ(mallinfo2().uordblks, inUse);
}

TEST(MStringCursor, KeepsItsOffsetAcrossEdits) {
    struct Case {
        const char* what;
        std::function<void(MString&)> edit;
        int offset;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"append moving the buffer", [](MString& m) { m << pattern(10000); }, 5,
         "0123456789" + pattern(10000)},
        {"insert before the cursor", [](MString& m) { m.insert('X', 0); }, 5, "X0123456789"},
        {"remove before the cursor", [](MString& m) { m.remove(0, 2); }, 5, "23456789"},
        {"longer assignment", [](MString& m) { m = pattern(1000); }, 5, pattern(1000)},
        {"assignment shorter than the offset", [](MString& m) { m = "abc"; }, 3, "abc"},
        {"remove past the offset", [](MString& m) { m.remove(2, 8); }, 2, "01"},
        {"assignment of a double", [](MString& m) { m = 2.5; }, 0, "2.5"},
    };
    for (const Case& c : cases) {
        MString m("0123456789");
        m.incrementCursor(5);
        c.edit(m);
        EXPECT_EQ(m.offset(), c.offset) << c.what;
        EXPECT_EQ(whole(m), c.text) << c.what;
    }
}

TEST(MStringText, Doubles) {
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {3, "3"},
        {0.5, "0.5"},
        {10000, "10000"},
        {100000, "1e+05"},
        {123456, "123456"},
        {200000, "2e+05"},
        {0.001, "0.001"},
        {0.0001, "1e-04"},
        {1.5e-07, "1.5e-07"},
        {-0.0, "-0"},
        {-2.5, "-2.5"},
        {1e300, "1e+300"},
        {HUGE_VAL, "inf"},
        {-HUGE_VAL, "-inf"},
        {std::nan(""), "nan"},
        {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(whole(MString(c.value)), c.text) << "constructed";
        MString m("previous");
        m = c.value;
        EXPECT_EQ(whole(m), c.text) << "assigned";
    }
}

TEST(MStringText, AppendedInts) {
    const struct {
        int value;
        const char* text;
    } cases[] = {
        {42, "n=42"},
        {-7, "n=-7"},
        {0, "n=0"},
        {INT_MAX, "n=2147483647"},
        {INT_MIN, "n=-2147483648"},
    };
    for (const auto& c : cases) {
        MString m("n=");
        m << c.value;
        EXPECT_EQ(whole(m), c.text);
    }
}

TEST(MStringEdit, InsertAndRemove) {
    const std::string wide(300, 'w');
    struct Case {
        std::function<void(MString&)> edit;
        std::string text;
    };
    const std::vector<Case> cases = {
        {[](MString& m) { m.insert('X', 0); }, "Xabcd"},
        {[](MString& m) { m.insert('X', 4); }, "abcdX"},
        {[](MString& m) { m.insert(std::string("XY"), 2); }, "abXYcd"},
        {[&](MString& m) { m.insert(wide, 1); }, "a" + wide + "bcd"},
        {[](MString& m) { m.remove(1, 2); }, "ad"},
        {[](MString& m) { m.remove(0, 4); }, ""},
        {[](MString& m) { m.remove(4, 0); }, "abcd"},
    };
    for (const Case& c : cases) {
        MString m("abcd");
        c.edit(m);
        EXPECT_EQ(whole(m), c.text);
    }
}

// A ZString source gives its unparsed part; a const MString gives all of it.
TEST(MStringSource, TakesTheUnparsedPartOfAView) {
    const struct {
        int advance;
        const char* taken;
    } cases[] = {{0, "hello world"}, {6, "world"}, {11, ""}};
    for (const auto& c : cases) {
        ZString view("hello world");
        view.incrementCursor(c.advance);
        const ZString& constView = view;
        MString source("hello world");
        source.incrementCursor(c.advance);
        const MString& constSource = source;

        EXPECT_EQ(whole(MString(view)), c.taken);
        EXPECT_EQ(whole(MString(constView)), c.taken);
        EXPECT_EQ(whole(MString(source)), c.taken);
        EXPECT_EQ(whole(MString(constSource)), "hello world");

        MString assigned("x");
        assigned = view;
        EXPECT_EQ(whole(assigned), c.taken);
        assigned = source;
        EXPECT_EQ(whole(assigned), c.taken);

        MString appended(">");
        appended << view;
        appended.write(view);
        EXPECT_EQ(whole(appended), std::string(">") + c.taken + c.taken);

        MString inserted("[]");
        inserted.insert(view, 1);
        EXPECT_EQ(whole(inserted), std::string("[") + c.taken + "]");
    }
}

class MStringRead : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds), 0); }
    void TearDown() override {
        closeEnd(0);
        closeEnd(1);
    }
    void closeEnd(int end) {
        if (fds[end] >= 0) {
            close(fds[end]);
            fds[end] = -1;
        }
    }
    void feed(const std::string& bytes) {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    int fds[2] = {-1, -1};
};

TEST_F(MStringRead, AppendsWhatAPipeDeliversUntilItCloses) {
    feed("hi");
    closeEnd(1);
    MString m("got ");
    m.read(fds[0]);
    EXPECT_EQ(whole(m), "got hi");
}

TEST_F(MStringRead, TakesMoreThanOneBlockFromAWriterThread) {
    const std::string bytes = pattern(200000);
    std::thread writer([&] {
        feed(bytes);
        closeEnd(1);
    });
    MString m;
    m.read(fds[0]);
    writer.join();
    EXPECT_EQ(whole(m), bytes);
}

// A signal that interrupts the blocked read does not end the input.
TEST_F(MStringRead, ContinuesAfterAnInterruptedRead) {
    struct sigaction interrupt = {}, previous = {};
    interrupt.sa_handler = [](int) {};
    sigemptyset(&interrupt.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &interrupt, &previous), 0);
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        feed("before ");
        usleep(100000);
        pthread_kill(reader, SIGUSR1);
        usleep(100000);
        feed("after");
        closeEnd(1);
    });
    MString m;
    m.read(fds[0]);
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(whole(m), "before after");
}

TEST_F(MStringRead, ClosedDescriptorAppendsNothing) {
    const int closed = fds[0];
    closeEnd(0);
    MString m("abc");
    m.incrementCursor(2);
    m.read(closed);
    EXPECT_EQ(whole(m), "abc");
    EXPECT_EQ(m.offset(), 2);
    EXPECT_EQ(m.getBufferSize(), 256);
}

TEST(MStringStream, ReadsUpToOneMillionBytes) {
    const struct {
        size_t fileSize;
        size_t taken;
    } cases[] = {{10, 10}, {0, 0}, {2000000, 1000000}};
    for (const auto& c : cases) {
        const std::string bytes = pattern(c.fileSize);
        FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        std::rewind(file);
        const MString m(file);
        EXPECT_EQ(whole(m), bytes.substr(0, c.taken));
        EXPECT_EQ(m.offset(), 0);
        EXPECT_EQ(std::ftell(file), long(c.taken));
        std::fclose(file);
    }
}

} // namespace
} // namespace vantor
