// Blocks: the named parts that the container of an include or render gives, and that the blocks
// of a layout or macro take, or replace by their defaults; nested layouts, escaping, faults.
#include "reuse.h"

#include <gtest/gtest.h>

#include <string>

using vantor::ZString;

namespace {

using Block = kivtest::ReuseTest;

// A layout of three blocks, and what the include of it writes.
const char* const layout = "<block name=\"title\">Untitled</block>|<block name=\"head\"/>|"
                           "<block name=\"body\">no body</block>";

// A block in the container of an include or render gives it a part; any other takes the part of
// its name, or processes its own container when none was given. The container's output outside
// the blocks is the body, a part when it holds more than whitespace.
TEST_F(Block, PartsAreGivenByTheContainerAndTakenByTheLayout) {
    file("layout.kiv", layout);
    file("locals.kiv", "[#[title]|#[body]]");
    const std::string card = "<define macro=\"card\">(<block name=\"title\">Untitled</block>|"
                             "#[body])</define>";
    expectOutcomes({
        {"<include file=\"layout.kiv\"><block name=\"title\">T</block>B</include>", "T||B"},
        {"<include file=\"layout.kiv\"/>", "Untitled||no body"},
        {"<include file=\"layout.kiv\">\n<block name=\"head\">H</block>\n</include>",
         "Untitled|H|no body"},
        {"<include file=\"layout.kiv\"><block name=\"title\"></block>  </include>", "||no body"},
        {"<include file=\"layout.kiv\"><if expr=\"true\"><block name=\"head\">in if</block></if>"
         "</include>",
         "Untitled|in if|no body"},
        {"<include file=\"layout.kiv\"><block name=\"body\">B</block>dropped</include>",
         "Untitled||B"},
        {"<include file=\"layout.kiv\" body=\"an attribute\"/>", "Untitled||no body"},
        {"<include file=\"locals.kiv\"><block name=\"title\">T</block>B</include>", "[T|B]"},
        {"<include file=\"layout.kiv\"><block name=\"title\">#[i]$[g]</block></include>"
         "<set name=\"g\" value=\"late\"/>",
         "||no body"},
        {card + "<render macro=\"card\"><block name=\"title\">T</block>text</render>", "(T|text)"},
        {card + "<render macro=\"card\"/>", "(Untitled|)"},
        {"a<block name=\"x\">default #[name]</block>b", "adefault xb"},
        {"<block name=\"x\" eval=\"no\">#[y] <b/></block>", "#[y] <b/>"},
        {"<include file=\"locals.kiv\"><block name=\"title\" eval=\"no\">#[y]</block></include>",
         "[#[y]|]"},
        {"<block name=\"x\" filterblanklines=\"true\">a\n\n  \nb</block>", "a\nb\n"},
        {"<include file=\"locals.kiv\"><block name=\"title\" filterblanklines=\"true\">\n\n"
         "t\n\n</block></include>",
         "[t\n|]"},
    });
}

// A part goes to the nearest include or render whose container holds the block; a block takes
// from the nearest of those that reached its document and was given the part, so a layout that
// includes a layout hands a part on by not overriding it, or by giving its own.
TEST_F(Block, LayoutsNestAndHandPartsOn) {
    file("layout.kiv", layout);
    file("mid.kiv", "<include file=\"layout.kiv\"><block name=\"head\">mid head</block>"
                    "[#[body]]</include>");
    file("wrap.kiv", "<include file=\"layout.kiv\"><block name=\"title\">(#[title])</block>"
                     "#[body]</include>");
    file("own.kiv", "<include file=\"layout.kiv\"><block name=\"title\">own</block></include>");
    file("card.kiv", "<render macro=\"card\"/>");
    const std::string card = "<define macro=\"card\"><block name=\"title\">card</block>;</define>";
    expectOutcomes({
        {"<include file=\"mid.kiv\"><block name=\"title\">P</block>page</include>",
         "P|mid head|[page]"},
        {"<include file=\"mid.kiv\"/>", "Untitled|mid head|[]"},
        {"<include file=\"wrap.kiv\"><block name=\"title\">P</block>page</include>", "(P)||page"},
        {"<include file=\"own.kiv\"><block name=\"title\">P</block></include>", "own||no body"},
        {card + "<include file=\"layout.kiv\"><render macro=\"card\"><block name=\"title\">"
                "T</block></render></include>",
         "Untitled||T;"},
        {card + "<include file=\"card.kiv\"><block name=\"title\">P</block></include>", "P;"},
        {card + "<render macro=\"card\"><include file=\"layout.kiv\"><block name=\"title\">"
                "L</block></include></render>",
         "card;"},
    });
}

// What a block gives or writes is output: the values in it are escaped by the mode in force
// where they are written, and the part is written as it is wherever it is taken or read.
TEST_F(Block, PartsAreOutputNeverEscapedAgain) {
    file("layout.kiv", "<h1><block name=\"title\">$[v]</block></h1>#[title]");
    file("raw.kiv", "<kiv escape=\"none\"><block name=\"title\">$[v]</block></kiv>");
    global.value(ZString("v")) = "<i>";
    const std::vector<kivtest::ReuseCase> cases = {
        {"<include file=\"layout.kiv\"><block name=\"title\">$[v] & <b>x</b></block></include>",
         "<h1>&lt;i&gt; & <b>x</b></h1>&lt;i&gt; & <b>x</b>"},
        {"<include file=\"layout.kiv\"/>", "<h1>&lt;i&gt;</h1>"},
        {"<include file=\"layout.kiv\"><block name=\"title\" escape=\"none\">$[v]</block>"
         "</include>",
         "<h1><i></h1><i>"},
        {"<include file=\"raw.kiv\"><block name=\"title\">$[v]</block></include>", "&lt;i&gt;"},
        {"<include file=\"raw.kiv\"/>", "<i>"},
        {"<define macro=\"m\"><p><block name=\"x\"/></p></define><render macro=\"m\">"
         "<block name=\"x\">&amp;$[v]</block></render>",
         "<p>&amp;&lt;i&gt;</p>"},
    };
    for (const kivtest::ReuseCase& c : cases)
        EXPECT_EQ(outcome("<kiv escape=\"html\">" + c.document + "</kiv>"), c.outcome)
            << c.document;
    global.escape = kiv::Escape::html;
    expectOutcomes(cases);
}

// The faults of a block at the block; a part given twice to one element, also by two passes of
// a loop or beside an attribute of its name, at the block that gives it again.
TEST_F(Block, FaultsAreLocatedAtTheBlock) {
    file("layout.kiv", layout);
    file("bad.kiv", "<block name=\"title\">\n <if value1=\"a\"/></block>");
    expectOutcomes({
        {"x<block>y</block>", "error: block tag must have name defined. @ :1:2"},
        {"<include file=\"layout.kiv\"><block>x</block></include>",
         "error: block tag must have name defined. @ :1:28"},
        {"<include file=\"layout.kiv\"><block name=\"t\">1</block>\n<block name=\"t\">2</block>"
         "</include>",
         "error: block t is given twice. @ :2:1"},
        {"<include file=\"layout.kiv\"><for name=\"i\" start=\"1\" end=\"2\" step=\"1\">"
         "<block name=\"t\">#[i]</block></for></include>",
         "error: block t is given twice. @ :1:69"},
        {"<include file=\"layout.kiv\" title=\"a\"><block name=\"title\">b</block></include>",
         "error: block title is given twice. @ :1:38"},
        {"<render macro=\"m\"><block name=\"macro\"/></render>",
         "error: Macro m is not defined. @ :1:1"},
        {"<define macro=\"m\"/><render macro=\"m\"><block name=\"macro\"/></render>",
         "error: block macro is given twice. @ :1:38"},
        {"<include file=\"bad.kiv\"/>",
         "error: value2 required if value1 specified. @ bad.kiv:2:2 < included :1:1"},
        {"<include file=\"layout.kiv\">\n<block name=\"t\"><if value1=\"a\"/></block></include>",
         "error: value2 required if value1 specified. @ :2:17"},
        {"<block name=\"x\">a</blocks>", "error: Missing end tag </block>. @ :1:1"},
    });
    global.strict = true;
    expectOutcomes({
        {"<block name=\"x\" title=\"y\">d</block>",
         "error: block tag has no attribute title. @ :1:17"},
        {"<define macro=\"m\" any=\"1\" else=\"2\">#[any]#[else]#[more]</define>"
         "<render macro=\"m\" more=\"3\" eval=\"yes\"/><block name=\"b\" escape=\"html\"/>",
         "123"},
    });
}

} // namespace
