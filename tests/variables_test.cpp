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

// Wraps the bytes of raw with their length and resolves them against global alone. No enclosing
// element is handed over, so a "#[name]" in raw finds no store to read and becomes empty.
std::string resolve(const std::string& raw, kiv::Global& global) {
    return kiv::KeywordValue(ZString(raw.data(), raw.size()), global).str();
}

TEST(KeywordValue, ResolvesReferences) {
    kiv::Global global;
    global.value(ZString("x")) = "1";
    global.value(ZString("a b")) = "spaced";
    // The value of v looks like a reference itself, so a second scan of a resolved value would
    // show up as "1" where "$[x]" is expected.
    global.value(ZString("v")) = "$[x]";
    struct Case {
        std::string raw;
        std::string resolved;
    };
    // A reference without its closing bracket runs to the end of the value, so "v$[x" gives "v1",
    // while "$x$" holds no reference and stays. A bracket inside a quoted string does not end an
    // expression: "$[= x + 1]$[= 'a]' ~ v]" gives 2, then "a]" joined to the unscanned text of v.
    // In the last case both the plain local read and the one inside the expression are empty,
    // which leaves the outer brackets.
    for (const Case& c :
         {Case{"a$[x]b", "a1b"}, Case{"#[x]", ""}, Case{"v$[x", "v1"}, Case{"$[a b]", "spaced"},
          Case{"$[v]", "$[x]"}, Case{"$x$", "$x$"}, Case{"", ""}, Case{"$[x]$[x]", "11"},
          Case{"$[]", ""}, Case{"[$[=x]]", "[1]"}, Case{"$[= x + 1]$[= 'a]' ~ v]", "2a]$[x]"},
          Case{"[#[y]$[= #[y]]]", "[]"}})
        EXPECT_EQ(resolve(c.raw, global), c.resolved) << c.raw;
}

TEST(KeywordValue, UndefinedNameBecomesDefinedEmpty) {
    kiv::Global global;
    // The read gives an empty string and also enters the name into the store, which the dump below
    // makes visible.
    EXPECT_EQ(resolve("$[none]", global), "");
    std::ostringstream dump;
    global.dump(dump);
    EXPECT_EQ(dump.str(), "none=[]\n");
}

TEST(KeywordValue, TakesTheValueFromItsCursor) {
    kiv::Global global;
    ZString raw("skip$[y]");
    // Moves past the four bytes of "skip", so only "$[y]" is left to resolve and none of the
    // skipped text may appear in the result.
    raw.incrementCursor(4);
    global.value(ZString("y")) = "Y";
    EXPECT_EQ(kiv::KeywordValue(raw, global).str(), "Y");
}

