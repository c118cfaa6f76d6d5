// The variable stores and attribute values with global references.
#include "../engine/KeywordValue"
#include "render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using vantor::MString;
using vantor::ZString;

namespace {

std::string resolve(const std::string& raw, kiv::Global& global) {
    return kiv::KeywordValue(ZString(raw.data(), raw.size()), global).str();
}

TEST(KeywordValue, ResolvesGlobalReferencesOnly) {
    kiv::Global global;
    global.value(ZString("x")) = "1";
    global.value(ZString("a b")) = "spaced";
    global.value(ZString("v")) = "$[x]";
    struct Case {
        std::string raw;
        std::string resolved;
    };
    for (const Case& c : {Case{"a$[x]b", "a1b"}, Case{"#[x]", "#[x]"}, Case{"v$[x", "v1"},
                          Case{"$[a b]", "spaced"}, Case{"$[v]", "$[x]"}, Case{"$x$", "$x$"},
                          Case{"", ""}, Case{"$[x]$[x]", "11"}, Case{"$[]", ""}})
        EXPECT_EQ(resolve(c.raw, global), c.resolved) << c.raw;
}

TEST(KeywordValue, UndefinedNameBecomesDefinedEmpty) {
    kiv::Global global;
    EXPECT_EQ(resolve("$[none]", global), "");
    std::ostringstream dump;
    global.dump(dump);
    EXPECT_EQ(dump.str(), "none=[]\n");
}

TEST(KeywordValue, TakesTheValueFromItsCursor) {
    kiv::Global global;
    ZString raw("skip$[y]");
    raw.incrementCursor(4);
    global.value(ZString("y")) = "Y";
    EXPECT_EQ(kiv::KeywordValue(raw, global).str(), "Y");
}

TEST(Global, DumpListsNamesInByteOrder) {
    kiv::Global global;
    global.value(ZString("theexpr")) = "true";
    global.value(ZString("ix")) = "1";
    global.value(ZString("a")) = "";
    global.value(ZString("ab")) = "2";
    global.value(ZString("A")) = "3";
    std::ostringstream dump;
    global.dump(dump);
    EXPECT_EQ(dump.str(), "A=[3]\na=[]\nab=[2]\nix=[1]\ntheexpr=[true]\n");
    EXPECT_EQ(global.variables.size(), 5u);
}

TEST(Global, CaseAndPrefixMakeDistinctNames) {
    kiv::Global global;
    global.value(ZString("Ix")) = "upper";
    global.value(ZString("ix")) = "lower";
    EXPECT_EQ(global.value(ZString("Ix")).str(), "upper");
    EXPECT_EQ(global.value(ZString("ix")).str(), "lower");
    EXPECT_EQ(global.value(ZString("i")).str(), "");
    EXPECT_EQ(global.variables.size(), 3u);
}

TEST(Global, AttributeSeesTheStoreWhenTheHeadIsRead) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("y")) = "old";
    EXPECT_EQ(kivtest::render("<kiv a=\"$[y]\">#[a]</kiv>", global), "old");
}

} // namespace
