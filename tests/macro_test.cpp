// Macros: define and render, their defaults, bodies and locals, their scope across includes,
// recursion within the limits, and the places of their faults.
#include "reuse.h"

#include "../engine/Data"

#include <gtest/gtest.h>

#include <climits>
#include <string>

using vantor::ZString;

namespace {

using Case = kivtest::ReuseCase;
using Macro = kivtest::ReuseTest;

// The defaults are the define element's attributes but macro, resolved when the macro is
// rendered; the render element's attributes override them; its container, processed where it
// stands before the macro, is the body.
TEST_F(Macro, DefaultsAttributesAndBodyMakeTheMacrosStore) {
    const std::string card = "<define macro=\"card\" title=\"Untitled\" tone=\"$[tone]\">"
                             "[#[title]|#[tone]|#[body]]</define>";
    global.value(ZString("tone")) = "plain";
    expectOutcomes({
        {card + "<render macro=\"card\"/>", "[Untitled|plain|]"},
        {card + "<render macro=\"card\" title=\"T\" tone=\"loud\"/>", "[T|loud|]"},
        {card + "<set name=\"tone\" value=\"late\"/><render macro=\"card\"/>", "[Untitled|late|]"},
        {card + "<render macro=\"card\" title=\"$[tone]!\">the <b>body</b></render>",
         "[plain!|plain|the <b>body</b>]"},
        {card + "<render macro=\"card\" body=\"given\"/>", "[Untitled|plain|given]"},
        {card + "<render macro=\"card\"><set name=\"tone\" value=\"in body\"/>b</render>",
         "[Untitled|in body|b]"},
        {"<define macro=\"m\" a=\"1\" a=\"2\">#[a]</define><render macro=\"m\"/>", "2"},
        {"<define macro=\"m\">#[macro]</define><set name=\"which\" value=\"m\"/>"
         "<render macro=\"$[which]\"/>",
         "m"},
        {"a<define macro=\"m\"><set name=\"s\" value=\"1\"/>x</define>b[$[s]]", "ab[]"},
        {"<define macro=\"empty\"/>[<render macro=\"empty\">unused</render>]", "[]"},
        {"<define macro=\"m\">#[a] <b/></define><render macro=\"m\" a=\"x\" eval=\"no\"/>",
         "#[a] <b/>"},
        {"<define macro=\"m\">a\n\n  \nb</define><render macro=\"m\" filterblanklines=\"true\"/>",
         "a\nb\n"},
        {"<define macro=\"m\" n=\"2\"><if expr=\"#[n] * 2 == 4\">four</if></define>"
         "<render macro=\"m\"/><render macro=\"m\" n=\"3\"/>",
         "four"},
        {"<kiv><define macro=\"m\">(#[v])</define><render macro=\"m\" v=\"root\"/></kiv>",
         "(root)"},
    });
}

// An element without a container that is read as its content is processed gives its entry up
// once it has run, but not what running it read: here the content of a macro, with the program
// of its value computed in place, first read by a render whose own value is computed in place.
TEST_F(Macro, WhatARenderReadsOutlivesItsEntry) {
    expectOutcomes({
        {"<define macro=\"m\" v=\"d\">x$[= 1 + 1]#[v]</define><render macro=\"m\" "
         "v=\"$[= 2 * 2]\"/><set name=\"c\" value=\"$[= 3 * 3]\"/><kiv a=\"$[= 7]\" "
         "b=\"$[= 8]\">-</kiv><render macro=\"m\" v=\"$[c]\"/><render macro=\"m\"/>",
         "x24-x29x2d"},
    });
}

// Locals that the macro's store does not hold are read outward from the render element, never
// from where the macro was defined.
TEST_F(Macro, LocalsReadTheMacrosStoreThenOutwardFromTheRender) {
    const std::string show = "<define macro=\"show\">[#[i]#[k]]</define>";
    expectOutcomes({
        {show + "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><render macro=\"show\"/></for>",
         "[1][2]"},
        {show + "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><render macro=\"show\" "
                "i=\"x\"/></for>",
         "[x][x]"},
        {"<kiv k=\"defined\"><define macro=\"show\">[#[k]]</define></kiv>"
         "<kiv k=\"rendered\"><render macro=\"show\"/></kiv>",
         "[rendered]"},
        {show + "<define macro=\"outer\" k=\"o\"><render macro=\"show\"/></define>"
                "<foreach name=\"i\" items=\"a\"><render macro=\"outer\"/></foreach>",
         "[ao]"},
        {show + "<foreach name=\"i\" items=\"a,b\"><render macro=\"show\" k=\"#[i]#[i]\"/>"
                "</foreach>",
         "[aaa][bbb]"},
        {"<define macro=\"m\" v=\"#[i]\" w=\"$[= #[i] * 2]\">#[v]#[w];</define>"
         "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><render macro=\"m\"/></for>",
         "12;24;"},
        {"<define macro=\"m\" n=\"$[= 1 + 2]\" t=\"$[= 'a' ~ 'b']\">#[n]#[t]</define>"
         "<render macro=\"m\"/><render macro=\"m\" n=\"$[= 7 * 6]\"/>",
         "3ab42ab"},
        {show + "<render macro=\"show\" i=\"x\" k=\"#[i]\"/>", "[x]"},
    });
}

// A record or list of data passes to a macro as an include's attributes pass it: an attribute
// that is exactly one reference binds the value itself.
TEST_F(Macro, RecordsAndListsPassAsThemselves) {
    global.data = kiv::Data::fromJson(
        R"({"site": {"title": "Books", "nav": [{"label": "A"}, {"label": "B"}]},
            "more": [{"label": "C"}]})");
    const std::string nav = "<define macro=\"nav\" links=\"$[site.nav]\">"
                            "<foreach name=\"l\" in=\"#[links]\">#[l.label];</foreach>"
                            "</define>";
    expectOutcomes({
        {"<define macro=\"m\">#[cfg.title]/#[cfg.nav.1.label]</define>"
         "<render macro=\"m\" cfg=\"$[site]\"/>",
         "Books/B"},
        {nav + "<render macro=\"nav\"/>", "A;B;"},
        {nav + "<render macro=\"nav\" links=\"$[more]\"/>", "C;"},
        {"<define macro=\"m\">#[cfg:json]</define><render macro=\"m\" cfg=\"$[site.nav.0]\"/>",
         R"({"label":"A"})"},
        {"<define macro=\"row\">(#[item.label])</define><foreach name=\"l\" in=\"site.nav\">"
         "<render macro=\"row\" item=\"#[l]\"/></foreach>",
         "(A)(B)"},
        {"<define macro=\"row\" item=\"#[l]\">(#[item.label])</define><foreach name=\"l\" "
         "in=\"more\"><render macro=\"row\"/></foreach>",
         "(C)"},
    });
}