// "#[name]" in an attribute value reads the stores of the elements around the element, the
// innermost first (its own store is being built and is not read), when the head is read; an
// expression attribute reads it as data, and so does an in-place reference.
TEST(AttributeValues, LocalReferencesReadTheStoresOfTheEnclosingElements) {
    struct Case {
        // Rendered inside a plain kiv element that has no attributes, so an outermost element of
        // the document finds no local names around it.
        std::string document;
        std::string output;
    };
    // In the first case h is "a:b" and then "c", which the inner loop splits at its colon. In the
    // while case n starts again at 0 for both values of i, so the body runs once for 1 and twice
    // for 2, giving "1;22;". With x holding "1 or true", comparing it as data with 2 is false;
    // pasted into the expression as source text it would make the condition true. The last case
    // keeps what the second pass set, item b with index 2.
    for (const Case& c : {
             Case{R"(<foreach name="h" items="a:b,c"><foreach name="f" items="#[h]" )"
                  R"(separator=":">[#[f]]</foreach>;</foreach>)",
                  "[a][b];[c];"},
             Case{R"(<kiv x="out"><kiv x="in"><kiv a="<#[x]>">#[a]</kiv></kiv></kiv>)", "<in>"},
             Case{R"(<kiv x="out"><kiv x="own" a="#[x]">#[a]</kiv></kiv>)", "out"},
             Case{R"(<kiv x="own" a="[#[x]]">#[a]</kiv>)", "[]"},
             Case{R"(<kiv x="1"><kiv a="#[x]#[x" b="#[x y]">#[a]|#[b]</kiv></kiv>)", "11|"},
             Case{R"(<set name="v">$[= '$[g]#[' ~ 'x]']</set><kiv x="1" y="$[v]"><kiv )"
                  R"(a="#[y]">#[a]</kiv></kiv>)",
                  "$[g]#[x]"},
             Case{R"(<for name="i" start="1" end="3" step="1"><if value1="#[i]" value2="2" )"
                  R"(type="eq">two</if></for>)",
                  "two"},
             Case{R"(<for name="i" start="1" end="2" step="1"><set name="n" value="0"/>)"
                  R"(<while value1="$[n]" value2="#[i]" type="lt">#[i]<set name="n" )"
                  R"(expr="n + 1"/></while>;</for>)",
                  "1;22;"},
             Case{R"(<kiv x="1 or true"><if expr="#[x] == 2">injected<else>data</if></kiv>)",
                  "data"},
             Case{R"(<for name="i" start="1" end="3" step="1"><if value1="#[i]" value2="1" )"
                  R"(type="eq">one<elif value1="#[i]" value2="$[= 1 + 1]" type="eq">two<else>)"
                  R"(many</if></for>)",
                  "onetwomany"},
             Case{R"(<kiv x="1 or true"><kiv a="$[= #[x] == 2]">#[a]</kiv></kiv>)", "false"},
             Case{R"(<foreach name="x" items="a,b"><set name="last" value="#[x]#[index]"/>)"
                  R"(</foreach>$[last])",
                  "b2"},
         })
        EXPECT_EQ(kivtest::render("<kiv>" + c.document + "</kiv>"), c.output) << c.document;
}

// "$[= expression]" in an attribute value is replaced by the expression's value when the head
// is read, not escaped and not scanned again; a value of a while is resolved before each pass.
TEST(AttributeValues, InPlaceReferencesWriteTheValueOfTheirExpression) {
    struct Case {
        std::string document;
        std::string output;
    };
    // With variables named both "=x" and "x" defined, "$[=x]" evaluates the expression x and gives
    // "new", not the value stored under "=x". The raw modifier in the html case shows what the
    // attribute really holds: "<b>", not an escaped form. The while loop compares n * 2 with 6
    // afresh before a pass, so it runs for n = 0, 1 and 2 and writes three dots.
    for (const Case& c : {
             Case{R"(<kiv a="$[= 2 * 3]">#[a]</kiv>)", "6"},
             Case{R"(<set name="t" value="$[= upper('x')]-$[= 1+1]-$[= 'a]b']"/>$[t])", "X-2-a]b"},
             Case{R"(<set name="=x" value="old"/><set name="x" value="new"/><kiv a="$[=x]">#[a])"
                  R"(</kiv>)",
                  "new"},
             Case{R"(<kiv n="2"><kiv a="$[= #[n] + 1]">#[a]</kiv></kiv>)", "3"},
             Case{R"(<kiv escape="html"><kiv a="$[= '<b>']">#[a:raw]</kiv></kiv>)", "<b>"},
             Case{R"(<if expr="$[= 1 + 1] == 2">text</if>)", "text"},
             Case{R"(<set name="n" value="0"/><while value1="$[= n * 2]" value2="6" type="lt">)"
                  R"(.<set name="n" expr="n + 1"/></while>)",
                  "..."},
             Case{R"(<set name="s" value="$[= '$[x]']"/>$[s])", "$[x]"},
         })
        EXPECT_EQ(kivtest::render("<kiv>" + c.document + "</kiv>"), c.output) << c.document;
}

// The faults of the references of an attribute value are raised as the head is read, in their
// order, each at its reference.
TEST(AttributeValues, FaultsAreLocatedAtTheReference) {
    // A local type that hides the helper's type of the same name in this test, which is why the
    // result below is spelled kivtest::Fault.
    struct Fault {
        std::string document;
        std::string text;
        // Byte offset of the reference's dollar sign, counted from the start of document, which is
        // rendered here without a wrapper.
        long where;
    };
    // Columns count from just after the equals sign, the blank included: " 1 +" ends after four
    // bytes, so its fault is at column 5, while the fault's offset stays at the reference, 5 + 8 +
    // 1 = 14. In the last case the expr attribute is malformed too, but its fault would be at
    // column 4; column 3 at offset 23 shows that the reference in a was resolved before expr was
    // evaluated.
    for (const Fault& f : {
             Fault{R"(<kiv><kiv a="x$[= 1 +]"/></kiv>)",
                   "Expression has a syntax error at column 5.", 14},
             Fault{R"(<kiv><kiv a="$[= 1"/></kiv>)", "Expression has a syntax error at column 3.",
                   13},
             Fault{R"(<kiv><kiv a="$[= 1 :bad]"/></kiv>)", "Unknown reference modifier bad.", 13},
             Fault{R"(<kiv><kiv a="$[= 1]" b="$[= 2 / 0]"/></kiv>)",
                   "Expression: division by zero.", 24},
             Fault{R"(<kiv><if expr="1 +" a="$[= (]"/></kiv>)",
                   "Expression has a syntax error at column 3.", 23},
         }) {
        kiv::Global global;
        global.diagnostics = nullptr;
        const kivtest::Fault fault = kivtest::renderFault(f.document, global);
        EXPECT_EQ(fault.text, f.text) << f.document;
        EXPECT_EQ(fault.where, f.where) << f.document;
    }
}

TEST(Global, DumpListsNamesInByteOrder) {
    kiv::Global global;
    global.value(ZString("theexpr")) = "true";
    global.value(ZString("ix")) = "1";
    // An empty value still makes an entry, so this name is listed and counted among the five.
    global.value(ZString("a")) = "";
    global.value(ZString("ab")) = "2";
    global.value(ZString("A")) = "3";
    std::ostringstream dump;
    global.dump(dump);
    // Capital A has a smaller byte value than a, and a name comes before longer names that it
    // begins.
    EXPECT_EQ(dump.str(), "A=[3]\na=[]\nab=[2]\nix=[1]\ntheexpr=[true]\n");
    EXPECT_EQ(global.variables.size(), 5u);
}

TEST(Global, CaseAndPrefixMakeDistinctNames) {
    kiv::Global global;
    global.value(ZString("Ix")) = "upper";
    global.value(ZString("ix")) = "lower";
    EXPECT_EQ(global.value(ZString("Ix")).str(), "upper");
    EXPECT_EQ(global.value(ZString("ix")).str(), "lower");
    // Reading the unknown name i adds an empty entry, which is the third one counted below; a
    // lookup by prefix would have found ix instead.
    EXPECT_EQ(global.value(ZString("i")).str(), "");
    EXPECT_EQ(global.variables.size(), 3u);
}

TEST(Global, AttributeSeesTheStoreWhenTheHeadIsRead) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.value(ZString("y")) = "old";
    // The reference is resolved into the element's local a, so the content reads the text "old"
    // from there and not from the global store.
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
    // Gives v0 to v149, which with the four names below makes 154 entries.
    for (int i = 0; i < 150; ++i)
        names.push_back(std::string("v").append(std::to_string(i)));
    // The first three agree in length, in the first byte p, in the byte at index 3 and in the last
    // byte z; qa1xyz differs from them in its first byte.
    for (const char* name : {"pa1xyz", "pa2xyz", "pb1xyz", "qa1xyz"})
        names.push_back(name);
    // The value spells out its own name, so a read that lands on another name's entry shows in the
    // output which entry it found.
    for (const std::string& name : names)
        global.value(ZString(name.data(), name.size())) = "<" + name + ">";
    std::string document;
    std::string expected;
    // Extends the document and the expected output together, so both stay in step whatever order
    // the names are read in.
    const auto read = [&](const std::string& name) {
        document += "$[" + name + "]";
        expected += "<" + name + ">";
    };
    for (const std::string& name : names)
        read(name);
    // Reading backwards repeats the latest names soon and the earliest ones only after many
    // others.
    for (auto name = names.rbegin(); name != names.rend(); ++name)
        read(*name);
    for (int round = 0; round < 3; ++round) {
        // Names that share a slot follow one another here, so a remembered entry must be checked
        // against the full name and not by its slot alone.
        for (const char* name : {"pa1xyz", "pa2xyz", "pa1xyz", "qa1xyz", "pb1xyz", "pa2xyz"})
            read(name);
    }
    // Changes a value already read many times in this run. The next read must see "new", and its
    // slot neighbour must keep its own value.
    document += "<set name=\"pa2xyz\" value=\"new\" scope=\"global\"/>$[pa2xyz]$[pa1xyz]";
    expected += "new<pa1xyz>";
    // The same names are now read from an attribute value. The name fresh is undefined, so it adds
    // nothing to the expected output but gains an entry, which the count at the end confirms.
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
    // Destroys the entry that the first render found, and the next line builds another under the
    // same name. Anything remembered from the first run would be stale here and could not give
    // "22".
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
    // The wrapper's head takes five bytes, so "ab$[x]" faults at 5 + 2 = 7. A name read by an
    // expression attribute is reported at the start of its element, offset 5, whereas one inside
    // an in-place reference is reported at that reference. With two undefined names in a value,
    // the first one, y, is reported.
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
             Case{"<kiv a=\"b#[x]\"/>", "Local variable x is not defined.", 14},
             Case{"ab$[= x ~ 'y']", "Variable x is not defined.", 7},
             Case{"ab$[= #[x]]", "Local variable x is not defined.", 7},
             Case{"<kiv a=\"$[= #[x]]\"/>", "Local variable x is not defined.", 13},
             Case{"<kiv a=\"$[y]#[x]\"/>", "Variable y is not defined.", 13},
         }) {
        for (const bool strict : {false, true}) {
            // The store must be new for both settings: the lenient run comes first and defines the
            // missing names as empty, which would keep the strict run from raising its fault.
            kiv::Global global;
            global.diagnostics = nullptr;
            global.strict = strict;
            const kivtest::Fault fault =
                kivtest::renderFault("<kiv>" + c.document + "</kiv>", global);
            // Without strict the same document must render with no fault, which the helper reports
            // as an empty text.
            EXPECT_EQ(fault.text, strict ? c.error : "") << c.document;
            if (strict) {
                EXPECT_EQ(fault.where, c.where) << c.document;
                // A strict read that fails must not leave the name behind as a defined empty
                // entry.
                EXPECT_EQ(global.variables.count(ZString("x")), 0u) << c.document;
            }
        }
    }
}

TEST(StrictVariables, WritesDefinedAndTheEmbeddersReadsAreNotReads) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.strict = true;
    // The first output is the 1 of a. Then defined gives false for c and for d without raising a
    // fault, and the joined text is "falsefalse". The loop's i is 1, which is true as a condition
    // and is written once. The last x is defined but empty, so reading it adds nothing and is no
    // fault.
    EXPECT_EQ(kivtest::render("<kiv><set name=\"a\" value=\"1\"/>$[a]"
                              "<set name=\"b\" expr=\"defined(c) ~ defined(var('d'))\"/>$[b]"
                              "<for name=\"i\" start=\"1\" end=\"1\" step=\"1\"><if expr=\"#[i]\">"
                              "#[i]</if></for><kiv x=\"\">#[x]</kiv></kiv>",
                              global),
              "1falsefalse1");
    // The embedding program's own lookup gives an empty value for an unknown name even while
    // strict is on.
    EXPECT_EQ(global.value(ZString("e")).str(), "");
    // Asking whether c is defined must not define it.
    EXPECT_EQ(global.variables.count(ZString("c")), 0u);
}

} // namespace
