// The for tag: passes, the loop variable's text, the step checks and the start line.
#include "render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

using kivtest::render;
using kivtest::renderError;

namespace {

// The prefix is five characters, so a position in body lies five further on in the document; the
// fault tests below add that 5 when they check where an error is reported.
std::string inRoot(const std::string& body) {
    return "<kiv>" + body + "</kiv>";
}

// A pass is made while the value is not past end, both bounds included. The step is checked only
// once a pass is due: from 3 to 1 a step of -1 or no step at all gives empty output and no error,
// while StepThatCannotEndTheLoop expects the same steps to fail from 1 to 2.
TEST(ForTag, Passes) {
    struct Case {
        std::string document;
        std::string output;
    };
    // The value grows by repeated addition, and the expected text pins that: from 0 by 0.1 the
    // last pass shows 0.9999999999999999, where start plus ten times the step would give 1. The
    // next sum is past 1, so there are eleven passes. A start that is not a number, as x, counts
    // as 0, and a nan at either bound makes no pass because no comparison with it holds.
    for (const Case& c : {
             // Further down, a loop variable named as one of the tag's own attributes hides that
             // attribute in the body: with name="start" the text #[start] gives 9, 10, 11 and not
             // the fixed 9. Without a name the body still runs, and #[i] is empty. With eval="no"
             // the body is copied once, its #[i] unreplaced.
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">#[i],</for>", "1,2,3,"},
             Case{"<for name=\"i\" start=\"2\" end=\"2\" step=\"1\">#[i],</for>", "2,"},
             Case{"<for name=\"i\" start=\"3\" end=\"1\" step=\"1\">#[i],</for>", ""},
             Case{"<for name=\"i\" start=\"3\" end=\"1\" step=\"-1\">#[i],</for>", ""},
             Case{"<for name=\"i\" start=\"3\" end=\"1\">#[i],</for>", ""},
             Case{"<for name=\"i\" start=\"0\" end=\"1\" step=\"0.1\">#[i],</for>",
                  "0,0.1,0.2,0.30000000000000004,0.4,0.5,0.6,0.7,0.7999999999999999,"
                  "0.8999999999999999,0.9999999999999999,"},
             Case{"<for name=\"i\" start=\"100000\" end=\"300000\" step=\"100000\">#[i],</for>",
                  "100000,200000,300000,"},
             Case{"<for name=\"i\" start=\"-3\" end=\"-1\" step=\"1\">#[i],</for>", "-3,-2,-1,"},
             Case{"<for name=\"i\" start=\"2.5\" end=\"3\" step=\"0.5\">#[i],</for>", "2.5,3,"},
             Case{"<for name=\"i\" start=\"9007199254740991\" end=\"9007199254740991\" "
                  "step=\"1\">#[i],</for>",
                  "9007199254740991,"},
             Case{"<for name=\"i\" start=\"1e16\" end=\"1e16\" step=\"2\">#[i],</for>", "1e+16,"},
             Case{"<for name=\"i\" start=\"x\" end=\"1\" step=\"1\">#[i],</for>", "0,1,"},
             Case{"<for name=\"i\" start=\"1\" end=\"nan\" step=\"1\">#[i],</for>", ""},
             Case{"<for name=\"i\" start=\"nan\" end=\"1\" step=\"1\">#[i],</for>", ""},
             Case{"<for start=\"1\" end=\"2\" step=\"1\">[#[i]]</for>", "[][]"},
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\" eval=\"no\">#[i]</for>",
                  "#[i]"},
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"/>", ""},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\">#[start]#[end]#[step]#[name]"
                  ",</for>",
                  "121i,121i,"},
             Case{"<for name=\"name\" start=\"1\" end=\"3\" step=\"1\">#[name],</for>", "1,2,3,"},
             // A name and a value too long to be held inside the text objects.
             Case{"<for name=\"index_of_the_row_in_the_table\" start=\"1\" end=\"2\" "
                  "step=\"1\">#[index_of_the_row_in_the_table],</for>",
                  "1,2,"},
             Case{"<for name=\"i\" start=\"-1.2345678901234568e-300\" end=\"0\" step=\"1\">#[i],"
                  "</for>",
                  "-1.2345678901234568e-300,"},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\">"
                  "<for name=\"j\" start=\"1\" end=\"2\" step=\"1\">#[i]#[j]</for>;</for>",
                  "1112;2122;"},
             // Counting by one across signs, added digits and halves.
             Case{"<for name=\"i\" start=\"-2\" end=\"2\" step=\"1\">#[i],</for>", "-2,-1,0,1,2,"},
             Case{"<for name=\"i\" start=\"98\" end=\"101\" step=\"1\">#[i],</for>",
                  "98,99,100,101,"},
             Case{"<for name=\"i\" start=\"0.5\" end=\"2.5\" step=\"1\">#[i],</for>",
                  "0.5,1.5,2.5,"},
             Case{"<for name=\"start\" start=\"9\" end=\"11\" step=\"1\">#[start],</for>",
                  "9,10,11,"},
         })
        EXPECT_EQ(render(inRoot(c.document)), c.output) << c.document;
}

