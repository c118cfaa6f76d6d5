// Content processing: plain text, references and dispatch of nested elements.
#include "../engine/Document"
#include "../engine/DocumentIndex"
#include "../engine/Render"
#include "../engine/Tag"
#include "render.h"

#include <gtest/gtest.h>

#include <string>

using kivtest::render;
using kivtest::renderError;
using vantor::ZString;

namespace {

struct Case {
    std::string document;
    std::string output;
};

class ContentTest : public ::testing::TestWithParam<Case> {};

TEST_P(ContentTest, RendersAsExpected) {
    EXPECT_EQ(render(GetParam().document), GetParam().output) << GetParam().document;
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ContentTest,
    ::testing::Values(Case{"<kiv>a<b</kiv>", "a<b"},
                      Case{"<kiv><html></html></kiv>", "<html></html>"},
                      Case{"<kiv><<<</kiv>", "<<<"}, Case{"<kiv><setx>y</kiv>", "<setx>y"},
                      Case{"<kiv><kiv\ta>b</kiv>", "<kiv\ta>b"},
                      Case{"<kiv name=\"localname\">local: >>>#[name]<<<</kiv>",
                           "local: >>>localname<<<"},
                      Case{"<kiv>#[]#[undefined]</kiv>", ""},
                      Case{"<kiv># $ [x] #x $x #</kiv>", "# $ [x] #x $x #"},
                      Case{"<kiv>$</kiv>", "$"}, Case{"<kiv>$[a]b$[a]</kiv>", "b"},
                      Case{"<kiv u=\"v\"><a href=\"#[u]\">x</a></kiv>", "<a href=\"v\">x</a>"},
                      Case{"<kiv>a<kiv>b</kiv>c</kiv>", "abc"},
                      Case{"<kiv x=\"out\">#[x]<kiv x=\"in\">#[x]</kiv>#[x]</kiv>", "outinout"},
                      Case{"<kiv eval=\"no\">a #[x] b<kiv>c</kiv></kiv>", "a #[x] b<kiv>c</kiv>"},
                      Case{"<kiv/>", ""}));

// A container's content is copied from where its scan found its plain text to end. Bytes that
// the scan took by rules of their own (heads, comments, split and end tags) are scanned again
// where the content reads them as plain text: a head of a split tag of another element, or
// one that an in-place expression's text begins.
INSTANTIATE_TEST_SUITE_P(
    TakenByTheScan, ContentTest,
    ::testing::Values(
        Case{"<kiv u=\"v\">a<elif x=\"#[u]\">b</kiv>", "a<elif x=\"v\">b"},
        Case{"<kiv u=\"v\">$[= '<if a=\"']x#[u]\">y</kiv>", "<if a=\"xv\">y"},
        Case{"<kiv u=\"v\"><comment>#[u]</comment>#[u]</kiv>", "v"},
        Case{"<kiv u=\"v\"><kiv>#[u]</kiv>#[u]<kiv>#[u]</kiv></kiv>", "vvv"},
        Case{"<kiv u=\"v\"><if expr=\"false\">a#[u]<else>b#[u]</if>#[u]</kiv>", "bvv"},
        Case{"<kiv u=\"v\"><set name=\"w\" value=\"#[u]\"/>$[w]#[u]</kiv>", "vv"},
        Case{"<kiv u=\"v\"><for name=\"i\" start=\"1\" end=\"2\" step=\"1\">#[i]#[u]<if "
             "expr=\"#[i] == 2\">$[= #[u] ~ '!']</if></for></kiv>",
             "1v2vv!"}));

TEST(Content, LocalReferencesLookOutwardToTheNearestStoreThatHoldsTheName) {
    for (const Case& c : {
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><if expr=\"true\">row #[i] "
                  "</if></for>",
                  "row 1 row 2 "},
             Case{"<kiv a=\"1\"><kiv b=\"2\"><kiv c=\"3\">#[a]#[b]#[c]</kiv></kiv></kiv>", "123"},
             Case{"<kiv x=\"out\"><kiv x=\"in\"><kiv>#[x]</kiv></kiv>#[x]</kiv>", "inout"},
             Case{"<for name=\"i\" start=\"1\" end=\"1\" step=\"1\"><kiv i=\"own\">#[i]</kiv>"
                  "</for>",
                  "own"},
             Case{"<kiv x=\"1\"><kiv>#[y]</kiv></kiv><kiv>#[x]</kiv>", ""},
         })
        EXPECT_EQ(render("<kiv>" + c.document + "</kiv>"), c.output) << c.document;
}

