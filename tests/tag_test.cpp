// Reading an element: head grammar, attributes, container scan, split tags, nesting.
#include "../Vantor/Log"
#include "../engine/Tag"
#include "render.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

using vantor::Exception;
using vantor::MString;
using vantor::ZString;

namespace {

// A tag that only reads its element and shows what the base made of it.
class ProbeTag : public kiv::Tag {
public:
    ProbeTag(ZString& in, MString& parent, kiv::Global& global, const char* split)
        : Tag(in, parent, global, split) {
        output = false;
    }
    bool container1() const { return hasContainer; }
    bool secondPart() const { return hasContainer2; }
    bool evaluates() const { return evaluate; }
    bool filters() const { return filterBlankLines; }
    std::string attribute(const char* key) {
        auto found = variables.find(ZString(key));
        return found == variables.end() ? "<absent>" : found->second.str();
    }
    size_t attributeCount() const { return variables.size(); }
    std::string headText() const { return head.str(); }
};

struct Element {
    std::string document;
    const char* split;
    std::string name;
    bool hasContainer;
    std::string container;
    std::string container2;
    std::string rest; // what follows the cursor once the element has been read
};

class ElementTest : public ::testing::TestWithParam<Element> {};

TEST_P(ElementTest, ReadsNameContainersAndLeavesCursorAfterElement) {
    const Element& e = GetParam();
    kiv::Global global;
    MString parent;
    ZString in(e.document.data(), e.document.size());
    ProbeTag tag(in, parent, global, e.split);
    EXPECT_EQ(tag.name.str(), e.name);
    EXPECT_EQ(tag.container1(), e.hasContainer);
    EXPECT_EQ(tag.container.str(), e.container);
    EXPECT_EQ(tag.container2.str(), e.container2);
    EXPECT_EQ(tag.secondPart(), !e.container2.empty());
    EXPECT_EQ(in.unparsed().str(), e.rest);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, ElementTest,
    ::testing::Values(
        Element{"<kiv/>rest", "", "kiv", false, "", "", "rest"},
        Element{"<kiv />", "", "kiv", false, "", "", ""},
        Element{"<kiv>abc</kiv>tail", "", "kiv", true, "abc", "", "tail"},
        Element{"<kiv></kiv>", "", "kiv", true, "", "", ""},
        Element{"<if>A<else>B</if>", "else", "if", true, "A", "B", ""},
        Element{"<if>A<else/>B</if>", "else", "if", true, "A", "B", ""},
        Element{"<if>A<else \n\t/>B</if>", "else", "if", true, "A", "B", ""},
        Element{"<if>A<else >B</if>", "else", "if", true, "A", "B", ""},
        Element{"<if>A<else>B</if>", "", "if", true, "A<else>B", "", ""},
        Element{"<if>A<else x>B</if>", "else", "if", true, "A<else x>B", "", ""},
        Element{"<if>A<elsewhere>B</if>", "else", "if", true, "A<elsewhere>B", "", ""},
        Element{"<if>a<if>b<else>c</if></if>", "else", "if", true, "a<if>b<else>c</if>", "", ""},
        Element{"<if>a<if>b<else>c</if>d<else>e</if>!", "else", "if", true, "a<if>b<else>c</if>d",
                "e", "!"},
        Element{"<if>a<for>b<else>c</for></if>", "else", "if", true, "a<for>b", "c</for>", ""},
        Element{"<kiv>x<kiv/>y</kiv>", "", "kiv", true, "x<kiv/>y", "", ""},
        Element{"<kiv>x<kiv a=\"</kiv>\">y</kiv>z</kiv>", "", "kiv", true,
                "x<kiv a=\"</kiv>\">y</kiv>z", "", ""},
        Element{"<kiv>a<kiv>b<kiv>c</kiv></kiv></kiv>", "", "kiv", true,
                "a<kiv>b<kiv>c</kiv></kiv>", "", ""},
        Element{"<kiv>a</kiv >b</kiv>", "", "kiv", true, "a</kiv >b", "", ""},
        Element{"<kiv>a<kivx>b</kiv>", "", "kiv", true, "a<kivx>b", "", ""},
        Element{"<kiv>a<kiv\tb</kiv>", "", "kiv", true, "a<kiv\tb", "", ""},
        Element{"<set name=\"x\" value=\"a>b/>c\"/>z", "", "set", false, "", "", "z"},
        Element{"<!doc x=\"1\"/>", "", "!doc", false, "", "", ""}));

// The scan reads the heads of the engine's other elements by the head grammar, so that a
// quoted value may hold what would end or split the container, and passes over a comment to
// the end that the comment's own scan finds. A head of another name that does not parse, and
// a comment whose end is not found, are text.
INSTANTIATE_TEST_SUITE_P(
    OtherElements, ElementTest,
    ::testing::Values(
        Element{"<if>a<set value=\"</if>\"/>b</if>!", "else", "if", true,
                "a<set value=\"</if>\"/>b", "", "!"},
        Element{"<if>a<kiv x=\"<else>\">b</kiv><else>c</if>", "else", "if", true,
                "a<kiv x=\"<else>\">b</kiv>", "c", ""},
        Element{"<if><comment></if></comment>x</if>", "else", "if", true,
                "<comment></if></comment>x", "", ""},
        Element{"<if>a<comment><else></comment>b<else>c</if>", "else", "if", true,
                "a<comment><else></comment>b", "c", ""},
        Element{"<kiv><comment><comment></kiv></comment><else></comment>x</kiv>", "", "kiv", true,
                "<comment><comment></kiv></comment><else></comment>x", "", ""},
        Element{"<kiv><comment x=\"</comment>\"><set v=\"</comment>\"/></comment></kiv>", "", "kiv",
                true, "<comment x=\"</comment>\"><set v=\"</comment>\"/></comment>", "", ""},
        Element{"<for><if expr=\"'</for>'\">x</if></for>", "", "for", true,
                "<if expr=\"'</for>'\">x</if>", "", ""},
        Element{"<if><if expr=\"a<b\">x<else>y</if><else>z</if>", "else", "if", true,
                "<if expr=\"a<b\">x<else>y</if>", "z", ""},
        Element{"<comment><if expr=\"'</comment>'\"/></comment>!", "", "comment", true,
                "<if expr=\"'</comment>'\"/>", "", "!"},
        Element{"<kiv>a<comment/></kiv>", "", "kiv", true, "a<comment/>", "", ""},
        Element{"<kiv>a<set name=x/></kiv>b", "", "kiv", true, "a<set name=x/>", "", "b"},
        Element{"<kiv><set name=x value=\"</kiv>\"/>", "", "kiv", true, "<set name=x value=\"", "",
                "\"/>"},
        Element{"<kiv><set name=\"</kiv>", "", "kiv", true, "<set name=\"", "", ""},
        Element{"<kiv>a<comment>b</kiv>c", "", "kiv", true, "a<comment>b", "", "c"},
        Element{"<kiv><comment><comment a=1></comment></comment></kiv>", "", "kiv", true,
                "<comment><comment a=1></comment></comment>", "", ""},
        // After a comment without an end, later comments are read as heads only, so that no
        // text is searched twice for a comment's end.
        Element{"<kiv><comment>a<comment>b</kiv></comment></kiv>!", "", "kiv", true,
                "<comment>a<comment>b", "", "</comment></kiv>!"},
        Element{"<kiv>a<sets x=\"</kiv>\">", "", "kiv", true, "a<sets x=\"", "", "\">"}));

// Every name of the engine has its head read by the scan of another element.
TEST(TagScan, ReadsTheHeadsOfEveryOtherName) {
    for (const char* name :
         {"mysql", "comment", "for", "if", "kiv", "read", "set", "call", "while"}) {
        const std::string element =
            std::string("<") + name + " a=\"</x><else>\" b=\"<comment>\">c</" + name + ">";
        const std::string document = "<x>" + element + "<else>d</x>";
        kiv::Global global;
        MString parent;
        ZString in(document.data(), document.size());
        ProbeTag tag(in, parent, global, "else");
        EXPECT_EQ(tag.container.str(), element) << name;
        EXPECT_EQ(tag.container2.str(), "d") << name;
    }
}

// Comments without an end cost one search for their end, not one each: 200 of them before a
// long text take about as long to scan as one, where a search each would read it 200 times.
TEST(TagScan, UnclosedCommentsAreSearchedOnce) {
    const auto scanTime = [](int comments) {
        std::string document = "<kiv>";
        for (int i = 0; i < comments; ++i)
            document += "<comment>";
        document += std::string(20'000'000, '.') + "</kiv>";
        kiv::Global global;
        MString parent;
        ZString in(document.data(), document.size());
        const auto start = std::chrono::steady_clock::now();
        ProbeTag tag(in, parent, global, "");
        const auto time = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(tag.container.getLength(), document.size() - 11);
        return time;
    };
    const auto one = scanTime(1);
    EXPECT_LT(scanTime(200), 20 * one + std::chrono::milliseconds(50));
}

// Long containers are scanned in wide blocks: the end tag, a split tag and nested elements of
// the same name are found at every offset, among markup that resembles them and among markup
// that the blocks pass over.
TEST(TagScan, FindsTheTagsOfALongContainerAtEveryOffset) {
    for (const char* row :
         {"<i>x</i><e>y</e></ifx><elsewhere></iff><ix>\n", "<td><a>x</a></td>\n"}) {
        std::string markup;
        while (markup.size() < 300)
            markup += row;
        for (size_t shift = 0; shift < 70; ++shift) {
            const std::string text = markup + std::string(shift, '.');
            const std::string first = text + "<if>n" + markup + "<else>m</if>" + markup;
            const std::string document = "<if>" + first + "<else>" + text + "</if>" + markup;
            kiv::Global global;
            MString parent;
            ZString in(document.data(), document.size());
            ProbeTag tag(in, parent, global, "else");
            EXPECT_EQ(tag.container.str(), first) << shift;
            EXPECT_EQ(tag.container2.str(), text) << shift;
            EXPECT_EQ(in.unparsed().str(), markup) << shift;
        }
    }
}

TEST(TagHead, StoresAttributesWithReferencesResolved) {
    kiv::Global global;
    global.value(ZString("x")) = "1";
    std::string document = "<kiv  a=\"a$[x]b\"\n\tb=\"#[x]\" a=\"again\" flag c=\"\" />";
    MString parent;
    ZString in(document.data(), document.size());
    ProbeTag tag(in, parent, global, "");
    EXPECT_EQ(tag.attribute("a"), "again");
    EXPECT_EQ(tag.attribute("b"), ""); // no element around it holds x
    EXPECT_EQ(tag.attribute("c"), "");
    EXPECT_EQ(tag.attribute("flag"), "<absent>");
    EXPECT_EQ(tag.attributeCount(), 3u);
    EXPECT_EQ(tag.headText(), document);
}

TEST(TagHead, EvalAndFilterFlags) {
    struct Case {
        std::string attributes;
        bool evaluates;
        bool filters;
    };
    for (const Case& c :
         {Case{"", true, false}, Case{" eval=\"yes\"", true, false},
          Case{" eval=\"no\"", false, false}, Case{" filterblanklines=\"true\"", true, true},
          Case{" filterblanklines=\"TRUE\"", true, false},
          Case{" filterblanklines=\"\"", true, false}}) {
        std::string document = "<kiv" + c.attributes + "/>";
        kiv::Global global;
        MString parent;
        ZString in(document.data(), document.size());
        ProbeTag tag(in, parent, global, "");
        EXPECT_EQ(tag.evaluates(), c.evaluates) << document;
        EXPECT_EQ(tag.filters(), c.filters) << document;
    }
}

// Each document ends in the given Exception, located at the given offset.
struct Fault {
    std::string document;
    std::string text;
    size_t where;
};

class FaultTest : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultTest, RaisesLocatedException) {
    const Fault& f = GetParam();
    kiv::Global global;
    global.diagnostics = nullptr;
    // The root is built directly: at the head of a whole document, where these faults lie,
    // a render through a Document would take some of these bytes as text.
    MString parent;
    ZString in(f.document.data(), f.document.size());
    try {
        kiv::__kiv root(in, parent, global);
        FAIL() << "no exception for " << f.document;
    } catch (const Exception& e) {
        EXPECT_EQ(e.text, f.text) << f.document;
        ASSERT_NE(e.where, nullptr) << f.document;
        EXPECT_EQ(static_cast<size_t>(e.where - f.document.data()), f.where) << f.document;
        EXPECT_EQ(e.file, "../Vantor/Exception");
        EXPECT_EQ(e.line, 18);
    }
}

