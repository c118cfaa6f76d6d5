// The tag-line filter: the lines of a template that hold nothing but blanks, tabs and the
// engine's tags leave no line of their own, while what their elements write stays, and every
// other line is written as it stands.
#include "render.h"

#include <gtest/gtest.h>

#include <string>

using vantor::ZString;

namespace {

struct Case {
    std::string document;
    std::string output;
};

// Renders document (one kiv element) with the filter on for the whole run, or off.
std::string rendered(const std::string& document, bool filter) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.filterTagLines = filter;
    global.value(ZString("x")) = "X";
    return kivtest::render(document, global);
}

// Which lines are tag lines: heads, end tags, split tags, and set and comment elements standing
// whole on a line, among blanks and tabs; a reference, text, markup of other names, or a set or
// comment broken over lines makes a line no tag line.
TEST(TagLines, LinesOfNothingButTagsLeaveNoLine) {
    for (const Case& c : {
             Case{"<kiv>\n<if expr=\"1\">\n  one\n<else>\n  two\n</if>\nend\n</kiv>",
                  "  one\nend\n"},
             Case{"<kiv>\n  <set name=\"a\" value=\"1\"/>\t<set name=\"b\">any text</set>\n"
                  "\t<comment>note</comment>\n$[a]$[b]\n</kiv>",
                  "1any text\n"},
             Case{"<kiv>\n<if expr=\"1\"><if expr=\"1\">\n  in\n  </if> </if>\n</kiv>", "  in\n"},
             Case{"<kiv>\n<if expr=\"1\">$[x]\n  $[x]\n<b>\n</if>\n</kiv>", "X\n  X\n<b>\n"},
             Case{"<kiv>\n<if expr=\"1\"><b>\n</if>\n<if expr=\"1\"> text </if>\n</kiv>",
                  "<b>\n text \n"},
             Case{"<kiv>\n<set name=\"a\">\n  v\n</set>\n[$[a]]\n</kiv>", "[  v\n]\n"},
             Case{"<kiv>\n<comment>a\nb</comment>\n<comment>\nc\n</comment>\n</kiv>", "\n"},
             Case{"<kiv>\n<if expr=\"1\"\n  filterblanklines=\"true\"\n>\n  x\n</if>\n</kiv>",
                  "  x\n"},
             Case{"<kiv>\n<if\n>\n</if>\n</kiv>", "<if\n>\n</if>\n"},
             Case{"<kiv>\n<if expr=\"1\">$[= 1]\n</if>\n  $[= 2]  \n</kiv>", "1\n  2  \n"},
             Case{"<kiv>\n<else>\n</if>\n</kiv>", "<else>\n</if>\n"},
         })
        EXPECT_EQ(rendered(c.document, true), c.output) << c.document;
}

// Every split tag of a container is a tag, and so are the heads of break and continue.
TEST(TagLines, SplitTagsAndLoopExitsAreTags) {
    for (const Case& c : {
             Case{"<kiv>\n<if expr=\"0\">\n  a\n<elif expr=\"1\">\n  b\n  <else>\n  c\n</if>\n"
                  "</kiv>",
                  "  b\n"},
             Case{"<kiv>\n<foreach name=\"x\" items=\"\">\n  #[x]\n<empty>\n  none\n</foreach>\n"
                  "</kiv>",
                  "  none\n"},
             Case{"<kiv>\n<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">\n  <if expr=\"#[i] "
                  "== 2\">\n    <break/>\n  </if>\n  #[i]\n</for>\n</kiv>",
                  "  1\n"},
         })
        EXPECT_EQ(rendered(c.document, true), c.output) << c.document;
}

// A define standing whole on a line is a tag, and the heads and end tags of define, render and
// block are, but a block whose container holds text is no tag, as an if is none; a macro's lines
// are lines of its text, decided there wherever it is rendered.
TEST(TagLines, MacrosAndBlocksAreTagsAndAMacrosLinesAreThoseOfItsText) {
    for (const Case& c : {
             Case{"<kiv>\n<define macro=\"m\">[#[v]]</define>\n<render macro=\"m\" v=\"1\"/>\n"
                  "</kiv>",
                  "[1]"},
             Case{"<kiv>\n<define macro=\"m\">\n<if expr=\"#[v]\">\n  yes #[v]\n</if>\n</define>\n"
                  "<render macro=\"m\" v=\"1\"/>\n<render macro=\"m\" v=\"0\"/>\n</kiv>",
                  "  yes 1\n"},
             Case{"<kiv>\n<define macro=\"m\">\n  (#[body])\n</define>\n<render macro=\"m\">\n"
                  "  <block name=\"b\">x</block>\n  in\n</render>\n</kiv>",
                  "  (  \n  in\n)\n"},
             Case{"<kiv>\n<block name=\"t\">\n  default\n</block>\n</kiv>", "  default\n"},
         })
        EXPECT_EQ(rendered(c.document, true), c.output) << c.document;
}

// A tag line loses its own blanks, tabs and line end, LF or CR LF, also a last line without
// one; blank lines, and a carriage return that ends no line, are written as they stand.
TEST(TagLines, TheirOwnBlanksAndLineEndsGoAndEveryOtherLineStays) {
    for (const Case& c : {
             Case{"<kiv>\r\n\t<if expr=\"1\">\r\n a\r\n\r\n  </if>  \r\nb\r\n</kiv>",
                  " a\r\n\r\nb\r\n"},
             Case{"<kiv>\n\n<set name=\"a\" value=\"1\"/>\n\n \t\n</kiv>", "\n\n \t\n"},
             Case{"<kiv>\n<set name=\"a\" value=\"1\"/>\r</kiv>", "\r"},
             Case{"<kiv>\n<set name=\"a\" value=\"1\"/> \r\n<set name=\"b\" value=\"2\"/>  </kiv>",
                  ""},
             Case{"<kiv>\nend</kiv>", "end"},
         })
        EXPECT_EQ(rendered(c.document, true), c.output) << c.document;
}