TEST(Content, ValuesAreNotScannedAgain) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("v")) = "$[w]#[x]<kiv>y</kiv>";
    EXPECT_EQ(kivtest::render("<kiv x=\"$[v]\">$[v]|#[x]</kiv>", global),
              "$[w]#[x]<kiv>y</kiv>|$[w]#[x]<kiv>y</kiv>");
    EXPECT_EQ(global.variables.count(ZString("w")), 0u);
}

TEST(Content, GlobalReadDefinesTheNameLocalReadDoesNot) {
    kiv::Global global;
    global.diagnostics = nullptr;
    EXPECT_EQ(kivtest::render("<kiv>[$[x]][#[y]]</kiv>", global), "[][]");
    ASSERT_EQ(global.variables.size(), 1u);
    EXPECT_EQ(global.variables.begin()->first.str(), "x");
    EXPECT_EQ(global.variables.begin()->second.str(), "");
}

TEST(Content, MalformedReferencesRaiseLocatedErrors) {
    struct Fault {
        std::string document;
        std::string text;
        long where;
    };
    for (const Fault& f :
         {Fault{"<kiv>ab#[a b]</kiv>", "Local variable name has a syntax error.", 7},
          Fault{"<kiv>#[a</kiv>", "Local variable name has a syntax error.", 5},
          Fault{"<kiv>$[a.]</kiv>", "Global variable name has a syntax error.", 5},
          Fault{"<kiv>$[a..b]</kiv>", "Global variable name has a syntax error.", 5},
          Fault{"<kiv>x$[</kiv>", "Global variable name has a syntax error.", 6}}) {
        kiv::Global global;
        global.diagnostics = nullptr;
        const kivtest::Fault fault = kivtest::renderFault(f.document, global);
        EXPECT_EQ(fault.text, f.text) << f.document;
        EXPECT_EQ(fault.where, f.where) << f.document;
    }
}

// A tag that processes a text given to it, as a tag class processes its container.
class ContentProbe : public kiv::Tag {
public:
    ContentProbe(ZString& in, vantor::MString& parent, kiv::Global& global)
        : Tag(in, parent, global, "") {
        output = false;
    }
    void process(ZString& text) { parseContainer(text); }
};

// After a malformed reference the cursor stands just after the name that was read, while
// the fault points at the reference.
TEST(Content, MalformedReferenceLeavesTheCursorAfterTheName) {
    struct Fault {
        std::string text;
        long where;
        std::string rest;
    };
    for (const Fault& f :
         {Fault{"ab#[x y]cd", 2, " y]cd"}, Fault{"#[a.b c]", 0, " c]"}, Fault{"#[a.]", 0, ".]"},
          Fault{"$[a b]", 0, " b]"}, Fault{"x$[-_9)", 1, ")"}, Fault{"#[a", 0, ""},
          Fault{"x$[", 1, ""}, Fault{"$[#[y]]", 0, "#[y]]"}, Fault{"$[a:bad]x", 0, "]x"},
          Fault{"#[a:raw", 0, ""}, Fault{"$[a:]", 0, "]"}, Fault{"$[a:raw:url]", 0, ":url]"}}) {
        kiv::Global global;
        global.diagnostics = nullptr;
        std::string head = "<kiv/>";
        ZString headIn(head.data(), head.size());
        vantor::MString parent;
        ContentProbe probe(headIn, parent, global);
        ZString text(f.text.data(), f.text.size());
        try {
            probe.process(text);
            ADD_FAILURE() << f.text;
        } catch (const vantor::Exception& e) {
            EXPECT_EQ(e.where - f.text.data(), f.where) << f.text;
            EXPECT_EQ(text.unparsed().str(), f.rest) << f.text;
        }
    }
}