const char* const syntax = "Tag head has a syntax error.";

INSTANTIATE_TEST_SUITE_P(
    MalformedHeads, FaultTest,
    ::testing::Values(
        Fault{"x<kiv>", "First character of (in) must be a <.", 0},
        Fault{"<kiv a=1></kiv>", syntax, 0}, Fault{"<kiv a='1'></kiv>", syntax, 0},
        Fault{"<kiv / ></kiv>", syntax, 0}, Fault{"<kiv =></kiv>", syntax, 0},
        Fault{"<kiv a=\"1></kiv>", syntax, 0}, Fault{"<kiv a=\"1\"", syntax, 0},
        Fault{"<kiv", syntax, 0}, Fault{"<kiv ", syntax, 0}, Fault{"<kiv\t/>", syntax, 0},
        Fault{"<kiv\n/>", syntax, 0}, Fault{"<kiv?>", syntax, 0},
        Fault{"<kiv>ab<kiv a=1>c</kiv></kiv>", syntax, 7},
        Fault{"<kiv>ab<kiv a=\"1</kiv>", syntax, 7}, Fault{"<kiv>ab<kiv ", syntax, 7},
        Fault{"<kiv>ab<comment a=1></comment></kiv>", syntax, 7},
        Fault{"<kiv>abc", "Missing end tag </kiv>.", 0},
        Fault{"<kiv>a<comment>b</kiv>", "Missing end tag </comment>.", 6},
        Fault{"<kiv>a<kiv>b</kiv>", "Missing end tag </kiv>.", 0},
        Fault{"<kiv eval=\"maybe\"></kiv>", "Keyword 'eval' must be 'yes' or 'no'.", 0},
        Fault{"<kiv><kiv eval=\"\"/></kiv>", "Keyword 'eval' must be 'yes' or 'no'.", 5}));

