// The variable stores and attribute values with global references.
#include "../engine/KeywordValue"
#include "render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using vantor::MString;
using vantor::ZString;

namespace {

// Passing the length along with the data lets an empty text or one with zero bytes through whole,
// where a bare pointer would stop at the first zero.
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
    // A reference without its closing bracket runs to the end of the text, so "v$[x" gives "v1". A
    // value put in is not scanned again: $[v] gives the text "$[x]", not "1". A name may hold a
    // space here, although $[x y] in content is a syntax error.
    for (const Case& c : {Case{"a$[x]b", "a1b"}, Case{"#[x]", "#[x]"}, Case{"v$[x", "v1"},
                          Case{"$[a b]", "spaced"}, Case{"$[v]", "$[x]"}, Case{"$x$", "$x$"},
                          Case{"", ""}, Case{"$[x]$[x]", "11"}, Case{"$[]", ""}})
        EXPECT_EQ(resolve(c.raw, global), c.resolved) << c.raw;
}

// When the store is not strict, a read adds the missing name with an empty value, which is why the
// dump lists it afterwards.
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
    // Moves past the four bytes of "skip", so the value starts at the reference; read from the
    // start, the result would hold "skip" too.
    raw.incrementCursor(4);
    global.value(ZString("y")) = "Y";
    EXPECT_EQ(kiv::KeywordValue(raw, global).str(), "Y");
}

// The names go in unsorted and must come out by byte value: "A" (65) before "a" (97), and "a"
// before the longer "ab".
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
    // This lookup itself adds "i" with an empty value, which makes the third entry counted below.
    EXPECT_EQ(global.value(ZString("i")).str(), "");
    EXPECT_EQ(global.variables.size(), 3u);
}

TEST(Global, AttributeSeesTheStoreWhenTheHeadIsRead) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("y")) = "old";
    // The reference is replaced while the head is read, and the result becomes the element's local
    // variable a, which #[a] then reads.
    EXPECT_EQ(kivtest::render("<kiv a=\"$[y]\">#[a]</kiv>", global), "old");
}

// A run remembers the entries that global references found, by a slot of the name; every
// name must still find its own entry: many names in more orders than the slots can hold,
// names that fall into the same slot (same length, first, middle and last byte), values set
// between two reads, and reads in content as in attribute values.
TEST(Global, ReferencesReadAgainFindTheirOwnEntries) {
    kiv::Global global;
    global.diagnostics = nullptr;
    std::vector<std::string> names;
    for (int i = 0; i < 150; ++i)
        names.push_back(std::string("v").append(std::to_string(i)));
    // The three names that start with p agree in length, in first and last byte and in the x at
    // index 3, so only a comparison of the whole name tells them apart. The fourth differs from
    // pa1xyz in its first byte alone.
    for (const char* name : {"pa1xyz", "pa2xyz", "pb1xyz", "qa1xyz"})
        names.push_back(name);
    // Each value spells its own name, so a reference that lands on another entry shows in the
    // output which one it took.
    for (const std::string& name : names)
        global.value(ZString(name.data(), name.size())) = "<" + name + ">";
    std::string document;
    std::string expected;
    // Extends the document and its expected output together, so the two cannot drift apart.
    const auto read = [&](const std::string& name) {
        document += "$[" + name + "]";
        expected += "<" + name + ">";
    };
    for (const std::string& name : names)
        read(name);
    // Going backwards changes which name was read just before each one, so entries remembered on
    // the way up are met in a new order.
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        read(*name);
    for (int round = 0; round < 3; ++round) {
        // Each read of a name with p follows a read of another such name, across rounds too, so
        // what was remembered last for their slot is the wrong entry.
        for (const char* name : {"pa1xyz", "pa2xyz", "pa1xyz", "qa1xyz", "pb1xyz", "pa2xyz"})
            read(name);
    }
    // The entry of pa2xyz has been read many times by now, so the new value must show at once,
    // while its neighbour pa1xyz keeps the old one.
    document += "<set name=\"pa2xyz\" value=\"new\" scope=\"global\"/>$[pa2xyz]$[pa1xyz]";
    expected += "new<pa1xyz>";
    // $[fresh] is not defined and adds nothing to the output, so the expected text goes straight
    // from the attribute's <v7> to the one read in content.
    document += "<kiv a=\"$[pa1xyz]$[pa2xyz]$[v7]\">#[a]</kiv>$[fresh]$[v7]";
    expected += "<pa1xyz>new<v7><v7>";
    EXPECT_EQ(kivtest::render("<kiv>" + document + "</kiv>", global), expected);
    EXPECT_EQ(global.variables.count(ZString("fresh")), 1u);
}