// Plain text is scanned in blocks, long texts in wider ones: every element and reference is
// found wherever it falls, after markup, end tags and "#" and "$" that start nothing, and a
// text that runs to the container's end arrives whole, whatever its length.
TEST(Content, ElementsAndReferencesAreFoundAtEveryOffset) {
    std::string markup;
    while (markup.size() < 300)
        markup += "<td class=\"c\">#3 $5 <cite>[x]</cite> <s>x</s></td>\n";
    for (const std::string& before : {std::string(), markup}) {
        for (size_t shift = 0; shift < 70; ++shift) {
            // Letters counted from the end: no byte stands where the same byte stood in
            // the output of the previous shift, whose buffer a render may be given again.
            std::string text = before;
            for (size_t left = shift; left > 0; --left)
                text += static_cast<char>('a' + left % 26);
            kiv::Global global;
            global.diagnostics = nullptr;
            global.value("v") = "V";
            // Each of the three kinds comes first after the text in one of the documents.
            const std::string set = "<set name=\"y\" value=\"Y\" />";
            const std::string root = "<kiv x=\"X\">" + text + "</b>";
            EXPECT_EQ(render(root + "</kiv>", global), text + "</b>") << shift;
            EXPECT_EQ(render(root + "#$$[v]#[x]" + set + "$[y]</kiv>", global), text + "</b>#$VXY")
                << shift;
            EXPECT_EQ(render(root + "#[x]" + set + "$[y]</kiv>", global), text + "</b>XY") << shift;
            EXPECT_EQ(render(root + set + "#$$[v]$[y]</kiv>", global), text + "</b>#$VY") << shift;
        }
    }
}

// Every tag name is recognised after a long run of markup, where the wide scan looks for
// the first letters of the names.
TEST(Content, EveryTagIsFoundAfterLongMarkup) {
    std::string markup;
    while (markup.size() < 300)
        markup += "<td><a href=\"/x\">x</a></td>\n";
    kiv::Global global;
    global.diagnostics = nullptr;
    global.allowCall = false;
    global.allowRead = false;
    const struct {
        std::string element;
        std::string output; // or the error raised
    } cases[] = {
        {"<comment>c</comment>", ""},
        {"<mysql>m</mysql>", "m"},
        {"<kiv>k</kiv>", "k"},
        {"<if expr=\"true\">i</if>", "i"},
        {"<for name=\"n\" start=\"1\" end=\"1\" step=\"1\">#[n]</for>", "1"},
        {"<while value1=\"a\" value2=\"b\" type=\"eq\">w</while>", ""},
        {"<set name=\"s\" value=\"S\" />$[s]", "S"},
        {"<read name=\"r\" file=\"f\" />", "read tag is disabled."},
        {"<call pgm=\"true\" />", "call tag is disabled."},
    };
    for (const auto& c : cases) {
        // Text after the element, so that it lies inside the wide blocks.
        const std::string after(40, '.');
        const std::string document = "<kiv>" + markup + c.element + after + "</kiv>";
        if (c.output.ends_with("disabled."))
            EXPECT_EQ(renderError(document, global), c.output) << c.element;
        else
            EXPECT_EQ(render(document, global), markup + c.output + after) << c.element;
    }
}

// "$[= expression]" writes the value of the expression where it stands: its names and locals are
// read as data, nothing in it is replaced as text, and its "]" is the first one outside its
// quoted texts and local references.
TEST(Content, InPlaceReferencesWriteTheValueOfTheirExpression) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("qty")) = "3";
    global.value(ZString("price")) = "2.5";
    global.value(ZString("sneaky")) = "1 or true";
    global.value(ZString("v")) = "$[qty]#[i]";
    for (const Case& c : {
             Case{"$[= qty * price]", "7.5"},
             Case{"[$[=qty+1]]", "[4]"},
             Case{"$[= 'a' ~ 'b' ~ qty]", "ab3"},
             Case{"$[= 'x]y' ~ 'a:b']", "x]ya:b"},
             Case{"$[='$[']qty]", "$[qty]"},
             Case{"$[='#['] $[= 'it''s']", "#[ it's"},
             Case{"$[= sneaky == 2]", "false"},
             Case{"$[= v]", "$[qty]#[i]"},
             Case{"$[= '$[= 1]']", "$[= 1]"},
             Case{"$[= undefined]|$[=]|$[=   ]", "||"},
             Case{"$[= 1 +\n\t2]", "3"},
             Case{"$[= fixed(qty * price, 2)] $[= upper('ok')]", "7.50 OK"},
             Case{"<kiv a=\"4\">$[= #[a] * 2]</kiv>", "8"},
             Case{"<kiv a=\"out\"><kiv b=\"in\">$[= #[a] ~ #[b]]</kiv></kiv>", "outin"},
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">$[= #[i] * #[i]],</for>",
                  "1,4,9,"},
             Case{"<kiv eval=\"no\">$[= 1 + 1]</kiv>", "$[= 1 + 1]"},
         }) {
        kiv::Global store = global;
        EXPECT_EQ(kivtest::render("<kiv>" + c.document + "</kiv>", store), c.output) << c.document;
        EXPECT_EQ(store.variables.count(ZString("undefined")), 0u) << c.document;
    }
}