TEST(TagNesting, AllowsTheLimitAndRejectsOneMore) {
    auto nested = [](int depth, const char* open, const char* close) {
        std::string document;
        for (int i = 0; i < depth; ++i)
            document += open;
        for (int i = 0; i < depth; ++i)
            document += close;
        return document;
    };
    // The root counts as one level; mysql elements nest without sharing its name.
    EXPECT_EQ(kivtest::renderError("<kiv>" + nested(255, "<mysql>", "</mysql>") + "</kiv>"), "");
    EXPECT_EQ(kivtest::renderError("<kiv>" + nested(256, "<mysql>", "</mysql>") + "</kiv>"),
              "Tags are nested too deeply.");
    EXPECT_EQ(kivtest::renderError(nested(256, "<kiv>", "</kiv>")), "");
    EXPECT_EQ(kivtest::renderError(nested(257, "<kiv>", "</kiv>")), "Tags are nested too deeply.");
}

TEST(TagNesting, MillionNestedElementsFailAtOnceWithoutRecursion) {
    const int depth = 1000000;
    std::string closed = kivtest::renderError([&] {
        std::string document;
        for (int i = 0; i < depth; ++i)
            document += "<kiv>";
        for (int i = 0; i < depth; ++i)
            document += "</kiv>";
        return document;
    }());
    EXPECT_EQ(closed, "Tags are nested too deeply.");

    std::string unclosedHeads;
    for (int i = 0; i < depth; ++i)
        unclosedHeads += "<kiv>";
    EXPECT_NE(kivtest::renderError(unclosedHeads), "");
    std::string otherNames = "<kiv>";
    for (int i = 0; i < depth; ++i)
        otherNames += "<mysql>";
    EXPECT_NE(kivtest::renderError(otherNames + "</kiv>"), "");
}

