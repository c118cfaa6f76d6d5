#include "Vantor/MString"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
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

// Whether the text's bytes lie inside the object itself, so that it holds no heap buffer.
bool heldInside(const MString& m) {
    const auto* object = reinterpret_cast<const char*>(&m);
    const std::less_equal<const char*> notAfter;
    return notAfter(object, m.getData()) && notAfter(m.getData(), object + sizeof m);
}

// The storage fits the text: the object's own, or at most twice what the text needs.
bool fitsText(const MString& m) {
    const size_t needed = static_cast<size_t>(m.offset()) + m.getLength() + 1;
    return heldInside(m) || static_cast<size_t>(m.getBufferSize()) <= 2 * needed;
}

// One string taken through a sequence of edits. After each, the storage has a byte to spare;
// a text that outgrows the object's room moves to a heap buffer that fits it, a heap buffer
// grows at least twofold when it grows, and shrinks, to fit, only when the text has fallen
// to a quarter of it.
TEST(MStringBuffer, GrowsAtLeastTwofoldAndShrinksAtAQuarter) {
    enum class Change { stays, movesOut, grows, shrinks };
    // Removes bytes down to a length of a quarter of the buffer, plus extra bytes.
    const auto downToAQuarter = [](size_t extra) {
        return [extra](MString& m) {
            const size_t kept = static_cast<size_t>(m.getBufferSize()) / 4 + extra;
            m.remove(0, static_cast<int>(m.getLength() - kept));
        };
    };
    struct Step {
        const char* what;
        std::function<void(MString&)> edit;
        size_t length;
        Change change;
    };
    const size_t inside = MString::inlineCapacity - 1; // the longest text the object holds
    const std::vector<Step> steps = {
        {"empty", [](MString&) {}, 0, Change::stays},
        {"a short text", [&](MString& m) { m << pattern(inside); }, inside, Change::stays},
        {"a byte past the object's room", [](MString& m) { m.write('x'); }, inside + 1,
         Change::movesOut},
        {"255 bytes", [&](MString& m) { m << pattern(254 - inside); }, 255, Change::grows},
        {"the 256th byte", [](MString& m) { m.write('x'); }, 256, Change::grows},
        {"255 more", [](MString& m) { m << pattern(255); }, 511, Change::stays},
        {"the 512th byte", [](MString& m) { m.write('x'); }, 512, Change::grows},
        {"a run past twice the buffer", [](MString& m) { m << pattern(2000); }, 2512,
         Change::grows},
        {"still above a quarter", downToAQuarter(1), 641, Change::stays},
        {"down to a quarter", downToAQuarter(0), 640, Change::shrinks},
        {"one-byte assignment", [](MString& m) { m = "x"; }, 1, Change::shrinks},
        {"assignment of a long text", [](MString& m) { m = pattern(3000); }, 3000, Change::grows},
        {"removal of all but one byte", [](MString& m) { m.remove(1, 2999); }, 1, Change::shrinks},
    };
    MString m;
    for (const Step& step : steps) {
        const size_t before = static_cast<size_t>(m.getBufferSize());
        step.edit(m);
        const size_t after = static_cast<size_t>(m.getBufferSize());
        EXPECT_EQ(m.getLength(), step.length) << step.what;
        EXPECT_GT(after, m.getLength()) << step.what;
        switch (step.change) {
        case Change::stays:
            EXPECT_EQ(after, before) << step.what;
            break;
        case Change::movesOut:
            EXPECT_GT(after, before) << step.what;
            EXPECT_FALSE(heldInside(m)) << step.what;
            EXPECT_TRUE(fitsText(m)) << step.what;
            break;
        case Change::grows:
            EXPECT_GE(after, 2 * before) << step.what;
            break;
        case Change::shrinks:
            EXPECT_LT(after, before) << step.what;
            EXPECT_LE(m.getLength(), before / 4) << step.what;
            EXPECT_TRUE(fitsText(m)) << step.what;
            break;
        }
    }
    EXPECT_TRUE(heldInside(m));
}

