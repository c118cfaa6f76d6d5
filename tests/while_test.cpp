// The while tag: a loop whose condition, the if tag's, is read afresh before each pass.
#include "../engine/Limits"
#include "render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using kivtest::render;
using kivtest::renderError;
using vantor::ZString;

namespace {

// The body goes between <kiv> and </kiv>, and output is the whole text expected from rendering
// that document.
struct Case {
    std::string body;
    std::string output;
};

// A variable that was not set reads as empty, so the first case runs with n as "", "c" and "cc"
// and stops at "ccc". In the second, #[value1] writes nothing even in the pass where n is "c".
// With eval="no" the body comes out once as it stands: expr is "true" but nothing repeats, and the
// set does not run, so the $[g] after the loop is empty.
TEST(While, RepeatsWhileTheConditionReadsTrue) {
    for (const Case& c : {
             Case{"<while value1=\"$[n]\" type=\"ne\" value2=\"ccc\">[$[n]]"
                  "<set name=\"n\" value=\"$[n]c\"/></while>",
                  "[][c][cc]"},
             Case{"<while value1=\"$[n]\" type=\"lt\" value2=\"cc\">#[value1]|"
                  "<set name=\"n\" value=\"$[n]c\"/></while>",
                  "||"},
             Case{"<set name=\"go\" value=\"true\"/>"
                  "<while expr=\"$[go]\">x#[expr]<set name=\"go\" value=\"false\"/></while>",
                  "xtrue"},
             Case{"<set name=\"s\" value=\"a\"/>"
                  "<while value1=\"$[s]\" type=\"ne\" value2=\"done\">$[s]"
                  "<if value1=\"$[s]\" type=\"eq\" value2=\"a\"><set name=\"s\" value=\"b\"/>"
                  "<else><set name=\"s\" value=\"done\"/></if></while>",
                  "ab"},
             Case{"<while value1=\"$[i]\" type=\"lt\" value2=\"cc\"><set name=\"j\" value=\"\"/>"
                  "<while value1=\"$[j]\" type=\"lt\" value2=\"cc\">."
                  "<set name=\"j\" value=\"$[j]c\"/></while>|"
                  "<set name=\"i\" value=\"$[i]c\"/></while>",
                  "..|..|"},
             Case{"<while expr=\"false\">x</while>", ""},
             Case{"<while>x</while>", ""},
             Case{"<while value2=\"b\" type=\"x\">x</while>", ""},
             Case{"<while expr=\"true\" eval=\"no\">#[expr]$[g]<set name=\"g\" value=\"1\"/>"
                  "</while>$[g]",
                  "#[expr]$[g]<set name=\"g\" value=\"1\"/>"},
         }) {
        // A new Global for each case keeps the variables of one body from the next: the first two
        // cases both need n to start unset.
        kiv::Global global;
        global.diagnostics = nullptr;
        EXPECT_EQ(render("<kiv>" + c.body + "</kiv>", global), c.output) << c.body;
    }
}

// The trace holds one line for each evaluation, so a loop of one pass gives two: the "true" that
// lets it run and the "false" that ends it. With eval="no" the expression is not evaluated at all.
TEST(While, EvaluatesTheConditionBeforeEachPass) {
    for (const Case& c : {
             Case{"<set name=\"go\" value=\"true\"/>"
                  "<while expr=\"$[go]\"><set name=\"go\" value=\"false\"/></while>",
                  "Expression construction:true\nExpression construction:false\n"},
             Case{"<while expr=\"true\" eval=\"no\">x</while>", ""},
         }) {
        EXPECT_EQ(kivtest::traceOf("<kiv>" + c.body + "</kiv>"), c.output) << c.body;
    }
}

// The condition's attributes are resolved anew before every pass, while the passes read more of
// the document (here many heads) into the index that holds them.
TEST(While, ResolvesItsConditionAnewAsItsBodyIsRead) {
    std::string heads;
    for (int i = 0; i < 200; ++i)
        heads += "<kiv a=\"" + std::to_string(i) + "\" b=\"#[a]\"/>";
    // n is printed after it is raised, which gives 1, 2 and 3, and then 3 lt 3 ends the loop.
    // #[limit] comes from the kiv tag around the loop, and the heads themselves write nothing.
    const std::string document = "<kiv limit=\"3\"><set name=\"n\" value=\"0\"/><while "
                                 "value1=\"$[= n]\" value2=\"#[limit]\" "
                                 "type=\"lt\"><set name=\"n\" expr=\"n + 1\"/>" +
                                 heads + "$[n]</while></kiv>";
    EXPECT_EQ(render(document), "123");
}

TEST(While, LoopThatNeverEndsIsAFault) {
    kiv::Global global;
    const kivtest::Fault fault = kivtest::renderFault(
        "<kiv>ab<while value1=\"a\" type=\"eq\" value2=\"a\">x</while></kiv>", global);
    // The number is written out here, so a change of the cap must be made here too; the next test
    // builds its text from kiv::maxWhilePasses.
    EXPECT_EQ(fault.text, "while tag exceeded 1000000 passes.");
    // The place is the offset of the loop's opening "<", counted from zero: "<kiv>" takes 5 bytes
    // and "ab" 2.
    EXPECT_EQ(fault.where, 7);
}

// A loop may make exactly the capped number of passes; one that needs a pass more is the
// fault.
TEST(While, MakesAtMostTheCappedNumberOfPasses) {
    const std::string cap = std::to_string(kiv::maxWhilePasses);
    // n starts at 0 and grows by 1 a pass, so "lt" makes exactly cap passes and leaves n equal to
    // cap. With "le" the condition still holds there and calls for one pass more.
    const auto counting = [](const std::string& condition) {
        return "<kiv><set name=\"n\" value=\"0\"/><while expr=\"$[n] " + condition +
               "\"><set name=\"n\" expr=\"$[n] + 1\"/></while>$[n]</kiv>";
    };
    EXPECT_EQ(render(counting("lt " + cap)), cap);
    EXPECT_EQ(renderError(counting("le " + cap)), "while tag exceeded " + cap + " passes.");
}

// The same attributes, as a while and as an if tag, each with a container that would store
// "s" if it ran.
TEST(While, ChecksItsConditionAsTheIfTagDoes) {
    struct Fault {
        std::string attributes;
        std::string error;
    };
    // An empty error stands for no fault. Where value2 and type are both missing, value2 is the
    // one reported. The rows with eval="no" fault just the same, so that attribute does not switch
    // the checks off. With neither value1 nor expr even an unknown type passes.
    for (const Fault& c : {
             Fault{"value1=\"a\" expr=\"true\"",
                   "Either value1 or expr can be specified but not both."},
             Fault{"value1=\"a\"", "value2 required if value1 specified."},
             Fault{"value1=\"a\" type=\"eq\"", "value2 required if value1 specified."},
             Fault{"value1=\"a\" value2=\"b\"", "type expected if value1 and value2 specified."},
             Fault{"value1=\"a\" value2=\"b\" type=\"is\"",
                   "type must be one of eq, ne, lt, le, gt, ge."},
             Fault{"value1=\"a\" value2=\"b\" type=\"is\" eval=\"no\"",
                   "type must be one of eq, ne, lt, le, gt, ge."},
             Fault{"expr=\"true\" value2=\"b\"", "value2 should not be specified with expr."},
             Fault{"expr=\"true\" value2=\"b\" type=\"eq\"",
                   "value2 should not be specified with expr."},
             Fault{"expr=\"true\" type=\"eq\"", "type should not be specified with expr."},
             Fault{"expr=\"true\" type=\"eq\" eval=\"no\"",
                   "type should not be specified with expr."},
             Fault{"value2=\"b\" type=\"is\"", ""},
         }) {
        for (const std::string tag : {"while", "if"}) {
            kiv::Global global;
            global.diagnostics = nullptr;
            std::string element =
                "<" + tag + " " + c.attributes + "><set name=\"s\" value=\"1\"/></" + tag + ">";
            EXPECT_EQ(renderError("<kiv>" + element + "</kiv>", global), c.error) << element;
            // The container must not have run, neither after a fault nor in the last row, which
            // has no fault.
            EXPECT_EQ(global.variables.count(ZString("s")), 0u) << element;
        }
    }
}

// A break ends the loop, a continue goes on to the condition of the next pass. A while takes
// no <empty> part: the text is its own, or a part of a for or foreach around it.
TEST(While, BreakContinueAndNoEmptyPart) {
    // In the first case the third pass writes "3" but not its ";". In the last, the for makes no
    // pass, so it writes what follows its <empty>. That tag splits the for's body even inside the
    // while, which leaves "</while>" as plain text.
    for (const Case& c : {
             Case{"<set name=\"n\" value=\"0\"/><while expr=\"true\"><set name=\"n\" expr=\"n + "
                  "1\"/>$[n]<if expr=\"n == 3\"><break/></if>;</while>",
                  "1;2;3"},
             Case{"<set name=\"n\" value=\"0\"/><while expr=\"n lt 4\"><set name=\"n\" expr=\"n + "
                  "1\"/><if expr=\"n % 2 == 1\"><continue/></if>$[n];</while>",
                  "2;4;"},
             Case{"<set name=\"go\" value=\"true\"/><while expr=\"$[go]\">[<empty>]<set "
                  "name=\"go\" value=\"false\"/></while>",
                  "[<empty>]"},
             Case{"<for start=\"1\" end=\"0\" step=\"1\"><while expr=\"true\">x<empty>y</while>"
                  "</for>",
                  "y</while>"},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        EXPECT_EQ(render("<kiv>" + c.body + "</kiv>", global), c.output) << c.body;
    }
}

} // namespace