// Every value of a long count by one, each digit carry included, reads as the number it is.
TEST(ForTag, CountingByOneWritesEveryValue) {
    // The range starts at one digit and ends at five, so it crosses 9 to 10, 99 to 100, 999 to
    // 1000 and 9999 to 10000, the places where the text grows by a digit.
    std::string expected;
    for (long value = 7; value <= 12000; ++value)
        expected += std::to_string(value) + ",";
    EXPECT_EQ(render(inRoot("<for name=\"i\" start=\"7\" end=\"12000\" step=\"1\">#[i],</for>")),
              expected);
}

TEST(ForTag, EachPassSeesTheGlobalsOfThePassBefore) {
    // The body reads last before it sets it. Pass one finds it unset and writes [], then stores x;
    // pass two writes [x] and stores xx; pass three writes [xx]. A pass that saw stale globals
    // would repeat an earlier text.
    EXPECT_EQ(render(inRoot("<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">[$[last]]"
                            "<set name=\"last\" value=\"x$[last]\"/></for>")),
              "[][x][xx]");
}

// Renders the document and returns what reached the caller's output and the error text.
std::pair<std::string, std::string> renderUntilError(const std::string& document) {
    kiv::Global global;
    global.diagnostics = nullptr;
    vantor::ZString in(document.data(), document.size());
    // Declared outside the try block so that the handler can still read what was written before
    // the exception.
    vantor::MString out;
    try {
        // Constructing the root renders the whole document into out; nothing is called on it
        // afterwards.
        kiv::__kiv root(in, out, global);
    } catch (const vantor::Exception& e) {
        return {out.str(), e.text};
    }
    // An empty error text stands for a render that threw nothing.
    return {out.str(), ""};
}

// Two checks at two moments. A step that is not above 0, nan and a missing one included, fails
// before the first pass, so the output is empty, and it fails for an empty body too. A step that
// is positive but lost in rounding fails only after a pass has been written: 1e300 + 1 is 1e300
// again, and -inf + 1 stays -inf, so the output is one x.
TEST(ForTag, StepThatCannotEndTheLoop) {
    struct Case {
        std::string document;
        std::string output;
        std::string error;
    };
    const std::string positive = "for tag step must be greater than 0.";
    const std::string tooSmall = "for tag step is too small.";
    for (const Case& c : {
             Case{"<for start=\"1\" end=\"2\">x</for>", "", positive},
             Case{"<for start=\"1\" end=\"2\" step=\"0\">x</for>", "", positive},
             Case{"<for start=\"1\" end=\"2\" step=\"-1\">x</for>", "", positive},
             Case{"<for start=\"1\" end=\"1\" step=\"nan\">x</for>", "", positive},
             Case{"<for start=\"1\" end=\"1\" step=\"0\"/>", "", positive},
             Case{"<for start=\"1e300\" end=\"1e301\" step=\"1\">x</for>", "x", tooSmall},
             Case{"<for start=\"-inf\" end=\"0\" step=\"1\">x</for>", "x", tooSmall},
         }) {
        auto [output, error] = renderUntilError(inRoot(c.document));
        EXPECT_EQ(output, c.output) << c.document;
        EXPECT_EQ(error, c.error) << c.document;
    }
}