// A macro is known from its definition to the end of the run, in every document; one defined
// in an included file is known to the includer, and a later definition replaces it.
TEST_F(Macro, ScopeRunsFromTheDefinitionAcrossIncludes) {
    file("macros.kiv", "<define macro=\"m\">M#[v]</define>text ");
    file("uses.kiv", "<render macro=\"m\" v=\"u\"/>");
    file("sub/macros.kiv", "<define macro=\"part\"><include file=\"part.kiv\"/></define>");
    file("sub/part.kiv", "sub");
    file("part.kiv", "top");
    const std::string one = "<define macro=\"m\">1</define>";
    expectOutcomes({
        {"<include file=\"macros.kiv\"/>|<render macro=\"m\"/>", "text |M"},
        {"<define macro=\"m\">T#[v]</define><include file=\"uses.kiv\"/>", "Tu"},
        {"<include file=\"macros.kiv\"/><include file=\"uses.kiv\"/>", "text Mu"},
        {"<include file=\"sub/macros.kiv\"/><render macro=\"part\"/>", "sub"},
        {one + "<render macro=\"m\"/><define macro=\"m\">2</define><render macro=\"m\"/>", "12"},
        {"<define macro=\"m\">a<define macro=\"m\">b</define>#[x]</define>"
         "<render macro=\"m\" x=\"1\"/><render macro=\"m\" x=\"2\"/>",
         "a1b"},
        {"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><define macro=\"m\">#[i]</define>"
         "<render macro=\"m\"/></for>",
         "123"},
        {"<if expr=\"false\">" + one + "</if><render macro=\"m\"/>",
         "error: Macro m is not defined. @ :1:51"},
        {"<render macro=\"m\"/>" + one, "error: Macro m is not defined. @ :1:1"},
        {"<include file=\"uses.kiv\"/>" + one,
         "error: Macro m is not defined. @ uses.kiv:1:1 < included :1:1"},
        {"<comment>" + one + "</comment><render macro=\"m\"/>",
         "error: Macro m is not defined. @ :1:48"},
    });
}

