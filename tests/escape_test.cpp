// Escaping: the escaping mode of a run and of its elements, the reference modifiers, and what
// is escaped (values written into content) and what is not (the template's own text,
// attribute values, the output of nested elements).
#include "../engine/Render"
#include "render.h"
#include "untrusted.h"

#include <gtest/gtest.h>

#include <string>

using kiv::Escape;
using vantor::ZString;

namespace {

// The values the documents of the table refer to: one with every byte that HTML escaping
// replaces, one with none, and one named like a reference with a modifier.
const std::string markup = "<b class=\"x\">Tom & Jerry's</b>";
const std::string escaped = "&lt;b class=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/b&gt;";

kiv::Global storeWith(Escape mode) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.escape = mode;
    global.value(ZString("v")) = markup;
    global.value(ZString("plain")) = "Ada Lovelace";
    global.value(ZString("amp")) = "&";
    global.value(ZString("path")) = "a b&c/\xC3\xA9~-._Z9";
    global.value(ZString("x:raw")) = "<named x:raw>";
    return global;
}

struct Case {
    Escape run;
    std::string document;
    std::string output;
};

class EscapeTest : public ::testing::TestWithParam<Case> {};

TEST_P(EscapeTest, RendersAsExpected) {
    kiv::Global global = storeWith(GetParam().run);
    EXPECT_EQ(kivtest::render(GetParam().document, global), GetParam().output)
        << GetParam().document;
}

const Escape none = Escape::none;
const Escape html = Escape::html;

