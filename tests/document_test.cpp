// kiv::Document: a text prepared once renders as the text does, whether the Document views
// the text or owns a copy, after it moved, and in many threads at once.
#include "../Vantor/Exception"
#include "../Vantor/Log"
#include "../engine/Document"
#include "../engine/DocumentIndex"
#include "../engine/Render"
#include "../engine/__kiv"
#include "threads.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using vantor::ZString;

namespace {

// What a render gives a caller: the output, or the fault's text and its offset into the
// rendered text (-1 without a place), and the variables left.
struct Result {
    std::string output;
    std::string fault;
    long where = -1;
    std::string variables;

    bool operator==(const Result&) const = default;
};

void PrintTo(const Result& result, std::ostream* os) {
    *os << "{output \"" << result.output << "\", fault \"" << result.fault << "\" at "
        << result.where << ", variables \"" << result.variables << "\"}";
}

// A fresh store, diagnostic lines off, with x holding x.
kiv::Global storeWith(const std::string& x) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("x")) = x;
    return global;
}

// Renders source (a text, or a Document) with a store whose x is x; fault places are
// counted from start, where the rendered text starts.
template <typename Source>
Result resultOf(const Source& source, const char* start, const std::string& x = "1",
                int maxNesting = kiv::defaultMaxNesting) {
    kiv::Global global = storeWith(x);
    global.maxNesting = maxNesting;
    Result result;
    try {
        using kiv::render;
        result.output = render(source, global).str();
    } catch (const vantor::Exception& e) {
        result.fault = e.text;
        result.where = e.where ? e.where - start : -1;
    }
    std::ostringstream variables;
    global.dump(variables);
    result.variables = variables.str();
    return result;
}

Result resultOfText(const std::string& text, const std::string& x = "1") {
    return resultOf(ZString(text.data(), text.size()), text.data(), x);
}

Result resultOfDocument(const kiv::Document& document, const std::string& x = "1") {
    return resultOf(document, document.text().getCursor(), x);
}

// The root built directly over the text, which reads everything from the text as it goes.
struct ReadLive {
    ZString text;
};

vantor::MString render(const ReadLive& source, kiv::Global& global) {
    ZString in = source.text;
    vantor::MString output;
    { kiv::__kiv root(kiv::implicitRoot, in, output, global); }
    return output;
}

