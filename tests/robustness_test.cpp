// Rendering templates that nobody trusts: switches, work limits, and resources left behind.
#include "../engine/Render"
#include "render.h"
#include "untrusted.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

using vantor::ZString;

namespace {

using kivtest::openDescriptors;

using kivtest::renderUntrusted;

TEST(Switches, DisabledTagsFailBeforeTheirOwnChecks) {
    struct Case {
        std::string document;
        std::string error;
    };
    // The second and fourth cases lack the attributes that the others give, yet must report the
    // switch and not what is missing.
    for (const Case& c :
         {Case{"<call pgm=\"/bin/echo\" name=\"x\"/>", "call tag is disabled."},
          Case{"<call></call>", "call tag is disabled."},
          Case{"<read file=\"/etc/hostname\" name=\"x\"/>", "read tag is disabled."},
          Case{"<read/>", "read tag is disabled."}}) {
        kiv::Global global;
        global.allowCall = false;
        global.allowRead = false;
        EXPECT_EQ(renderUntrusted(c.document, global), c.error) << c.document;
        // A refused tag must not leave its variable behind, not even an empty one.
        EXPECT_EQ(global.variables.count(ZString("x")), 0u) << c.document;
    }
}

TEST(Switches, OneSwitchLeavesTheOtherTagAlone) {
    kiv::Global global;
    global.allowRead = false;
    // An empty result means that no fault was raised. The program's output goes to x with its
    // final newline kept, hence "hi\n" below.
    EXPECT_EQ(renderUntrusted("<call pgm=\"/bin/echo\" arg1=\"hi\" name=\"x\"/>", global), "");
    EXPECT_EQ(global.value(ZString("x")).str(), "hi\n");
}

TEST(Limits, EveryAppendPathAndEveryLoopIsBounded) {
    struct Case {
        std::string document;
        size_t maxOutput;
        size_t maxPasses;
        std::string error;
    };
    // x starts at one byte and doubles with each pass: 512 after nine, and the tenth would make
    // 1024, past the 1000 allowed. This text never reaches the output, so the case shows that the
    // output limit also bounds values being built.
    const std::string doubling = "<set name=\"x\" value=\"x\"/><for start=\"1\" end=\"100\" "
                                 "step=\"1\"><set name=\"x\" value=\"$[x]$[x]\"/></for>";
    // Passes add up over the whole run: two loops of 600 stay under 1000 each but come to 1200
    // together. Loops without any content count as well. The last case stays within both limits
    // with 900 passes and 900 bytes, so it must succeed.
    for (const Case& c : {
             Case{"<for start=\"1\" end=\"1e9\" step=\"1\">line #[i]\n</for>", 1000, 0,
                  "Output limit exceeded."},
             Case{doubling, 1000, 0, "Output limit exceeded."},
             Case{"<for start=\"1\" end=\"1e12\" step=\"1\"></for>", 0, 1000,
                  "Pass limit exceeded."},
             Case{"<for start=\"1\" end=\"1e12\" step=\"1\"/>", 0, 1000, "Pass limit exceeded."},
             Case{"<for start=\"1\" end=\"600\" step=\"1\"></for><for start=\"1\" end=\"600\" "
                  "step=\"1\"></for>",
                  0, 1000, "Pass limit exceeded."},
             Case{"<while expr=\"true\"></while>", 0, 1000, "Pass limit exceeded."},
             Case{"<set name=\"x\" value=\"0123456789\"/>$[x]$[x]", 15, 0,
                  "Output limit exceeded."},
             Case{"<call pgm=\"/usr/bin/yes\" name=\"y\"/>", 100000, 0, "Output limit exceeded."},
             Case{"<call pgm=\"/usr/bin/yes\"/>", 100000, 0, "Output limit exceeded."},
             Case{"<read file=\"/dev/zero\" name=\"z\"/>", 100000, 0, "Output limit exceeded."},
             Case{"<for start=\"1\" end=\"900\" step=\"1\">x</for>", 1000, 1000, ""},
         }) {
        kiv::Global global;
        global.maxOutput = c.maxOutput;
        global.maxPasses = c.maxPasses;
        EXPECT_EQ(renderUntrusted(c.document, global), c.error) << c.document;
    }
    int status = 0;
    // With WNOHANG, 0 would mean a child still running and a positive number one that had ended
    // unreaped; -1 means that none is left. The program yes does not end by itself, so it has to
    // be stopped first.
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1); // the killed programs were reaped
}

TEST(Resources, HundredCallsLeaveNoDescriptorAndNoChild) {
    std::string document;
    for (int i = 0; i < 100; ++i)
        document += "<call pgm=\"/bin/cat\" input=\"text\" text=\"" + std::to_string(i) +
                    "\" name=\"all\"/>";
    // Taken before the first call, so that a pipe end left open by any of the hundred shows up as
    // a difference between the sets.
    const std::set<std::string> before = openDescriptors();
    kiv::Global global;
    EXPECT_EQ(renderUntrusted(document, global), "");
    EXPECT_EQ(openDescriptors(), before);
    int status = 0;
    EXPECT_EQ(waitpid(-1, &status, WNOHANG), -1);
    // Tells "no children" apart from other reasons for waitpid to return -1; errno has to be read
    // before another call can change it.
    EXPECT_EQ(errno, ECHILD);
    // Calls that name the same variable append to it, so the outputs 0 to 99 end up joined in
    // order, 190 digits in all.
    std::string expected;
    for (int i = 0; i < 100; ++i)
        expected += std::to_string(i);
    EXPECT_EQ(global.value(ZString("all")).str(), expected);
}