// The line gives the bounds as numbers, a missing attribute as 0, and is written even when no pass
// is made. It also comes before the step check can fail: from 1 to 2 without a step is an error,
// yet its line is expected. Its numbers have six significant digits, so 1234567 reads 1.23457e+06,
// unlike the loop variable's text.
TEST(ForTag, StartLine) {
    struct Case {
        std::string document;
        std::string line;
    };
    for (const Case& c : {
             Case{"<for start=\"1\" end=\"5\" step=\"1\"/>", "start: 1; end: 5; step: 1\n"},
             Case{"<for start=\"3\" end=\"1\" step=\"1\">x</for>", "start: 3; end: 1; step: 1\n"},
             Case{"<for/>", "start: 0; end: 0; step: 0\n"},
             Case{"<for start=\"0.5\" end=\"1234567\" step=\"0.25\"/>",
                  "start: 0.5; end: 1.23457e+06; step: 0.25\n"},
             Case{"<for start=\"1\" end=\"2\">x</for>", "start: 1; end: 2; step: 0\n"},
         }) {
        // A new Global and stream for each case, so the comparison sees the line of one render
        // only.
        kiv::Global global;
        std::ostringstream diagnostics;
        global.diagnostics = &diagnostics;
        renderError(inRoot(c.document), global);
        EXPECT_EQ(diagnostics.str(), c.line) << c.document;
    }
}

struct Case {
    std::string document;
    std::string output;
};

// A counted loop from 1 to 5 around body.
std::string oneToFive(const std::string& body) {
    return "<for name=\"i\" start=\"1\" end=\"5\" step=\"1\">" + body + "</for>";
}

// The part after <empty> is processed when the loop makes no pass, and only then. An <empty>
// belongs to the innermost for or foreach around it; one inside a nested element of another
// name splits the loop around that element, as an <else> splits an if.
TEST(ForTag, EmptyPartWhenNoPass) {
    // Which spellings split the loop: <empty>, <empty/> and <empty > do, while <empty x> does not,
    // so that loop has no empty part and writes nothing. An <empty> inside a comment or a quoted
    // attribute value is passed over, and one outside any loop is copied as text. With eval="no"
    // the part before <empty> is copied and the rest dropped, whatever the bounds are.
    for (const Case& c : {
             // In the nested case n is i - 1: the first outer pass runs j from 1 to 0 and writes
             // "-;", the second from 1 to 1 and writes "1;". In the case with an if, the split
             // falls inside that element, so the empty part is "b</if>" and the stray end tag
             // comes out as text.
             Case{"<for name=\"i\" start=\"3\" end=\"1\" step=\"1\">#[i]<empty>none</for>", "none"},
             Case{"<for name=\"i\" start=\"1\" end=\"nan\" step=\"1\">#[i]<empty>none</for>",
                  "none"},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\">#[i]<empty>none</for>", "12"},
             Case{"<for name=\"i\" start=\"2\" end=\"2\" step=\"1\">#[i]<empty/>none</for>", "2"},
             Case{"<for start=\"3\" end=\"1\" step=\"1\" x=\"X\">a<empty >#[x]$[g]<set name=\"g\" "
                  "value=\"1\"/>$[g]</for>",
                  "X1"},
             Case{"<for start=\"3\" end=\"1\" step=\"1\">a<empty x>b</for>", ""},
             Case{"<for start=\"3\" end=\"1\" step=\"1\" eval=\"no\">a#[i]<empty>b</for>", "a#[i]"},
             Case{"<for start=\"1\" end=\"1\" step=\"1\" eval=\"no\">a<empty>b</for>", "a"},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><set name=\"n\" expr=\"#[i] - "
                  "1\"/><for name=\"j\" start=\"1\" end=\"$[n]\" step=\"1\">#[j]<empty>-</for>;"
                  "<empty>none</for>",
                  "-;1;"},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><foreach name=\"x\" "
                  "items=\"$[list]\">#[x]<empty>-</foreach>#[i]<empty>none</for>",
                  "-1-2"},
             Case{
                 "<for name=\"i\" start=\"3\" end=\"1\" step=\"1\"><if expr=\"true\">a<empty>b</if>"
                 "</for>",
                 "b</if>"},
             Case{"<for start=\"3\" end=\"1\" step=\"1\"><comment><empty></comment>a<empty>b</for>",
                  "b"},
             Case{
                 "<for start=\"3\" end=\"1\" step=\"1\"><set name=\"s\" value=\"<empty>\"/>a<empty>"
                 "b$[s]</for>",
                 "b"},
             Case{"<empty>a</empty>", "<empty>a</empty>"},
         })
        EXPECT_EQ(render(inRoot(c.document)), c.output) << c.document;
}