// A macro may render itself, as deep as the nesting limit lets it; each render counts one pass.
TEST_F(Macro, RecursionStopsAtTheNestingAndPassLimits) {
    const std::string down = "<define macro=\"down\">#[n]<if expr=\"#[n] > 0\">"
                             "<set name=\"next\" expr=\"#[n] - 1\"/>"
                             "<render macro=\"down\" n=\"$[next]\"/></if></define>";
    // Each level of down opens a render and an if.
    global.maxNesting = 8;
    expectOutcomes({
        {down + "<render macro=\"down\" n=\"3\"/>", "3210"},
        {down + "<render macro=\"down\" n=\"4\"/>",
         "error: Tags are nested too deeply. @ :1:46 < rendered :1:80 < rendered :1:80 < "
         "rendered :1:80 < rendered :1:128"},
    });
    global.maxNesting = kiv::defaultMaxNesting;
    global.maxPasses = 3;
    const std::string once = "<define macro=\"m\">.</define>";
    expectOutcomes({
        {once + "<render macro=\"m\"/><render macro=\"m\"/><render macro=\"m\"/>", "..."},
        {once + "<render macro=\"m\"/><render macro=\"m\"/><render macro=\"m\"/>"
                "<render macro=\"m\"/>",
         "error: Pass limit exceeded. @ :1:86"},
        {down + "<render macro=\"down\" n=\"5\"/>",
         "error: Pass limit exceeded. @ :1:80 < rendered :1:80 < rendered :1:80 < rendered "
         ":1:128"},
    });
}

// A macro that renders itself without end stops at the nesting limit, one render site a level in
// its chain; with the limit set beyond what the stack holds, the stack guard stops it.
TEST_F(Macro, EndlessRecursionStopsAtTheNestingLimitOrTheStack) {
    const std::string forever = "<define macro=\"r\">\n <render macro=\"r\"/></define>"
                                "<render macro=\"r\"/>";
    std::string places = "error: Tags are nested too deeply. @ :2:2";
    for (int level = 1; level < kiv::defaultMaxNesting; ++level)
        places += " < rendered :2:2";
    EXPECT_EQ(outcome(forever), places + " < rendered :2:30");
    global.maxNesting = INT_MAX;
    const std::string fault = outcome(forever);
    EXPECT_TRUE(fault.starts_with("error: Tags are nested too deeply. @ :2:2 < rendered :2:2"))
        << fault.substr(0, 200);
}