// Documents of every kind of element, and of faults found while reading and while running.
const std::vector<std::string> documents = {
    "",
    "plain text only",
    "a$[x]b#[none]c",
    "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">[#[i]<if expr=\"#[i] % 2 == 0\">"
    "even<else>odd</if>]</for>",
    "<set name=\"y\" value=\"$[x]$[x]\"/><kiv k=\"v\">#[k]$[y]</kiv>after",
    "<kiv filterblanklines=\"true\">\n\n  \nx\n</kiv>\n",
    "<kiv eval=\"no\">$[x]<comment/><set name=\"z\" value=\"1\"/></kiv>$[z]",
    "<set name=\"n\" value=\"\"/><while value1=\"$[n]\" value2=\"xxx\" type=\"ne\">"
    "<set name=\"n\" value=\"$[n]x\"/>$[n],</while>",
    "<comment>$[x]<set name=\"y\" value=\"1\"/></comment>$[y]",
    "text <kiv a=1>x</kiv>",
    "<kiv>a<comment>b</kiv>",
    "line one\n  <comment/>",
    "<set name=\"y\" value=\"1\"/><kiv>x$[a b]</kiv>",
    "<for start=\"1\" end=\"2\" step=\"0\">x</for>",
};

TEST(Document, ViewAndOwnedCopyRenderAsTheText) {
    for (const std::string& text : documents) {
        const Result expected = resultOfText(text);
        const kiv::Document view(ZString(text.data(), text.size()));
        EXPECT_EQ(view.text().getCursor(), text.data()) << text;
        EXPECT_EQ(view.text().getLength(), text.size()) << text;
        EXPECT_EQ(resultOfDocument(view), expected) << text;

        // The copy holds bytes of its own: the source may change once it is made.
        std::string source = text;
        const kiv::Document copy = kiv::Document::copyOf(source);
        source.assign(source.size(), '#');
        EXPECT_EQ(copy.text().str(), text);
        EXPECT_EQ(resultOfDocument(copy), expected) << text;
    }
}

// Expects each text rendered from its text and from a Document to give what reading it live
// gives, under each of the nesting limits.
void expectReadOnceAgrees(const std::vector<std::string>& texts,
                          std::initializer_list<int> nestingLimits) {
    for (const std::string& text : texts) {
        const kiv::Document document(ZString(text.data(), text.size()));
        for (const int maxNesting : nestingLimits) {
            const Result live =
                resultOf(ReadLive{ZString(text.data(), text.size())}, text.data(), "1", maxNesting);
            EXPECT_EQ(resultOf(ZString(text.data(), text.size()), text.data(), "1", maxNesting),
                      live)
                << text << " nested at most " << maxNesting;
            EXPECT_EQ(resultOf(document, text.data(), "1", maxNesting), live)
                << text << " nested at most " << maxNesting;
        }
    }
}

// Documents where what reading finds once is used again: loop bodies with elements in them,
// nested elements of one name whose extents an enclosing scan finds (also where an element
// between them ends first), comments, and nesting at the limit, where the scan that the index
// made without a limit gives way to the one that reads the text.
TEST(Document, WhatReadingFindsOnceAgreesWithReadingTheText) {
    const std::vector<std::string> texts = {
        "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><kiv><kiv>#[i]</kiv></kiv>"
        "<for name=\"j\" start=\"1\" end=\"2\" step=\"1\"><if expr=\"#[j] == 2\">#[i]#[j]"
        "<else>-</if></for></for>",
        "<kiv><for name=\"i\" start=\"1\" end=\"1\" step=\"1\"><kiv></for></kiv></kiv>",
        "<kiv><kiv><kiv><kiv>deep</kiv></kiv></kiv></kiv>",
        "<kiv>a<comment><kiv></comment><kiv>b</kiv></kiv>",
        "<kiv><comment><comment></comment><kiv>c</kiv></kiv></kiv>",
        "<while expr=\"false\"></while><for name=\"i\" start=\"1\" end=\"2\" step=\"1\">"
        "<set name=\"s\">#[i]<kiv>$[s]</kiv></set>$[s];</for>",
        "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><kiv>#[i</kiv></for>",
    };
    expectReadOnceAgrees(texts, {kiv::defaultMaxNesting, 4, 3, 2});
}

// Loops with breaks, empty parts and elifs, read once, agree with reading the text, also under
// nesting limits that make a render read their elements again within its bound.
TEST(Document, BranchesAndLoopExitsAgreeWithReadingTheText) {
    const std::vector<std::string> texts = {
        "<for name=\"i\" start=\"1\" end=\"4\" step=\"1\"><kiv><if expr=\"#[i] == 1\">a<elif "
        "expr=\"#[i] == 2\"><continue/><elif expr=\"#[i] == 3\">c<else><break/></if></kiv>#[i];"
        "</for>",
        "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><for name=\"j\" start=\"1\" end=\"0\" "
        "step=\"1\">-<empty><for start=\"1\" end=\"1\" step=\"1\">#[i]<break/></for></for>"
        "<if expr=\"#[i] == 2\"><break/></if>.</for>",
        "<foreach name=\"x\" items=\"$[x]\"><for start=\"1\" end=\"0\" step=\"1\"><empty>"
        "<foreach name=\"y\" items=\"\"><empty>#[x]</foreach></for></foreach>",
        "<kiv><for start=\"1\" end=\"1\" step=\"1\"><kiv><kiv><break/></kiv></kiv></for><break/>"
        "</kiv>",
        "<if expr=\"false\">a<elif expr=\"$[x] == 1\"><if expr=\"false\"><elif>b<else>c</if>"
        "<else>d</if>",
    };
    expectReadOnceAgrees(texts, {kiv::defaultMaxNesting, 5, 4, 3});
}

// Macros, whose containers a render reads where the index of the define has not, and blocks,
// read once, agree with reading the text, also where a nesting limit makes a render read a
// macro's elements again within its bound.
TEST(Document, MacrosAndBlocksAgreeWithReadingTheText) {
    const std::vector<std::string> texts = {
        "<define macro=\"m\" v=\"$[x]\"><kiv><kiv>#[v]</kiv></kiv>#[body]</define>"
        "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><render macro=\"m\">#[i]</render>"
        "</for><render macro=\"m\" v=\"w\"/>",
        "<kiv><define macro=\"m\"><kiv><block name=\"b\"><kiv>-</kiv></block></kiv></define>"
        "<render macro=\"m\"><block name=\"b\"><kiv>+</kiv></block></render>"
        "<render macro=\"m\"/></kiv>",
        "<define macro=\"d\">#[n]<if expr=\"#[n] > 0\"><set name=\"n\" expr=\"#[n] - 1\"/>"
        "<render macro=\"d\" n=\"$[n]\"/></if></define><render macro=\"d\" n=\"3\"/>",
        "<define macro=\"m\"><kiv>#[i</kiv></define><render macro=\"m\"/>",
    };
    expectReadOnceAgrees(texts, {kiv::defaultMaxNesting, 5, 4, 3});
}

// Reading alone tells where a break or continue stands within the passes of a loop of its
// document, whether or not a render would reach it.
TEST(Document, ReadingTellsWhichElementsLieWithinTheLoopPasses) {
    struct Case {
        std::string text;
        std::vector<bool> inLoop; // of each break or continue, in the text's order
    };
    for (const Case& c : {
             Case{"<break/><for start=\"1\" end=\"0\" step=\"1\"><if expr=\"false\"><continue/>"
                  "</if><empty><break/></for><continue/>",
                  {false, true, false, false}},
             Case{"<while expr=\"false\"><kiv><set name=\"s\"><break/></set></kiv></while>",
                  {true}},
             Case{"<for start=\"1\" end=\"0\" step=\"1\"><for start=\"1\" end=\"0\" "
                  "step=\"1\">a<empty><break/></for><empty><continue/></for>",
                  {true, false}},
             Case{"<foreach name=\"x\" items=\"\"><include file=\"f\"><break/></include>"
                  "<comment><break/></comment></foreach>",
                  {true}},
             Case{"<if expr=\"true\">a<elif><break/><else><continue/></if>", {false, false}},
             Case{"<for start=\"1\" end=\"0\" step=\"1\"><define macro=\"m\"><if expr=\"1\">"
                  "<break/></if></define><render macro=\"m\"><block name=\"b\"><continue/>"
                  "</block></render></for>",
                  {false, true}},
         }) {
        const kiv::Document document(ZString(c.text.data(), c.text.size()));
        std::map<const char*, bool> byPlace; // the index holds elements in the order it read them
        for (const kiv::PreparedElement& element : document.index().elements) {
            const std::string_view name(element.head + 1, element.nameLength);
            if (name == "break" || name == "continue")
                byPlace[element.head] = element.inLoop;
        }
        std::vector<bool> inLoop;
        for (const auto& [place, within] : byPlace)
            inLoop.push_back(within);
        EXPECT_EQ(inLoop, c.inLoop) << c.text;
    }
}

TEST(Document, ReadsTheTextFromItsCursor) {
    const std::string text = "<comment/>skipped<kiv>#[k]$[x]</kiv><kiv>$[a b]</kiv>";
    ZString view(text.data(), text.size());
    view.incrementCursor(static_cast<int>(text.find("<kiv>")));
    const Result expected = resultOf(view, text.data());
    EXPECT_EQ(expected.fault, "Global variable name has a syntax error.");
    const kiv::Document document(view);
    EXPECT_EQ(document.text().getCursor(), view.getCursor());
    EXPECT_EQ(resultOf(document, text.data()), expected);
}

// A Document moved (by construction, by assignment, by a vector that grows) renders as
// before, and its faults point into its text.
TEST(Document, MovedDocumentRendersAndPointsIntoItsText) {
    const std::string text =
        "ok<for name=\"i\" start=\"1\" end=\"2\" step=\"1\">#[i]</for><comment/>";
    const long place = static_cast<long>(text.find("<comment/>"));
    const auto expectFaultInText = [&](const kiv::Document& document, const char* how) {
        const Result result = resultOfDocument(document);
        EXPECT_EQ(result.fault, "comment must have a container.") << how;
        EXPECT_EQ(result.where, place) << how;
        EXPECT_EQ(document.text().str(), text) << how;
    };

    kiv::Document original = kiv::Document::copyOf(text);
    kiv::Document moved(std::move(original));
    expectFaultInText(moved, "moved");
    kiv::Document assigned = kiv::Document::copyOf("other");
    assigned = std::move(moved);
    expectFaultInText(assigned, "assigned");

    kiv::Document view(ZString(text.data(), text.size()));
    kiv::Document movedView(std::move(view));
    expectFaultInText(movedView, "moved view");

    std::vector<kiv::Document> grown;
    for (int i = 0; i < 20; ++i)
        grown.push_back(kiv::Document::copyOf(text));
    for (const kiv::Document& document : grown)
        expectFaultInText(document, "in a vector");
}

// An element in a branch that never runs raises nothing, read live or prepared; a render
// whose branch runs raises the fault at its place, and the next that does not raises none.
TEST(Document, FaultInABranchThatNeverRunsRaisesNothing) {
    const char* const ifX = "<if value1=\"$[x]\" value2=\"1\" type=\"eq\">";
    for (const std::string& text : {
             std::string(ifX) + "<comment/><else>no</if>",
             std::string(ifX) + "$[a b]<else>no</if>",
             std::string(ifX) + "<for start=\"1\" end=\"2\" step=\"0\">x</for><else>no</if>",
             std::string(ifX) + "<kiv eval=\"maybe\">x</kiv><else>no</if>",
             std::string(ifX) + "<kiv>#[a.]</kiv><else>no</if>",
             std::string("<for start=\"1\" end=\"$[x]\" step=\"1\"><comment/></for>no"),
             std::string("<while value1=\"$[x]\" value2=\"1\" type=\"eq\"><comment/></while>no"),
         }) {
        const kiv::Document document(ZString(text.data(), text.size()));
        EXPECT_EQ(resultOfText(text, "0").output, "no") << text;
        EXPECT_EQ(resultOfDocument(document, "0"), resultOfText(text, "0")) << text;

        const Result ran = resultOfText(text, "1");
        EXPECT_NE(ran.fault, "") << text;
        EXPECT_EQ(resultOfDocument(document, "1"), ran) << text;
        EXPECT_EQ(resultOfDocument(document, "0"), resultOfText(text, "0")) << text;
    }
}

// Reading compiles the expressions it can and keeps what it cannot: a faulty expr is raised,
// with its one log line, only by a render that evaluates it, not while the Document is made.
TEST(Document, ExpressionFaultsAreRaisedAndLoggedOnlyWhereARenderEvaluatesThem) {
    struct Lines : vantor::LogListener {
        void receiveLine(std::string line) override { lines.push_back(std::move(line)); }
        std::vector<std::string> lines;
    } listener;
    for (const std::string& text :
         {std::string("<if expr=\"1 +\">x</if>"), std::string("<set name=\"a\" expr=\"nope(1)\"/>"),
          std::string("<while expr=\"((\">x</while>")}) {
        vantor::Log{&listener};
        const kiv::Document document(ZString(text.data(), text.size()));
        vantor::Log{static_cast<vantor::LogListener*>(nullptr)};
        EXPECT_EQ(listener.lines.size(), 0u) << text;
        kiv::Global global;
        global.diagnostics = nullptr;
        EXPECT_THROW(kiv::render(document, global), vantor::Exception) << text;
        listener.lines.clear();
    }
}

// One Document rendered by eight threads at once, each with its own store, gives each
// thread what rendering alone gives it; for one thread's value the render raises.
TEST(DocumentThreads, EightThreadsRenderOneDocumentAsOneThreadDoes) {
    const std::string text =
        "<kiv k=\"$[x]\">#[k]:<for name=\"i\" start=\"1\" end=\"$[x]\" step=\"1\">"
        "<if expr=\"#[i] == 2\">two<else>#[i]</if>,</for>"
        "<set name=\"y\" value=\"$[x]$[x]\"/>$[y]"
        "<if value1=\"$[x]\" value2=\"3\" type=\"eq\"><comment/></if></kiv>";
    const kiv::Document document(ZString(text.data(), text.size()));
    constexpr int threads = 8;
    constexpr int rounds = 25;
    std::vector<Result> alone;
    for (int t = 0; t < threads; ++t)
        alone.push_back(resultOfDocument(document, std::to_string(t)));
    EXPECT_EQ(alone[3].fault, "comment must have a container.");
    EXPECT_EQ(alone[5].output, "5:1,two,3,4,5,55");

    const std::vector<int> failed = kivtest::failedRounds(threads, rounds, [&](int t, int) {
        return resultOfDocument(document, std::to_string(t)) == alone[t];
    });
    EXPECT_EQ(failed, std::vector<int>(threads, 0));
}

// Macros and blocks keep what a render makes of them (the macros defined, the parts given) in
// the render's own run: eight threads render one Document of them as each does alone.
TEST(DocumentThreads, MacrosAndBlocksOfOneDocumentServeEightThreads) {
    const std::string text =
        "<define macro=\"m\" d=\"$[x]\">[#[d]|#[body]|<block name=\"b\">-</block>]</define>"
        "<for name=\"i\" start=\"1\" end=\"$[x]\" step=\"1\"><render macro=\"m\">"
        "<block name=\"b\">#[i]</block>#[i]#[i]</render></for><render macro=\"m\" d=\"z\"/>"
        "<if value1=\"$[x]\" value2=\"3\" type=\"eq\"><render macro=\"none\"/></if>";
    const kiv::Document document(ZString(text.data(), text.size()));
    constexpr int threads = 8;
    std::vector<Result> alone;
    for (int t = 0; t < threads; ++t)
        alone.push_back(resultOfDocument(document, std::to_string(t)));
    EXPECT_EQ(alone[2].output, "[2|11|1][2|22|2][z||-]");
    EXPECT_EQ(alone[3].fault, "Macro none is not defined.");

    const std::vector<int> failed = kivtest::failedRounds(threads, 25, [&](int t, int) {
        return resultOfDocument(document, std::to_string(t)) == alone[t];
    });
    EXPECT_EQ(failed, std::vector<int>(threads, 0));
}

} // namespace
