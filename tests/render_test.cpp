// kiv::render: a whole document as the container of a root without a head.
#include "../Vantor/Exception"
#include "../engine/Render"
#include "untrusted.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using kivtest::renderDocument;

TEST(Render, ProcessesAnyMixOfTextAndElements) {
    struct Case {
        std::string document;
        std::string output;
    };
    // The last case shows how far filterblanklines reaches: the element's content "\n\na\n"
    // shrinks to "a\n", while the two newlines after the closing tag stay, which gives "a\n\n\n".
    for (const Case& c :
         {Case{"", ""}, Case{"plain $[x] text", "plain  text"},
          Case{"a<kiv k=\"v\">#[k]</kiv>b", "avb"}, Case{"<kiv>x</kiv>\nafter", "x\nafter"},
          Case{"stray </kiv> text", "stray </kiv> text"}, Case{"#[nothing]", ""},
          Case{"<kiv filterblanklines=\"true\">\n\na\n</kiv>\n\n", "a\n\n\n"}}) {
        kiv::Global global;
        global.diagnostics = nullptr;
        EXPECT_EQ(renderDocument(c.document, global), c.output) << c.document;
    }
}

// A run remembers the store's entries that its reads found; a store that the program changes
// between two renders (entries erased, values replaced, the same names made anew) is read
// afresh by the next.
TEST(Render, StoreChangedBetweenRendersIsReadAfresh) {
    // Two passes print the pair twice: "1" with b absent gives "11", and "3" with "4" gives
    // "3434". A value kept from an earlier render would show as a stale or extra digit.
    const std::string document = "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\">$[a]$[b]</for>";
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value("a") = "1";
    EXPECT_EQ(renderDocument(document, global), "11");
    global.variables.clear();
    global.value("b") = "2";
    EXPECT_EQ(renderDocument(document, global), "22");
    global.variables.erase(global.variables.find(vantor::MString("b")));
    global.value("a") = "3";
    global.value("b") = "4";
    EXPECT_EQ(renderDocument(document, global), "3434");
}

TEST(Render, ImplicitRootDoesNotCountTowardTheNestingLimit) {
    std::string open, close;
    // With maxNesting left alone the limit is 256, so the first document sits exactly on it and
    // would fail if the root counted; one more element makes 257.
    for (int i = 0; i < 256; ++i) {
        open += "<mysql>";
        close += "</mysql>";
    }
    kiv::Global global;
    EXPECT_EQ(renderDocument(open + "x" + close, global), "x");
    EXPECT_THROW(renderDocument("<mysql>" + open + "x" + close + "</mysql>", global),
                 vantor::Exception);
}

TEST(Render, ExceptionPointsIntoTheDocument) {
    kiv::Global global;
    // Declared outside the try block because the handler measures the fault's place from its data
    // pointer. Nine bytes of first line and two blanks put the tag at offset 11.
    std::string document = "line one\n  <comment/>";
    try {
        renderDocument(document, global);
        FAIL();
    } catch (const vantor::Exception& e) {
        EXPECT_EQ(e.text, "comment must have a container.");
        EXPECT_EQ(e.where - document.data(), 11);
    }
}

TEST(Render, OutputLimitCoversTheWholeResult) {
    kiv::Global global;
    // The limit is inclusive: ten bytes pass, the eleventh raises the fault.
    global.maxOutput = 10;
    EXPECT_EQ(renderDocument("0123456789", global), "0123456789");
    try {
        renderDocument("0123456789a", global);
        FAIL();
    } catch (const vantor::Exception& e) {
        EXPECT_EQ(e.text, "Output limit exceeded.");
    }
}

} // namespace