// A break ends the loop and a continue the pass, from any depth of the loop's container in
// its own document; what the loop and the elements between wrote before stays.
TEST(LoopExit, BreakEndsTheLoopAndContinueThePass) {
    // Leaving an element early still has to finish or undo its work. A set whose body is left
    // assigns nothing, so $[s] stays empty; a blank line filter still applies to the text written
    // so far; and the html escape ends with its element, so $[v] after the loop is plain again.
    for (const Case& c : {
             // With the break in a nested kiv at i == 2, pass one writes "1af;" and pass two
             // "2abc": d, e, f and the semicolon are all skipped. In the while case w becomes i,
             // so a continue retests and ends the loop just as a break does, and both paths go on
             // to write $[w] and the semicolon.
             Case{oneToFive("#[i]<if expr=\"#[i] == 3\"><break/></if>;"), "1;2;3"},
             Case{oneToFive("#[i]<if expr=\"#[i] % 2 == 0\"><continue/></if>;"), "1;23;45;"},
             Case{oneToFive("<break/>x"), ""},
             Case{oneToFive("#[i]<continue/>x"), "12345"},
             Case{oneToFive("#[i]<break></break>x"), "1"},
             Case{
                 oneToFive("#[i]<kiv>a<if expr=\"#[i] == 2\">b<kiv>c<break/>d</kiv>e</if>f</kiv>;"),
                 "1af;2abc"},
             Case{oneToFive("<set name=\"s\">#[i]<break/></set>") + "[$[s]]", "[]"},
             Case{oneToFive("<kiv filterblanklines=\"true\">#[i]\n\n<if expr=\"#[i] == 2\">"
                            "<break/></if></kiv>"),
                  "1\n2\n"},
             Case{oneToFive("<kiv escape=\"html\">$[v]<break/></kiv>") + "$[v]", "&lt;b&gt;<b>"},
             Case{oneToFive("#[i]<break eval=\"no\"/>"), "12345"},
             // An inner loop's break ends that loop only; one in the empty part of a loop ends
             // the loop around it.
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><for name=\"j\" start=\"1\" "
                  "end=\"3\" step=\"1\">#[j]<if expr=\"#[j] == #[i]\"><break/></if></for>;</for>",
                  "1;12;123;"},
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">#[i]<for start=\"1\" end=\"0\" "
                  "step=\"1\">x<empty><break/></for>;</for>",
                  "1"},
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><foreach name=\"x\" "
                  "items=\"a,b\">#[i]#[x]<continue/>!</foreach><continue/>;</for>",
                  "1a1b2a2b3a3b"},
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">#[i]<set name=\"w\" "
                  "value=\"go\"/><while value1=\"$[w]\" value2=\"go\" type=\"eq\"><set "
                  "name=\"w\" expr=\"#[i]\"/><if expr=\"#[i] == 2\"><continue/></if><break/>"
                  "</while>$[w];</for>",
                  "11;22;33;"},
             // The loop's body is kept from its second pass on: each pass ends where it breaks.
             Case{oneToFive("<if expr=\"#[i] == 4\"><break/><else><if expr=\"#[i] == 2\">"
                            "<continue/></if></if>[#[i]]"),
                  "[1][3]"},
         }) {
        // Globals are new for each case because several bodies set some, as s and w, which must
        // not reach the next case. The markup in v makes it visible whether escaping is on.
        kiv::Global global;
        global.diagnostics = nullptr;
        global.value(vantor::ZString("v")) = "<b>";
        EXPECT_EQ(render(inRoot(c.document), global), c.output) << c.document;
    }
}

