// The for tag: passes, the loop variable's text, the step checks and the start line.
#include "render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>

using kivtest::render;
using kivtest::renderError;

namespace {

std::string inRoot(const std::string& body) {
    return "<kiv>" + body + "</kiv>";
}

// Passes are made while the value is not above the end, and the step is added to the last value
// each time. From 0 by 0.1 this gives 0.30000000000000004 and stops after 0.9999999999999999,
// short of 1. A start above the end, or nan at either side, makes no pass, and then even a missing
// or negative step is accepted. A start that is not a number counts as 0. With eval="no" the body
// appears once, as written. The loop variable hides an attribute of the same name.
TEST(ForTag, Passes) {
    struct Case {
        std::string document;
        std::string output;
    };
    for (const Case& c : {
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
    std::string expected;
    // Starting at 7 crosses 9, 99, 999 and 9999, so the number of digits grows four times along
    // the way.
    for (long value = 7; value <= 12000; ++value)
        expected += std::to_string(value) + ",";
    EXPECT_EQ(render(inRoot("<for name=\"i\" start=\"7\" end=\"12000\" step=\"1\">#[i],</for>")),
              expected);
}

// The body is evaluated anew in each pass, after the set of the pass before: last is empty, then
// "x", then "xx".
TEST(ForTag, EachPassSeesTheGlobalsOfThePassBefore) {
    EXPECT_EQ(render(inRoot("<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">[$[last]]"
                            "<set name=\"last\" value=\"x$[last]\"/></for>")),
              "[][x][xx]");
}

// Renders the document and returns what reached the caller's output and the error text.
std::pair<std::string, std::string> renderUntilError(const std::string& document) {
    kiv::Global global;
    global.diagnostics = nullptr;
    vantor::ZString in(document.data(), document.size());
    // Declared outside the try block so that what was written before the error is still there to
    // return. The constructor of the root does the rendering.
    vantor::MString out;
    try {
        kiv::__kiv root(in, out, global);
    } catch (const vantor::Exception& e) {
        return {out.str(), e.text};
    }
    return {out.str(), ""};
}

// The two errors come at different times. A step that is not above 0, nan included, is refused
// before the first pass, so nothing is written, and an element without a body is checked too. A
// step lost in rounding shows only when it is added: 1e300 + 1 is still 1e300, so one x has been
// written by then.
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

// The line is written before the step is checked, so it also appears for loops that make no pass
// or end in an error. Attributes left out show as 0. Numbers here have six significant digits, so
// 1234567 becomes 1.23457e+06, unlike the text of the loop variable.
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
        kiv::Global global;
        std::ostringstream diagnostics;
        global.diagnostics = &diagnostics;
        // Some of these documents fail on their step. The error is not examined here, only the
        // line that came before it.
        renderError(inRoot(c.document), global);
        EXPECT_EQ(diagnostics.str(), c.line) << c.document;
    }
}

} // namespace