// Faults whose place hangs on the store's settings, rendered every way (see render.h): a
// render that takes what reading found once (the extents that an enclosing scan found, a
// Document's heads) must raise what reading the text raises.
TEST(TagNesting, SettingsPlaceTheFaultAlikeEveryWay) {
    struct Case {
        std::string document;
        int maxNesting;
        bool strict;
        std::string text;
        long where;
    };
    for (const Case& c : {
             // The outer kiv's scan finds the inner kivs' extents without a limit; under this
             // one, the kiv at 26 must scan its own container and stop at the kiv at 48.
             Case{"<kiv><if expr=\"true\"><kiv><kiv><if expr=\"false\"><kiv>x</kiv></if></kiv>"
                  "</kiv></if></kiv>",
                  4, false, "Tags are nested too deeply.", 48},
             // A strict read of an attribute comes before the fault of the head's end.
             Case{"<kiv a=\"$[nope]\" b=>", kiv::defaultMaxNesting, true,
                  "Variable nope is not defined.", 8},
             Case{"<kiv a=\"$[nope]\" b=>", kiv::defaultMaxNesting, false,
                  "Tag head has a syntax error.", 0},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.maxNesting = c.maxNesting;
        global.strict = c.strict;
        const kivtest::Fault fault = kivtest::renderFault(c.document, global);
        EXPECT_EQ(fault.text, c.text) << c.document;
        EXPECT_EQ(fault.where, c.where) << c.document;
    }
}

TEST(TagSplit, SecondElseAtTheSameLevelIsRejected) {
    kiv::Global global;
    MString parent;
    std::string document = "<if>a<else>b<else/>c</if>";
    ZString in(document.data(), document.size());
    try {
        ProbeTag tag(in, parent, global, "else");
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.text, "if tag cannot have more than one else.");
        EXPECT_EQ(e.where - document.data(), 12);
    }
}