// A break or continue must stand within the passes of a loop of its document: the fault is
// raised when it is reached, located at it.
TEST(LoopExit, OutsideALoopIsAFaultAtTheElement) {
    // Holds what is expected, with where counted in body; kivtest::Fault below is what the render
    // reported, counted in the whole document.
    struct Fault {
        std::string body;
        std::string text;
        long where; // from the end of "<kiv>"
    };
    const std::string breakOutside = "break tag is not inside a loop.";
    const std::string continueOutside = "continue tag is not inside a loop.";
    for (const Fault& c : {
             // The offset is that of the tag's opening bracket. In the empty part case the for tag
             // takes 32 characters, x one, <empty> seven and y one, which gives 41. Within an
             // eval="no" loop the break is only copied, so the fault there is the second one, at
             // 42 + 8 + 6 = 56. A break with eval="no" of its own still faults outside a loop,
             // though inside one it does nothing.
             Fault{"ab<break/>", breakOutside, 2},
             Fault{"ab<continue/>", continueOutside, 2},
             Fault{"<if expr=\"true\">a<continue/></if>", continueOutside, 17},
             Fault{"<for start=\"1\" end=\"0\" step=\"1\">x<empty>y<break/></for>", breakOutside,
                   41},
             Fault{"<for start=\"1\" end=\"1\" step=\"1\">x</for><break/>", breakOutside, 39},
             Fault{"<break eval=\"no\"/>", breakOutside, 0},
             Fault{"<for start=\"1\" end=\"1\" step=\"1\" eval=\"no\"><break/></for><break/>",
                   breakOutside, 56},
             Fault{"<if expr=\"false\"><break/></if>", "", -1},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        const kivtest::Fault fault = kivtest::renderFault(inRoot(c.body), global);
        EXPECT_EQ(fault.text, c.text) << c.body;
        // The -1 for no fault is compared as it is; adding 5 would turn it into a position.
        EXPECT_EQ(fault.where, c.where < 0 ? -1 : c.where + 5) << c.body;
    }
}

TEST(ForTag, SecondEmptyIsAFaultAtIt) {
    kiv::Global global;
    global.diagnostics = nullptr;
    // The loop makes one pass and never needs its empty part, yet the second <empty/> is still an
    // error.
    const kivtest::Fault fault = kivtest::renderFault(
        inRoot("<for start=\"1\" end=\"1\" step=\"1\">a<empty>b<empty/>c</for>"), global);
    EXPECT_EQ(fault.text, "for tag cannot have more than one empty.");
    // Five for the root tag, then 32 for the for tag, a, <empty> and b, which make 41.
    EXPECT_EQ(fault.where, 5 + 41);
}

// Passes after a break are not made, so they count toward no limit.
TEST(LoopExit, PassesEndAtTheBreak) {
    kiv::Global global;
    global.diagnostics = nullptr;
    // The limit equals the passes made: the third one breaks. A check of the range given, 1 to
    // 1e9, against the limit would fail here.
    global.maxPasses = 3;
    EXPECT_EQ(render(inRoot("<for name=\"i\" start=\"1\" end=\"1e9\" step=\"1\">#[i]<if "
                            "expr=\"#[i] == 3\"><break/></if></for>"),
                     global),
              "123");
}

} // namespace