// A pipe holds far less than 10 MiB, and cat writes back while it is still reading. Sending all
// the input before reading any output would leave both sides waiting for each other.
TEST(Resources, TenMegabytesEachWayNeitherDeadlockNorLoseAByte) {
    std::string input;
    input.reserve(10 << 20);
    // The numbers keep changing (0, 7919, 15838 and so on), so a block lost, repeated or moved
    // alters the bytes compared below.
    for (long long line = 0; input.size() < (10u << 20); ++line)
        input += std::to_string(line * 7919) + " ";
    kiv::Global global;
    global.value(ZString("data")) = input;
    // The attribute takes the text through its global reference; cat writes it back.
    EXPECT_EQ(renderUntrusted("<call pgm=\"/bin/cat\" input=\"text\" text=\"$[data]\" "
                              "name=\"echoed\"/>",
                              global),
              "");
    const vantor::MString& echoed = global.value(ZString("echoed"));
    // Must stop the test on a mismatch, since memcmp reads input.size() bytes from both texts.
    ASSERT_EQ(echoed.getLength(), input.size());
    EXPECT_EQ(std::memcmp(echoed.getData(), input.data(), input.size()), 0);
}

// Plain text passing the output limit raises the fault at the byte that passes it, read as it
// is processed or from a loop's kept body alike, three ways.
TEST(Limits, PlainTextFaultsAtTheByteThatPassesTheOutputLimit) {
    struct Case {
        std::string document;
        size_t maxOutput;
        std::string passing; // the text whose first byte passes the limit
    };
    // In the loop case two passes give 20 bytes and the third has room for four, so the fault lies
    // at the "4" of the body. In the last case the inner element's "abc" counts toward the outer
    // one's five, which leaves room for "de" only.
    for (const Case& c :
         {Case{"<kiv>0123456789ABCDEF</kiv>", 10, "ABCDEF"},
          Case{"<kiv>$[v]0123456789</kiv>", 11, "9"},
          Case{"<kiv><for name=\"i\" start=\"1\" end=\"3\" step=\"1\">0123456789</for></kiv>", 24,
               "456789"},
          Case{"<kiv><kiv>abc</kiv>defgh</kiv>", 5, "fgh"}}) {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.maxOutput = c.maxOutput;
        global.value("v") = "xy";
        const kivtest::Fault fault = kivtest::renderFault(c.document, global);
        EXPECT_EQ(fault.text, "Output limit exceeded.") << c.document;
        EXPECT_EQ(fault.where, static_cast<long>(c.document.rfind(c.passing))) << c.document;
    }
}

// A long text under the limits is copied only as far as they allow: a 256 MiB template under
// a 1 MiB output limit fails having built no more than that, measured in a child of its own.
TEST(Limits, LongPlainTextIsCopiedOnlyAsFarAsTheLimitAllows) {
#ifdef KIV_SANITIZED
    GTEST_SKIP() << "the sanitizers' shadow memory grows with what the run holds";
#else
    const size_t size = size_t{256} << 20;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::string document = "<kiv>";
        document.resize(size, 'x');
        document += "</kiv>";
        // Measured once the document stands, so that its own 256 MiB do not count as growth.
        const long before = kivtest::peakKilobytes();
        kiv::Global global;
        global.diagnostics = nullptr;
        global.maxOutput = size_t{1} << 20;
        bool refused = false;
        try {
            kiv::render(ZString(document.data(), document.size()), global);
        } catch (const vantor::Exception& e) {
            refused = e.text == "Output limit exceeded.";
        }
        const long grown = kivtest::peakKilobytes() - before;
        // The exit status carries the verdict, as a failed expectation in the child would not
        // reach the parent's results. Leaving through _exit also keeps the child from running the
        // parent's exit handlers. Growth may reach just under 16 MiB, far below the document's
        // size.
        _exit(refused && grown < 16 * 1024 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
#endif
}

TEST(Resources, LargeDocumentWithoutTagsPassesThroughInBoundedMemory) {
#ifdef KIV_SANITIZED
    const size_t size = 10u << 20;
    const long factor = 8; // freed blocks stay in quarantine
#else
    const size_t size = 100u << 20;
    const long factor = 4;
#endif
    std::string document;
    document.reserve(size);
    // The marks "#", "$" and "[" open no index here, so they must come through unchanged.
    while (document.size() < size)
        document += "<p class=\"x\">plain text, # and $ and [brackets]</p>\n";
    const long before = kivtest::peakKilobytes();
    kiv::Global global;
    global.diagnostics = nullptr;
    vantor::MString output = kiv::render(ZString(document.data(), document.size()), global);
    const long grown = kivtest::peakKilobytes() - before;
    ASSERT_EQ(output.getLength(), document.size());
    EXPECT_EQ(std::memcmp(output.getData(), document.data(), document.size()), 0);
    // For 100 MiB the bound is 4 * 102400 = 409600 KiB, which has to cover the output itself, as
    // long as the document.
    EXPECT_LT(grown, factor * static_cast<long>(size / 1024)) << "peak grew by " << grown << " KiB";
}

} // namespace
