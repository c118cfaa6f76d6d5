// Memory: the heap that the store holds for each global variable, the allocations of an
// element, and the peak that a run under the memory limit reaches.
#include "../Vantor/Exception"
#include "../engine/Document"
#include "../engine/Global"
#include "../engine/Render"
#include "allocations.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <malloc.h>
#include <string>

using vantor::ZString;

namespace {

constexpr size_t globals = 10000;
// Heap bytes per variable of a short name and value: its map node, name and value.
constexpr double mostPerGlobal = 320;

// Appended rather than joined with +, which g++ 12 at -O3 wrongly warns of (-Wrestrict).
std::string nameOf(size_t index) {
    std::string name = "v";
    return name.append(std::to_string(index));
}

std::string valueOf(size_t index) {
    std::string value = "value ";
    return value.append(std::to_string(index));
}

// The heap that fill leaves in use, per variable of the store it fills: the allocator's
// count of bytes in use, its chunk headers included, in every arena.
double heapPerGlobal(const std::function<void(kiv::Global&)>& fill) {
    kiv::Global global;
    global.diagnostics = nullptr;
    const size_t before = mallinfo2().uordblks;
    fill(global);
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(global.variables.size(), globals);
    return static_cast<double>(after - before) / static_cast<double>(globals);
}

TEST(StoreMemory, ShortGlobalsTakeLittleHeap) {
#ifdef KIV_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators count their own way";
#endif
    std::string document;
    for (size_t index = 0; index < globals; ++index)
        document += "<set name=\"" + nameOf(index) + "\" value=\"" + valueOf(index) +
                    "\" scope=\"global\" />";
    struct Case {
        const char* how;
        std::function<void(kiv::Global&)> fill;
    };
    const Case cases[] = {
        {"set elements",
         [&](kiv::Global& global) {
             kiv::render(ZString(document.data(), document.size()), global);
         }},
        {"a program's assignments",
         [](kiv::Global& global) {
             for (size_t index = 0; index < globals; ++index)
                 global.value(ZString(nameOf(index).c_str())) = valueOf(index);
         }},
    };
    for (const Case& c : cases)
        EXPECT_LE(heapPerGlobal(c.fill), mostPerGlobal) << c.how;
}

// The allocations of a render of text, plain or from a Document made before, each with a store
// of its own made before; the render is the second of two, so that the thread's spare blocks
// are warm, as in a program that renders again.
size_t allocationsOfRender(const std::string& text, bool prepared) {
    const ZString view(text.data(), text.size());
    const kiv::Document document(view);
    size_t counted = 0;
    for (int round = 0; round < 2; ++round) {
        kiv::Global global;
        global.diagnostics = nullptr;
        const size_t before = kivtest::allocations;
        const vantor::MString output =
            prepared ? kiv::render(document, global) : kiv::render(view, global);
        counted = kivtest::allocations - before;
        EXPECT_EQ(output.getLength(), 0u);
    }
    return counted;
}

// Every pass runs an if of one short attribute and a for of four with its variable, and writes
// nothing, so that only the elements could allocate more for more passes: none of them does.
TEST(ElementMemory, AnElementOfAFewShortAttributesAllocatesNothing) {
    const auto loop = [](int passes) {
        return "<for name=\"i\" start=\"1\" end=\"" + std::to_string(passes) +
               "\" step=\"1\"><if expr=\"false\">x</if><for name=\"j\" start=\"1\" "
               "end=\"2\" step=\"1\"></for></for>";
    };
    for (const bool prepared : {false, true}) {
        SCOPED_TRACE(prepared ? "from a Document" : "from the text");
        EXPECT_EQ(allocationsOfRender(loop(1000), prepared),
                  allocationsOfRender(loop(10), prepared));
    }
}

// What a render in a child process of its own ended with: its fault's text ("" for none) and
// the child's peak resident size, in KiB.
struct ChildRender {
    std::string fault;
    long peakKilobytes = 0;
};

ChildRender renderInChild(const std::string& document,
                          const std::function<void(kiv::Global&)>& setLimits) {
    int pipe[2];
    if (::pipe(pipe) != 0)
        return {"(no pipe)"};
    const pid_t child = fork();
    if (child == 0) {
        close(pipe[0]);
        kiv::Global global;
        global.diagnostics = nullptr;
        setLimits(global);
        std::string fault;
        try {
            kiv::render(ZString(document.data(), document.size()), global);
        } catch (const vantor::Exception& e) {
            fault = e.text;
        }
        const bool written =
            write(pipe[1], fault.data(), fault.size()) == static_cast<ssize_t>(fault.size());
        _exit(written ? 0 : 1);
    }
    close(pipe[1]);
    ChildRender rendered;
    char buffer[256];
    for (ssize_t got; (got = read(pipe[0], buffer, sizeof buffer)) > 0;)
        rendered.fault.append(buffer, static_cast<size_t>(got));
    close(pipe[0]);
    if (child < 0)
        return {"(no child)"};
    // The child's own usage: RUSAGE_CHILDREN would give the largest of every child so far.
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {"(the child failed)"};
    rendered.peakKilobytes = usage.ru_maxrss;
    return rendered;
}

// The most that a run under a memory limit of limit bytes may reach: the limit, and 64 MiB for
// the program, the document and the allocator's slack.
long mostKilobytesUnder(size_t limit) {
    return static_cast<long>((limit + (size_t{64} << 20)) / 1024);
}

// The start of a document that sets s to 2^doublings bytes of "a", doubling it with a join.
std::string doublings(int count) {
    return "<set name=\"s\" value=\"a\"/><for start=\"1\" end=\"" + std::to_string(count) +
           "\" step=\"1\"><set name=\"s\" expr=\"s ~ s\"/></for>";
}

// The texts that an expression builds count toward the memory limit as they are made: 250
// upper cases of a 1 MiB text, each held on the evaluator's stack until the joins that end the
// nesting, stop at the limit, under the limits that kiv --safe --max-memory 10000000 sets.
TEST(RunMemory, NestedTemporariesStopAtTheMemoryLimit) {
#if defined(KIV_SANITIZED) || !defined(NDEBUG)
    GTEST_SKIP() << "peaks are measured in Release-type builds without sanitizers";
#endif
    std::string expression = "upper(s)";
    for (int i = 1; i < 250; ++i)
        expression = "upper(s) ~ (" + expression + ")";
    const std::string document = doublings(20) + "<set name=\"r\" expr=\"" + expression + "\"/>";
    const size_t limit = 10000000;
    const ChildRender rendered = renderInChild(document, [&](kiv::Global& global) {
        global.allowCall = false;
        global.allowRead = false;
        global.allowInclude = false;
        global.maxOutput = size_t{1} << 20;
        global.maxPasses = 1000000;
        global.maxTime = 10000;
        global.maxMemory = limit;
    });
    EXPECT_EQ(rendered.fault, "Memory limit exceeded.");
    EXPECT_LT(rendered.peakKilobytes, mostKilobytesUnder(limit));
}

// A set's result moves into the store in place of the temporary, so that doubling a text does
// not hold it three times: 40 doublings stop at the limit, at the one that would pass it.
TEST(RunMemory, DoublingsInTheStoreStopAtTheMemoryLimit) {
#if defined(KIV_SANITIZED) || !defined(NDEBUG)
    GTEST_SKIP() << "peaks are measured in Release-type builds without sanitizers";
#endif
    const size_t limit = 1000000000;
    const ChildRender rendered =
        renderInChild(doublings(40), [&](kiv::Global& global) { global.maxMemory = limit; });
    EXPECT_EQ(rendered.fault, "Memory limit exceeded.");
    EXPECT_LT(rendered.peakKilobytes, mostKilobytesUnder(limit));
}

} // namespace
