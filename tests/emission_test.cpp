// Emission: a tag hands its output to the enclosing one, with blank lines filtered on request.
#include "render.h"

#include <gtest/gtest.h>

#include <string>

using kivtest::render;

namespace {

struct Case {
    std::string container;
    std::string filtered;
};

class FilterTest : public ::testing::TestWithParam<Case> {};

TEST_P(FilterTest, DropsBlankLinesAndKeepsEveryOtherByte) {
    const Case& c = GetParam();
    EXPECT_EQ(render("<kiv filterblanklines=\"true\">" + c.container + "</kiv>"), c.filtered);
    // The same filter when the output joins text already in the parent.
    EXPECT_EQ(render("<kiv>x<kiv filterblanklines=\"true\">" + c.container + "</kiv></kiv>"),
              "x" + c.filtered);
    EXPECT_EQ(render("<kiv>" + c.container + "</kiv>"), c.container);
}

INSTANTIATE_TEST_SUITE_P(Lines, FilterTest,
                         ::testing::Values(Case{"\n a\n  \n\tb\n", " a\n\tb\n"}, Case{"x", "x\n"},
                                           Case{"a\r\n \r\nb", "a\nb\n"}, Case{"a\r", "a\n"},
                                           Case{"a\rb\nc", "a\rb\nc\n"}, Case{"\n   \n\t\n", ""},
                                           Case{"", ""}, Case{"\n x\n  \n", " x\n"},
                                           Case{"a\nb\n\nc\r\nd\ne\n \nf", "a\nb\nc\nd\ne\nf\n"}));

// A carriage return right before the line feed belongs to the line end: a line of blanks and
// tabs ended so is blank. Anywhere else a carriage return is content.
INSTANTIATE_TEST_SUITE_P(CarriageReturns, FilterTest,
                         ::testing::Values(Case{"a\r\n\r\n  \r\nb\r\n", "a\nb\n"}, Case{"\r\n", ""},
                                           Case{"\t \r\nx\r\n\r\n", "x\n"},
                                           Case{" \r \n", " \r \n"}, Case{"\r\r\n", "\r\n"},
                                           Case{"\r \n", "\r \n"}, Case{"x\n \r", "x\n \n"},
                                           Case{"x\n\r", "x\n\n"}));

TEST(Emission, NestedFilterAppliesToItsOwnOutputOnly) {
    EXPECT_EQ(render("<kiv>a\n\n<kiv filterblanklines=\"true\">\n\nb</kiv>\n\nc</kiv>"),
              "a\n\nb\n\n\nc");
}

TEST(Emission, EvalNoHandsOnTheRawContainerFiltered) {
    EXPECT_EQ(render("<kiv eval=\"no\" filterblanklines=\"true\">\n #[x]\n\n$[y]</kiv>"),
              " #[x]\n$[y]\n");
}

} // namespace