INSTANTIATE_TEST_SUITE_P(
    Documents, EscapeTest,
    ::testing::Values(
        // No escaping: values as they stand, unless a modifier says otherwise.
        Case{none, "<kiv>$[v]</kiv>", markup}, Case{none, "<kiv>$[v:raw]</kiv>", markup},
        Case{none, "<kiv>$[v:html]</kiv>", escaped},
        Case{none, "<kiv a=\"$[v]\">#[a]|#[a:html]</kiv>", markup + "|" + escaped},
        Case{none, "<kiv>$[path:url]</kiv>", "a%20b%26c%2F%C3%A9~-._Z9"},
        Case{none, "<kiv a=\"&<\">#[a:url]$[undefined:url]#[undefined:html]</kiv>", "%26%3C"},
        // Escaping switched on by an element, inherited by what is nested in it, given back
        // when it ends.
        Case{none, "<kiv escape=\"html\">$[v]</kiv>", escaped},
        Case{none, "<kiv escape=\"html\" a=\"$[v]\">#[a]|#[a:raw]</kiv>", escaped + "|" + markup},
        Case{none, "<kiv escape=\"html\"><if expr=\"true\">$[v]</if></kiv>", escaped},
        Case{none, "<kiv><if expr=\"false\" escape=\"html\">x<else>$[amp]</if></kiv>", "&amp;"},
        Case{none,
             "<kiv escape=\"html\"><for name=\"i\" start=\"1\" end=\"2\" step=\"1\">#[i]$[amp]"
             "</for></kiv>",
             "1&amp;2&amp;"},
        Case{none, "<kiv><kiv escape=\"html\">$[amp]</kiv>$[amp]</kiv>", "&amp;&"},
        Case{none, "<kiv>$[v:url]</kiv>",
             "%3Cb%20class%3D%22x%22%3ETom%20%26%20Jerry%27s%3C%2Fb%3E"},
        // A nested none switches it off for its own container only.
        Case{none, "<kiv escape=\"html\">$[amp]<kiv escape=\"none\">$[amp]</kiv>$[amp]</kiv>",
             "&amp;&&amp;"},
        Case{none,
             "<kiv escape=\"html\"><kiv escape=\"none\"><kiv>$[amp]</kiv>"
             "<kiv escape=\"html\">$[amp]</kiv></kiv>$[amp]</kiv>",
             "&&amp;&amp;"},
        // Run-wide escaping, which elements change as they do their own.
        Case{html, "<kiv>$[v]</kiv>", escaped}, Case{html, "<kiv>$[v:raw]</kiv>", markup},
        Case{html, "<kiv>$[plain]</kiv>", "Ada Lovelace"},
        Case{html, "<kiv escape=\"none\">$[amp]</kiv>", "&"},
        Case{html, "<kiv><kiv escape=\"none\">$[amp]</kiv>$[amp]</kiv>", "&&amp;"},
        Case{html, "<kiv>$[amp:html]$[amp:url]</kiv>", "&amp;%26"},
        // Only values are escaped: not the template's text, nor attribute values, nor the
        // output of nested elements, nor a container passed on unprocessed.
        Case{html, "<kiv><p class=\"a\">&amp; ' $[amp]</p></kiv>",
             "<p class=\"a\">&amp; ' &amp;</p>"},
        Case{html, "<kiv><kiv>$[amp]</kiv><kiv eval=\"no\">$[amp]</kiv></kiv>", "&amp;$[amp]"},
        Case{html, "<kiv><set name=\"s\" value=\"$[v]\"/>$[s:raw]</kiv>", markup},
        // A value built by a set container under escaping holds escaped text: referenced
        // under escaping it is escaped twice, unless the reference is raw.
        Case{html, "<kiv><set name=\"s\">$[amp]</set>$[s]|$[s:raw]</kiv>", "&amp;amp;|&amp;"},
        Case{none, "<kiv><set name=\"s\" escape=\"html\">$[amp]</set>$[s]</kiv>", "&amp;"},
        // In attribute values a reference runs to "]": "x:raw" is a name there.
        Case{none, "<kiv a=\"$[x:raw]\">#[a]</kiv>", "<named x:raw>"},
        Case{html, "<kiv a=\"$[x:raw]\">#[a:raw]</kiv>", "<named x:raw>"},
        Case{none, "<kiv escape=\"none\">#[escape]</kiv>", "none"},
        // An in-place value in content is escaped as a reference's is, or as its modifier
        // says; in an attribute value it is not escaped, unless its modifier says so.
        Case{html, "<kiv>$[= v]|$[= v :raw]|$[= '<' ~ amp]</kiv>",
             escaped + "|" + markup + "|&lt;&amp;"},
        Case{none, "<kiv>$[= v]|$[= v :html]|$[= path :url]</kiv>",
             markup + "|" + escaped + "|a%20b%26c%2F%C3%A9~-._Z9"},
        Case{none, "<kiv escape=\"html\">$[= amp ~ '&']<kiv escape=\"none\">$[= amp]</kiv></kiv>",
             "&amp;&amp;&"},
        Case{html,
             "<kiv a=\"$[= v]\" b=\"$[= amp :html]\" c=\"$[= amp "
             ":url]\">#[a:raw]|#[b:raw]|#[c:raw]</kiv>",
             markup + "|&amp;|%26"},
        Case{none, "<kiv>$[= 'x:raw']$[= 'x' :raw]</kiv>", "x:rawx"}));

TEST(Escape, RunWideModeIsReadWhenTheRunStarts) {
    kiv::Global global = storeWith(Escape::html);
    const std::string document = "$[amp]<kiv escape=\"none\">$[amp]</kiv>$[amp]";
    const auto render = [&] { return kivtest::renderDocument(document, global); };
    EXPECT_EQ(render(), "&amp;&&amp;");
    global.escape = Escape::none;
    EXPECT_EQ(render(), "&&&");
    // A run that fails inside an element leaves the next one its own mode.
    global.escape = Escape::html;
    EXPECT_EQ(kivtest::renderError("<kiv escape=\"none\"><if value1=\"a\">x</if></kiv>", global),
              "value2 required if value1 specified.");
    EXPECT_EQ(render(), "&amp;&&amp;");
}