// The output of the elements on a tag line stays, however many lines it holds; a line is a tag
// line by its text, so every pass of a loop writes it alike.
TEST(TagLines, WhatTheElementsOfATagLineWriteStays) {
    for (const Case& c : {
             Case{"<kiv>\n<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">\n  <if "
                  "expr=\"#[i] % 2\">\n  odd #[i]\n  <else>\n  even #[i]\n  </if>\n</for>\n</kiv>",
                  "  odd 1\n  even 2\n  odd 3\n"},
             Case{"<kiv>\n<foreach name=\"h\" items=\"a,b\">  <set name=\"l\" value=\"#[h]\"/>"
                  "<kiv v=\"#[h]\">#[v]</kiv>\n</foreach>\n</kiv>",
                  "  a\n  b\n"},
             Case{"<kiv>\n<foreach name=\"h\" items=\"a,b\">\n  <kiv v=\"#[h]\">#[v]\n</kiv>\n"
                  "</foreach>\n</kiv>",
                  "  a\n  b\n"},
         })
        EXPECT_EQ(rendered(c.document, true), c.output) << c.document;
}

// The setting in force at a tag line's first byte decides: a head belongs to the text around
// its element, its end tag to the element; filtertaglines on an element sets it for what it
// holds, as escape sets the escaping mode. An unprocessed part of a container holds the setting
// of its element.
TEST(TagLines, TheSettingAtTheFirstByteOfALineDecides) {
    for (const Case& c : {
             Case{"<kiv>a\n<kiv filtertaglines=\"true\">\nb\n<if expr=\"1\">\nc\n</if>\n"
                  "</kiv>\nd\n</kiv>",
                  "a\n\nb\nc\nd\n"},
             Case{"<kiv>a\n<kiv filtertaglines=\"true\">\nb\n  </kiv>\nc\n</kiv>", "a\n\nb\nc\n"},
             Case{"<kiv filtertaglines=\"true\">a\n<kiv filtertaglines=\"false\">\n<if "
                  "expr=\"1\">\nb\n</if>\n</kiv>\n<if expr=\"1\">\nc\n</if>\n</kiv>",
                  "a\n\nb\n\n\nc\n"},
             Case{"<kiv>a\n<if expr=\"0\" filtertaglines=\"true\">\n  b\n  </if>\nc\n</kiv>",
                  "a\nc\n"},
             Case{"<kiv filtertaglines=\"true\">a\n<if expr=\"0\">\nb\n  <else>\n  c\n  </if>\n"
                  "d</kiv>",
                  "a\n  c\nd"},
             Case{"<kiv>a\n<if expr=\"0\" filtertaglines=\"true\">\n  b\n<else>\n  c\n</if>\n"
                  "d</kiv>",
                  "a\n  c\nd"},
             Case{"<kiv filtertaglines=\"true\">\n<kiv filtertaglines=\"$[off]\">\n x\n</kiv>\n"
                  "</kiv>",
                  "\n x\n\n"},
             Case{"<kiv filtertaglines=\"true\">\n<kiv eval=\"no\">\n<if expr=\"1\">\n</if>\n"
                  "</kiv>\nz\n</kiv>",
                  "\n\n<if expr=\"1\">\n</if>\nz\n"},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.value(ZString("off")) = "false";
        EXPECT_EQ(kivtest::render(c.document, global), c.output) << c.document;
    }
}

// Under the run's setting the root's own head line is a tag line too; the filter leaves
// filterblanklines as it was, which drops the blank lines of an element's output after it.
TEST(TagLines, TheRunsSettingAndTheBlankLineFilter) {
    const std::string document =
        "<kiv>\n<if expr=\"1\">\n  a\n\n</if>\n<kiv filterblanklines=\"true\">\n  b\n\n</kiv>\n"
        "</kiv>";
    EXPECT_EQ(rendered(document, false), "\n\n  a\n\n\n  b\n\n");
    EXPECT_EQ(rendered(document, true), "  a\n\n  b\n");
    kiv::Global global;
    global.diagnostics = nullptr;
    global.filterTagLines = true;
    EXPECT_EQ(kivtest::render("<kiv filtertaglines=\"false\">\n<if expr=\"1\">\nx\n</if>\n</kiv>",
                              global),
              "\nx\n\n");
}

TEST(TagLines, AValueOtherThanTrueOrFalseIsAFaultAtTheElement) {
    for (const char* document :
         {"<kiv><kiv filtertaglines=\"yes\"/></kiv>", "<kiv><kiv filtertaglines=\"\">x</kiv></kiv>",
          "<kiv><set name=\"a\" filtertaglines=\"TRUE\"/></kiv>"}) {
        kiv::Global global;
        global.diagnostics = nullptr;
        const kivtest::Fault fault = kivtest::renderFault(document, global);
        EXPECT_EQ(fault.text, "filtertaglines must be one of true, false.") << document;
        EXPECT_EQ(fault.where, 5) << document;
    }
}

// Under the limits of output, plain text keeps its checks; a tag line's bytes that are left out
// do not count.
TEST(TagLines, LeftOutBytesCountTowardNoLimit) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.filterTagLines = true;
    global.maxOutput = 4;
    EXPECT_EQ(kivtest::render("<kiv>\n    <set name=\"a\" value=\"1\"/>    \nabc\n</kiv>", global),
              "abc\n");
    EXPECT_EQ(kivtest::renderError("<kiv>\n<set name=\"a\" value=\"1\"/>\nabcde\n</kiv>", global),
              "Output limit exceeded.");
}

} // namespace