// Collects the messages of the log lines it receives (what follows the level's label).
class MessageListener : public vantor::LogListener {
public:
    void receiveLine(std::string line) override {
        size_t label = line.find("]: ");
        messages.push_back(line.substr(line.find_first_not_of(' ', label + 3)));
    }
    std::vector<std::string> messages;
};

TEST(TagLog, EachHeadWritesItsDebugLinesWithOrWithoutASink) {
    const std::string document = "<kiv><mysql>x</mysql><mysql/></kiv>";
    const std::vector<std::string> expected = {"Processing tag: kiv\n", "has Container: 1\n",
                                               "Processing tag: mysql\n", "has Container: 1\n",
                                               "Processing tag: mysql\n"};
    // Rendered once each time: the test counts the lines of one render.
    MessageListener listener;
    vantor::Log{&listener};
    kivtest::renderOnce(document);
    vantor::Log{static_cast<vantor::LogListener*>(nullptr)};
    EXPECT_EQ(listener.messages, expected);

    int before = vantor::Log::seq;
    kivtest::renderOnce(document);
    EXPECT_EQ(vantor::Log::seq - before, static_cast<int>(expected.size()));
}

// Counts the lines it receives.
struct LineCounter : vantor::LogListener {
    void receiveLine(std::string) override { ++lines; }
    int lines = 0;
};

// A run counts the lines that no sink heard in its thread; they must be in seq as soon as
// the run returns, not only when the thread ends: the renderer here stays alive until the
// count has been read.
TEST(TagLog, LinesOfARunNoSinkHeardAreInSeqWhenTheRunEnds) {
    const std::string documents[] = {
        "<kiv><for name=\"i\" start=\"1\" end=\"4\" step=\"1\"><if expr=\"#[i] > 2\">"
        "<mysql>x</mysql><else><mysql/></if></for></kiv>",
        "<kiv><mysql>x</mysql><for name=\"i\" start=\"1\" end=\"2\" step=\"1\">$[x y]</for></kiv>",
    };
    for (const std::string& document : documents) {
        LineCounter counter;
        vantor::Log{&counter};
        kivtest::renderError(document);
        vantor::Log{static_cast<vantor::LogListener*>(nullptr)};

        std::promise<void> rendered;
        std::promise<void> countRead;
        const int before = vantor::Log::seq;
        std::thread renderer([&] {
            kivtest::renderError(document);
            rendered.set_value();
            countRead.get_future().wait();
        });
        rendered.get_future().wait();
        const int counted = vantor::Log::seq - before;
        countRead.set_value();
        renderer.join();
        EXPECT_EQ(counted, counter.lines) << document;
    }
}

} // namespace
