// Expression: the two words and everything else.
#include "../engine/Expression"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using vantor::ZString;

namespace {

TEST(Expression, KnowsTrueAndFalseOnly) {
    struct Case {
        std::string text;
        std::string result;
        bool truth;
    };
    for (const Case& c :
         {Case{"true", "true", true}, Case{"false", "false", false}, Case{"TRUE", "", false},
          Case{"True", "", false}, Case{"1", "", false}, Case{"0", "", false},
          Case{" true", "", false}, Case{"true ", "", false}, Case{"", "", false}}) {
        std::ostringstream trace;
        ZString text(c.text.data(), c.text.size());
        kiv::Expression expression(text, &trace);
        EXPECT_EQ(expression.str(), c.result) << c.text;
        EXPECT_EQ(vantor::MString(expression).boolValue(), c.truth) << c.text;
        EXPECT_EQ(trace.str(), "Expression construction:" + c.text + "\n");
    }
}

TEST(Expression, EvaluatesTheWholeTextWhereverTheCursorIs) {
    ZString text("true");
    text.incrementCursor(2);
    kiv::Expression expression(text, nullptr);
    EXPECT_EQ(expression.str(), "true");
    EXPECT_EQ(text.getLength(), 2u);
}

} // namespace