// A break or continue ends a loop of the macro's own text: one in the macro does not reach a
// loop around the render, while one in the render's container, which stands in the loop's
// document, does.
TEST_F(Macro, BreakAndContinueDoNotCrossARender) {
    const std::string wrap = "<define macro=\"wrap\">[#[body]]</define>";
    expectOutcomes({
        {"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><define macro=\"m\">#[i]<break/>"
         "</define><render macro=\"m\"/></for>",
         "error: break tag is not inside a loop. @ :1:64 < rendered :1:81"},
        {"<define macro=\"m\"><continue/></define><foreach name=\"i\" items=\"a\">"
         "<render macro=\"m\"/></foreach>",
         "error: continue tag is not inside a loop. @ :1:19 < rendered :1:67"},
        {"<define macro=\"m\"><for name=\"j\" start=\"1\" end=\"3\" step=\"1\">#[i]#[j]<break/>"
         "</for></define><for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><render "
         "macro=\"m\"/>;</for>",
         "11;21;"},
        {wrap + "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><render macro=\"wrap\">#[i]"
                "<if expr=\"#[i] == 2\"><continue/></if>.</render></for>",
         "[1.]2[3.]"},
        {wrap + "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><render macro=\"wrap\">#[i]"
                "<if expr=\"#[i] == 2\"><break/></if></render></for>",
         "[1]2"},
    });
}

// The faults of define and render at the element, those inside a macro at their place in its
// text with each render site outward, as the sites of includes are.
TEST_F(Macro, FaultsPointIntoTheMacroWithTheChainOfRenderSites) {
    file("macros.kiv", "<define macro=\"bad\">\n  x<if value1=\"a\"/></define>");
    file("uses.kiv", "uses\n <render macro=\"top\"/>");
    const std::string bad = "<define macro=\"bad\">\n  <if value1=\"a\"/></define>";
    expectOutcomes({
        {"<define/>", "error: define tag must have macro defined. @ :1:1"},
        {"<define m=\"x\">y</define>", "error: define tag must have macro defined. @ :1:1"},
        {"<render/>", "error: render tag must have macro defined. @ :1:1"},
        {"ab<render macro=\"a b\"/>", "error: Macro a b is not defined. @ :1:3"},
        {"<define macro=\"m\"/>\n<render macro=\"m\" body=\"b\">c</render>",
         "error: render tag cannot have both a body attribute and a container. @ :2:1"},
        {"<render macro=\"none\" body=\"b\">c</render>",
         "error: render tag cannot have both a body attribute and a container. @ :1:1"},
        {"<define macro=\"m\">x</render>", "error: Missing end tag </define>. @ :1:1"},
        {bad + "\n<render macro=\"bad\"/>",
         "error: value2 required if value1 specified. @ :2:3 < rendered :3:1"},
        {bad + "<define macro=\"outer\"><render macro=\"bad\"/></define>\n<render "
               "macro=\"outer\"/>",
         "error: value2 required if value1 specified. @ :2:3 < rendered :2:50 < rendered :3:1"},
        {"<include file=\"macros.kiv\"/>\n\n  <render macro=\"bad\"/>",
         "error: value2 required if value1 specified. @ macros.kiv:2:4 < rendered :3:3"},
        {bad + "<define macro=\"top\"><render macro=\"bad\"/></define><include "
               "file=\"uses.kiv\"/>",
         "error: value2 required if value1 specified. @ :2:3 < rendered :2:48 < rendered "
         "uses.kiv:2:2 < included :2:78"},
        {"<define macro=\"m\">#[body]</define>\n<render macro=\"m\">a<if value1=\"a\"/></render>",
         "error: value2 required if value1 specified. @ :2:20"},
    });
    global.strict = true;
    expectOutcomes({
        {"<define macro=\"m\"\n  v=\"$[none]\">#[v]</define>\n<render macro=\"m\"/>",
         "error: Variable none is not defined. @ :2:6 < rendered :3:1"},
        {"<define macro=\"m\">#[none]</define><render macro=\"m\"/>",
         "error: Local variable none is not defined. @ :1:19 < rendered :1:35"},
    });
}

} // namespace
