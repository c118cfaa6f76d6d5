#include "render.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Renders document with strict mode on or off.
kivtest::Fault faultUnder(const std::string& document, bool strict, std::string* output) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.strict = strict;
    const kivtest::Fault fault = kivtest::renderFault(document, global);
    if (output && fault.text.empty())
        *output = kivtest::render(document, global);
    return fault;
}

// Each mistake renders as it always did without strict mode, and under it is a fault at its
// place: the attribute's name, the stray byte, the element.
TEST(StrictHeads, MistakesAreFaultsAtTheirPlace) {
    struct Case {
        std::string document;
        std::string lenient; // the output without strict mode
        std::string error;
        std::string at; // the fault is at the first occurrence of this text
    };
    for (const Case& c : {
             Case{"<kiv><if exp=\"1\">a</if></kiv>", "", "if tag has no attribute exp.", "exp"},
             Case{"<kiv><if expr=\"\">a<elif expr=\"1\" ed=\"2\">b</if></kiv>", "b",
                  "elif tag has no attribute ed.", "ed="},
             Case{"<kiv><if expr=\"\">a<elif expr=\"1\" eval=\"yes\">b</if></kiv>", "b",
                  "elif tag has no attribute eval.", "eval"},
             Case{"<kiv><set name=\"a\" valeu=\"1\">x</set>$[a]</kiv>", "x",
                  "set tag has no attribute valeu.", "valeu"},
             Case{"<kiv><for name=\"i\" start=\"1\" end=\"2\" step=\"1\" "
                  "stpe=\"1\">#[i]</for></kiv>",
                  "12", "for tag has no attribute stpe.", "stpe"},
             Case{"<kiv><set name=\"a\" value=\"a\"b\"/>$[a]</kiv>", "a",
                  "Attribute value of value is followed by b\".", "b\"/>"},
             Case{"<kiv><set name=\"a\" value=\"a\"\"/>$[a]</kiv>", "a",
                  "Attribute value of value is followed by \".", "\"/>"},
             Case{"<kiv><set name=\"a\"x=\"b\" value=\"1\"/>$[a]</kiv>", "1",
                  "Attribute value of name is followed by x=\"b\".", "x="},
             Case{"<kiv><for name=\"i\" start=\"a\" end=\"1\" step=\"1\">#[i]</for></kiv>", "01",
                  "for tag start is not a number.", "<for"},
             Case{"<kiv><for name=\"i\" end=\"2x\" step=\"1\">#[i]</for></kiv>", "012",
                  "for tag end is not a number.", "<for"},
             Case{"<kiv><for name=\"i\" end=\"1\" step=\"1x\">#[i]</for></kiv>", "01",
                  "for tag step is not a number.", "<for"},
         }) {
        std::string output;
        EXPECT_EQ(faultUnder(c.document, false, &output).text, "") << c.document;
        EXPECT_EQ(output, c.lenient) << c.document;
        const kivtest::Fault fault = faultUnder(c.document, true, nullptr);
        EXPECT_EQ(fault.text, c.error) << c.document;
        EXPECT_EQ(fault.where, static_cast<long>(c.document.find(c.at))) << c.document;
    }
}

// What strict mode accepts: each element's own attributes and the common ones, any attribute
// of the elements whose attributes are data, values followed by a blank or the head's end,
// and numbers with blanks around them.
TEST(StrictHeads, KnownAttributesAndWellFormedValuesPass) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.strict = true;
    EXPECT_EQ(kivtest::render("<kiv anything=\"1\" else=\"2\"><if expr=\"1\" eval=\"yes\" "
                              "escape=\"none\" filterblanklines=\"false\">a</if>"
                              "<if value1=\"1\" value2=\"2\" type=\"lt\">b<elif expr=\"1\"/>c</if>"
                              "<set name=\"a\" value=\"1\" scope=\"global\"/>$[a]"
                              "<for name=\"i\" start=\" 1\" end=\"2\n\" step=\"1\">#[i]</for>"
                              "<foreach name=\"f\" items=\"x,y\" separator=\",\" trim=\"true\">#[f]"
                              "</foreach><set name=\"b\"\tvalue=\"2\"\n/>$[b]</kiv>",
                              global),
              "ab112xy2");
}

// A head whose fault the reader found keeps its fault under strict mode: the syntax error
// comes before the attributes are judged.
TEST(StrictHeads, ReadingFaultsComeFirst) {
    for (const bool strict : {false, true}) {
        EXPECT_EQ(faultUnder("<kiv><if exp=\"1\" x=\"2></if></kiv>", strict, nullptr).text,
                  "Tag head has a syntax error.");
    }
}

} // namespace