TEST(Escape, BadValuesAndModifiersRaiseLocatedFaults) {
    struct Fault {
        std::string document;
        std::string text;
        long where;
    };
    const char* const badValue = "escape must be one of html, none.";
    const char* const globalSyntax = "Global variable name has a syntax error.";
    for (const Fault& f : {
             Fault{"<kiv escape=\"sql\">#[escape]</kiv>", badValue, 0},
             Fault{"<kiv><kiv escape=\"\"/></kiv>", badValue, 5},
             Fault{"<kiv escape=\"HTML\"></kiv>", badValue, 0},
             // After the eval check and the container scan, before the tag class's checks.
             Fault{"<kiv eval=\"maybe\" escape=\"x\"></kiv>",
                   "Keyword 'eval' must be 'yes' or 'no'.", 0},
             Fault{"<kiv escape=\"x\">", "Missing end tag </kiv>.", 0},
             Fault{"<kiv><set escape=\"x\"/></kiv>", badValue, 5},
             Fault{"<kiv><for escape=\"x\"/></kiv>", badValue, 5},
             Fault{"<kiv><if escape=\"x\" value1=\"a\">b</if></kiv>", badValue, 5},
             Fault{"<kiv>ab$[v:bad]</kiv>", "Unknown reference modifier bad.", 7},
             Fault{"<kiv>#[v:RAW]</kiv>", "Unknown reference modifier RAW.", 5},
             Fault{"<kiv>$[v:-]</kiv>", "Unknown reference modifier -.", 5},
             Fault{"<kiv>$[v:]</kiv>", globalSyntax, 5},
             Fault{"<kiv>#[v:raw</kiv>", "Local variable name has a syntax error.", 5},
             Fault{"<kiv>$[v:raw:html]</kiv>", globalSyntax, 5},
             Fault{"<kiv>$[v:r w]</kiv>", globalSyntax, 5},
             Fault{"<kiv>$[v :raw]</kiv>", globalSyntax, 5},
         }) {
        kiv::Global global = storeWith(Escape::none);
        const kivtest::Fault fault = kivtest::renderFault(f.document, global);
        EXPECT_EQ(fault.text, f.text) << f.document;
        EXPECT_EQ(fault.where, f.where) << f.document;
    }
}

// A reference with a modifier that fails reads nothing, so defines no global.
TEST(Escape, UnknownModifierDefinesNoGlobal) {
    kiv::Global global = storeWith(Escape::none);
    EXPECT_EQ(kivtest::renderError("<kiv>$[fresh:bad]</kiv>", global),
              "Unknown reference modifier bad.");
    EXPECT_EQ(global.variables.count(ZString("fresh")), 0u);
    EXPECT_EQ(kivtest::render("<kiv>$[fresh:raw]</kiv>", global), "");
    EXPECT_EQ(global.variables.count(ZString("fresh")), 1u);
}

// A program's output is data from outside: escaped where it is written into content, stored
// as it is under a name.
TEST(Escape, CallOutputIntoContentIsEscaped) {
    struct Case {
        std::string document;
        std::string output;
    };
    for (const Case& c : {
             Case{"<kiv><call pgm=\"/bin/echo\" arg1=\"<a&b>\"/></kiv>", "<a&b>\n"},
             Case{"<kiv escape=\"html\"><call pgm=\"/bin/echo\" arg1=\"<a&b>\"/></kiv>",
                  "&lt;a&amp;b&gt;\n"},
             Case{"<kiv><call pgm=\"/bin/echo\" arg1=\"'\" escape=\"html\"/></kiv>", "&#39;\n"},
             Case{"<kiv escape=\"html\">[<call pgm=\"/bin/echo\" arg1=\"<x>\" name=\"o\"/>]"
                  "$[o:raw]$[o]</kiv>",
                  "[]<x>\n&lt;x&gt;\n"},
         }) {
        kiv::Global global = storeWith(Escape::none);
        EXPECT_EQ(kivtest::render(c.document, global), c.output) << c.document;
    }
}

} // namespace