// Texts shorter than the object's own room need no heap buffer; a text sized afresh, by a
// constructor or an assignment, takes no more than twice what it needs.
TEST(MStringBuffer, ShortTextsStayInsideTheObject) {
    for (size_t length = 0; length <= 600; ++length) {
        const MString constructed(pattern(length));
        EXPECT_EQ(heldInside(constructed), length < MString::inlineCapacity) << length;
        EXPECT_TRUE(fitsText(constructed)) << length;
        MString assigned(pattern(5000));
        assigned = pattern(length);
        EXPECT_EQ(heldInside(assigned), length < MString::inlineCapacity) << length;
        EXPECT_TRUE(fitsText(assigned)) << length;
        EXPECT_EQ(whole(assigned), pattern(length)) << length;
    }
    EXPECT_TRUE(heldInside(MString()));
    EXPECT_TRUE(heldInside(MString(2.5)));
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
    EXPECT_LE(resizes, 21); // growing twofold, at most once for each bit of the length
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

// An assignment of the text's own bytes, wherever they land in it, gives those bytes: a
// text held inside the object and one in a heap buffer, short copies and long ones.
TEST(MStringBuffer, AssignmentsOfOwnBytes) {
    for (const size_t length : {size_t{12}, size_t{60}}) {
        for (size_t from = 0; from <= 3; ++from) {
            for (size_t count = 0; from + count <= length; ++count) {
                MString m(pattern(length));
                m.assign(m.getData() + from, count);
                EXPECT_EQ(whole(m), pattern(length).substr(from, count))
                    << length << " " << from << " " << count;
            }
        }
    }
}

// A fill writes into the room after the text; only what it reports is appended, the buffer
// grows first, at least twofold, when the room asked for is not there, and the cursor keeps
// its offset.
TEST(MStringBuffer, WritesInPlaceWhatTheFillReports) {
    struct Case {
        size_t before; // length of the text before
        size_t most;   // room asked for
        size_t wrote;  // bytes the fill reports
    };
    for (const Case& c : {Case{10, 100, 100}, Case{10, 5, 3}, Case{10, 245, 3}, Case{10, 246, 246},
                          Case{200, 5000, 17}, Case{0, 0, 0}, Case{300, 100, 0}}) {
        MString m(pattern(c.before));
        m.incrementCursor(static_cast<int>(c.before / 2));
        const size_t room = static_cast<size_t>(m.getBufferSize()) - c.before;
        const std::string fill = std::string(c.most, '#');
        m.writeInPlace(c.most, [&](char* to) {
            std::copy(fill.begin(), fill.end(), to); // the whole room is writable
            return c.wrote;
        });
        EXPECT_EQ(whole(m), pattern(c.before) + fill.substr(0, c.wrote)) << c.most;
        EXPECT_EQ(m.offset(), static_cast<int>(c.before / 2)) << c.most;
        const size_t buffer = static_cast<size_t>(m.getBufferSize());
        EXPECT_GT(buffer, c.before + c.most) << c.most;
        if (c.most < room)
            EXPECT_EQ(buffer, c.before + room) << c.most;
        else
            EXPECT_GE(buffer, 2 * (c.before + room)) << c.most;
    }
}

// The heap buffers of short texts are kept for reuse by the thread that released them; they
// are freed when that thread ends, and buffers released while it ends are freed at once.
TEST(MStringBuffer, BuffersKeptByAThreadAreFreedWhenItEnds) {
    // The thread machinery's own allocations and a thread's heap, made beforehand.
    std::thread([] { std::free(std::malloc(1)); }).join();
    const auto inUse = static_cast<long>(mallinfo2().uordblks);
    std::thread([] {
        // Made before any buffer is kept, so destroyed after the kept ones are freed.
        thread_local const std::vector<MString> late = [] {
            std::vector<MString> texts;
            texts.reserve(40);
            for (int index = 0; index < 40; ++index)
                texts.emplace_back(pattern(200));
            return texts;
        }();
        std::vector<std::unique_ptr<MString>> strings;
        for (const size_t length : {MString::inlineCapacity, size_t{40}, size_t{100}, size_t{200}})
            for (int index = 0; index < 100; ++index)
                strings.push_back(std::make_unique<MString>(pattern(length)));
        strings.clear();
        MString reused(pattern(50));
        EXPECT_EQ(whole(reused), pattern(50));
    }).join();
    // Kept buffers that were not freed would leave kilobytes in use; a thread's start and end
    // leave less than one.
    EXPECT_LT(std::abs(static_cast<long>(mallinfo2().uordblks) - inUse), 1024);
}

// Moving takes the text and leaves the source empty and usable. A long text's heap buffer
// changes hands, its bytes staying in place (an element's output is handed on that way,
// without a copy); a short text is copied, as the object holds it.
TEST(MStringMove, TakesTheTextAndLeavesTheSourceEmpty) {
    for (const size_t length : {size_t{0}, size_t{1}, MString::inlineCapacity - 1,
                                MString::inlineCapacity, size_t{255}, size_t{5000}}) {
        const bool onTheHeap = length >= MString::inlineCapacity;
        MString source(pattern(length));
        const char* bytes = source.getData();
        MString constructed(std::move(source));
        EXPECT_EQ(whole(constructed), pattern(length)) << length;
        EXPECT_EQ(constructed.getData() == bytes, onTheHeap) << length;
        EXPECT_EQ(constructed.offset(), 0) << length;
        EXPECT_EQ(whole(source), "") << length;
        source << "again";
        EXPECT_EQ(whole(source), "again") << length;

        // Into a target with a long text of its own and a moved cursor, which keeps its
        // offset, clamped to the new end.
        for (const size_t targetLength : {size_t{3}, size_t{3000}}) {
            MString target(pattern(targetLength));
            target.incrementCursor(2);
            bytes = constructed.getData();
            target = std::move(constructed);
            EXPECT_EQ(whole(target), pattern(length)) << length << " " << targetLength;
            EXPECT_EQ(target.getData() == bytes, onTheHeap) << length << " " << targetLength;
            EXPECT_EQ(target.offset(), std::min<int>(2, static_cast<int>(length))) << length;
            EXPECT_EQ(whole(constructed), "") << length;
            constructed = std::move(target);
        }
    }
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
    const int buffer = m.getBufferSize();
    m.read(closed);
    EXPECT_EQ(whole(m), "abc");
    EXPECT_EQ(m.offset(), 2);
    EXPECT_EQ(m.getBufferSize(), buffer);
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
