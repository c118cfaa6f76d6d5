// The root, comment and mysql tags.
#include "render.h"

#include <gtest/gtest.h>

#include <string>

using kivtest::render;
using kivtest::renderError;
using vantor::ZString;

namespace {

TEST(RootTags, Render) {
    struct Case {
        std::string document;
        std::string output;
    };
    // In the nested comment case the inner closing tag ends only the inner comment, so "d" is
    // still swallowed and "ae" remains. The unterminated reference inside a comment raises no
    // fault because the body is not evaluated. With filterblanklines, "\n   \nx\n" loses its empty
    // first line and the line of spaces, leaving "x\n".
    for (const Case& c : {
             Case{"<kiv>a<kiv>b</kiv>c</kiv>", "abc"},
             Case{"<kiv><mysql key=\"uu\">x#[key]</mysql></kiv>", "xuu"},
             Case{"<kiv><mysql/>a</kiv>", "a"},
             Case{"<kiv>a<comment>b<comment>c</comment>d</comment>e</kiv>", "ae"},
             Case{"<kiv>a<comment><if>#[x</comment>b</kiv>", "ab"},
             Case{"<kiv filterblanklines=\"true\">\n   \nx\n</kiv>", "x\n"},
             Case{"<kiv/>", ""},
         })
        EXPECT_EQ(render(c.document), c.output) << c.document;
}

TEST(RootTags, CommentRunsNothingInside) {
    kiv::Global global;
    global.diagnostics = nullptr;
    EXPECT_EQ(
        kivtest::render("<kiv><comment>$[x]<set name=\"y\" value=\"1\" /></comment></kiv>", global),
        "");
    // The empty output proves little, since a set that ran would emit nothing either. The empty
    // store shows that it did not run.
    EXPECT_TRUE(global.variables.empty());
}

TEST(RootTags, CommentErrors) {
    EXPECT_EQ(renderError("<kiv><comment/></kiv>"), "comment must have a container.");
    EXPECT_EQ(renderError("<kiv><comment /></kiv>"), "comment must have a container.");
    EXPECT_EQ(renderError("<kiv><comment eval=\"maybe\">x</comment></kiv>"),
              "Keyword 'eval' must be 'yes' or 'no'.");
}

TEST(RootTags, OutputBeforeAFailingCommentStaysWithTheParent) {
    kiv::Global global;
    global.diagnostics = nullptr;
    std::string document = "<kiv>before<comment/></kiv>";
    ZString in(document.data(), document.size());
    vantor::MString out;
    // Constructing the root does the rendering, so the throw leaves no object behind. The buffer
    // is declared outside and keeps what was written before the fault.
    EXPECT_THROW(kiv::__kiv root(in, out, global), vantor::Exception);
    EXPECT_EQ(out.str(), "before");
}

} // namespace