// What a run remembered of the store ends with it: the embedding program may change the
// store between renders, removing entries included.
TEST(Global, ARenderFindsTheStoreAsTheEmbedderLeftIt) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("a")) = "1";
    EXPECT_EQ(kivtest::render("<kiv>$[a]$[a]</kiv>", global), "11");
    // Destroys the entry that the first render read. An entry remembered beyond that render would
    // now refer to freed memory, so the second render has to look the name up again.
    global.variables.clear();
    global.value(ZString("a")) = "2";
    EXPECT_EQ(kivtest::render("<kiv>$[a]$[a]</kiv>", global), "22");
}

} // namespace

namespace {

TEST(StrictVariables, EveryKindOfReadOfAnUndefinedNameRaisesAtTheReference) {
    struct Case {
        std::string document;
        std::string error;
        long where; // the offset of the fault in "<kiv>" + document + "</kiv>"
    };
    // Offsets include the 5 bytes of the outer "<kiv>": in "ab$[x]" the reference lies at 5 + 2 =
    // 7, and in the attribute b$[x] at 5 + 9 = 14. A name read by an expression is reported at the
    // start of its element, hence 5. A control byte in a name appears escaped in the message.
    for (const Case& c : {
             Case{"ab$[x]", "Variable x is not defined.", 7},
             Case{"ab#[x]", "Local variable x is not defined.", 7},
             Case{"<kiv>#[x]</kiv>", "Local variable x is not defined.", 10},
             Case{"<kiv a=\"b$[x]\"/>", "Variable x is not defined.", 14},
             Case{"<if expr=\"x == ''\"/>", "Variable x is not defined.", 5},
             Case{"<if expr=\"#[x]\"/>", "Local variable x is not defined.", 5},
             Case{"<set name=\"a\" expr=\"var('x')\"/>", "Variable x is not defined.", 5},
             Case{"<while expr=\"n\"/>", "Variable n is not defined.", 5},
             Case{"<kiv a=\"$[\x1b]\"/>", "Variable \\x1B is not defined.", 13},
         }) {
        // The run without strict shows that the same document raises nothing, so the error comes
        // from the flag alone.
        for (const bool strict : {false, true}) {
            kiv::Global global;
            global.diagnostics = nullptr;
            global.strict = strict;
            const kivtest::Fault fault =
                kivtest::renderFault("<kiv>" + c.document + "</kiv>", global);
            EXPECT_EQ(fault.text, strict ? c.error : "") << c.document;
            if (strict) {
                EXPECT_EQ(fault.where, c.where) << c.document;
                // A read that raises must not leave the name behind as an empty entry, as a read
                // without strict would.
                EXPECT_EQ(global.variables.count(ZString("x")), 0u) << c.document;
            }
        }
    }
}

TEST(StrictVariables, WritesDefinedAndTheEmbeddersReadsAreNotReads) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.strict = true;
    // The output is 1 from $[a], "falsefalse" from the two defined tests joined by ~, 1 from the
    // loop, and nothing from #[x], which is defined although empty. Neither defined(c) nor
    // defined(var('d')) counts as a read that raises.
    EXPECT_EQ(kivtest::render("<kiv><set name=\"a\" value=\"1\"/>$[a]"
                              "<set name=\"b\" expr=\"defined(c) ~ defined(var('d'))\"/>$[b]"
                              "<for name=\"i\" start=\"1\" end=\"1\" step=\"1\"><if expr=\"#[i]\">"
                              "#[i]</if></for><kiv x=\"\">#[x]</kiv></kiv>",
                              global),
              "1falsefalse1");
    // The embedding program's own lookup of an unknown name gives an empty value even when the
    // store is strict.
    EXPECT_EQ(global.value(ZString("e")).str(), "");
    EXPECT_EQ(global.variables.count(ZString("c")), 0u);
}

} // namespace