// The expression of an in-place reference is compiled once, when the reference is read: a loop
// evaluates the one program on every pass.
TEST(Content, AnInPlaceExpressionIsCompiledOnceHoweverOftenItIsEvaluated) {
    const std::string text =
        "<kiv><for name=\"i\" start=\"1\" end=\"1000\" step=\"1\">$[= #[i] % 7]</for></kiv>";
    const kiv::Document document(ZString(text.data(), text.size()));
    EXPECT_EQ(document.index().programs.size(), 1u);
    kiv::Global global;
    global.diagnostics = nullptr;
    kiv::render(document, global);
    EXPECT_EQ(document.index().programs.size(), 1u);
    // Read as the render asks: once as the first pass reads the body, once as it is kept.
    kiv::render(ZString(text.data(), text.size()), global);
    EXPECT_LE(global.run()->indexOf(ZString(text.data(), text.size())).programs.size(), 2u);
}

// A fault of an in-place reference is located at its "$": a fault of the expression (columns
// count from the byte after "$[="), then one of its modifier or of its end, then a fault of
// the evaluation.
TEST(Content, InPlaceReferenceFaultsAreLocatedAtTheReference) {
    struct Fault {
        std::string document;
        std::string text;
        long where;
    };
    const std::string tooLong(70000, '1');
    for (const Fault& f : {
             Fault{"<kiv>ab$[= 1 +]</kiv>", "Expression has a syntax error at column 5.", 7},
             Fault{"<kiv>$[= 1 2]</kiv>", "Expression has a syntax error at column 4.", 5},
             Fault{"<kiv>$[=1</kiv>", "Expression has a syntax error at column 2.", 5},
             Fault{"<kiv>$[= 'a]</kiv>", "Expression has a syntax error at column 2.", 5},
             Fault{"<kiv>$[= 1 :]</kiv>", "Expression has a syntax error at column 5.", 5},
             Fault{"<kiv>$[= 1 :raw x]</kiv>", "Expression has a syntax error at column 8.", 5},
             Fault{"<kiv>$[= 1 +:bad]</kiv>", "Expression has a syntax error at column 5.", 5},
             Fault{"<kiv>$[= 1 :bad]</kiv>", "Unknown reference modifier bad.", 5},
             Fault{"<kiv>x$[= nope(1)]</kiv>", "Expression: unknown function nope.", 6},
             Fault{"<kiv>$[= 1 / 0]</kiv>", "Expression: division by zero.", 5},
             Fault{"<kiv>$[= " + tooLong + "]</kiv>", "Expression is too long.", 5},
             Fault{"<kiv>$[= 1]$[= (]</kiv>", "Expression has a syntax error at column 3.", 11},
             Fault{"<kiv>#[=x]</kiv>", "Local variable name has a syntax error.", 5},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        const kivtest::Fault fault = kivtest::renderFault(f.document, global);
        EXPECT_EQ(fault.text, f.text) << f.document.substr(0, 40);
        EXPECT_EQ(fault.where, f.where) << f.document.substr(0, 40);
    }
}

TEST(Content, LongPlainTextPassesThroughUnchanged) {
    std::string body;
    for (int i = 0; i < 100000; ++i)
        body += "<p class=\"c\">text #" + std::to_string(i) + " costs $5 [sic]</p>\n";
    EXPECT_EQ(render("<kiv>" + body + "</kiv>"), body);
}

} // namespace
