// Templates that read data: paths in references and expressions, the json modifier, foreach
// over lists and records, the functions over data, and attributes that bind a record.
#include "../Vantor/Exception"
#include "../engine/Data"
#include "../engine/Global"
#include "render.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using vantor::ZString;

namespace {

// The data of every case: a site with its navigation, a table of items, leaves of every kind.
constexpr const char* dataText = R"({
  "site": {"title": "My <Site>", "nav": [{"label": "Home", "url": "/"},
                                        {"label": "About", "url": "/about"}]},
  "items": [{"name": "pear", "qty": 2, "price": "1.50", "tags": ["x", "y"]},
            {"name": "fig", "qty": 10, "price": "0.25", "tags": []},
            {"name": "apple", "qty": 1, "price": "3", "tags": ["z"]}],
  "n": 1.50, "flag": true, "off": false, "nothing": null, "empty": [],
  "user": {"first-name": "Ann", "age": 41},
  "mixed": [10, "b", 9, "a", "10"]
})";

// Parses the JSON at the first call and hands the same tree to each later one. The static local
// makes that one parse enough for the whole run, and as the tree is const, no case can change what
// another case reads.
std::shared_ptr<const kiv::Data> sharedData() {
    static const std::shared_ptr<const kiv::Data> data = kiv::Data::fromJson(dataText);
    return data;
}

// A store with the data and the texts given.
kiv::Global storeWith(const std::vector<std::pair<std::string, std::string>>& texts = {},
                      bool strict = false) {
    // Each call fills a new store, so variables that one document sets stay out of the next. Only
    // the data tree is shared between stores.
    kiv::Global global;
    global.diagnostics = nullptr;
    global.data = sharedData();
    global.strict = strict;
    // The name goes in whole, dots included: site.motto becomes one variable of that name and not
    // a step into site. The reference cases rely on this to show that such a text is found before
    // the data is searched.
    for (const auto& [name, value] : texts)
        global.value(ZString(name.data(), name.size())) = value;
    return global;
}

// One row of a table: a template and the exact text it must render to.
struct Case {
    std::string document;
    std::string output;
};

// Renders each document against its own store, which also holds two texts besides the data: text,
// with a quote and an angle bracket to escape, and site.motto, whose name looks like a path into
// the data.
void expectOutputs(const std::vector<Case>& cases, bool strict = false) {
    for (const Case& c : cases) {
        // Built inside the loop on purpose. Some documents set variables such as site or t, and
        // with one store for all rows those would hide the data from the rows after them.
        kiv::Global global =
            storeWith({{"text", "a\"b<"}, {"site.motto", "set with a dot"}}, strict);
        // A fault in one document is caught here and recorded as that row's failure, so the
        // remaining rows still run and the message names the document at fault.
        try {
            EXPECT_EQ(kivtest::render(c.document, global), c.output) << c.document;
        } catch (const vantor::Exception& e) {
            ADD_FAILURE() << c.document << ": " << e.text;
        }
    }
}

// A number part indexes a list from 0 and any other part names a key. A path that ends on a leaf
// gives its text, with 1.50 as it was written, while one that ends on a record or list gives
// compact JSON.
TEST(DataPaths, ReferencesReadRecordsListsAndLeaves) {
    // The four bracketed paths each lead nowhere in their own way: an index past the three items,
    // a word as an index, a step into a text, and an unknown root. Without strict all four render
    // as nothing. Further down, a text set as site hides the whole record of that name, so
    // site.title no longer reaches the data.
    expectOutputs({
        {"<kiv>$[site.title]</kiv>", "My <Site>"},
        {"<kiv>$[items.0.name]|$[items.1.qty]|$[items.2.tags.0]</kiv>", "pear|10|z"},
        {"<kiv>$[n]|$[flag]|$[off]|[$[nothing]]</kiv>", "1.50|true|false|[]"},
        {"<kiv>[$[items.3.name]][$[items.x]][$[site.title.more]][$[nope.deeper]]</kiv>",
         "[][][][]"},
        {"<kiv>$[site.nav.0]</kiv>", R"({"label":"Home","url":"/"})"},
        {"<kiv>$[items.1.tags]|$[empty]</kiv>", "[]|[]"},
        {"<kiv>$[user.first-name]</kiv>", "Ann"},
        // The store of texts first: a name with dots, then a first part that is a text.
        {"<kiv>$[site.motto]</kiv>", "set with a dot"},
        {"<kiv><set name=\"site\" value=\"flat\"/>[$[site.title]]$[site]</kiv>", "[]flat"},
        {"<kiv><set name=\"a.b\" value=\"t\"/>$[a.b]</kiv>", "t"},
    });
}

// With json the output follows the kind of the value and not its look: n is a number and stays
// 1.50, while the price of the first item is a string and keeps its quotes.
TEST(DataPaths, JsonModifierWritesEveryValueAsJson) {
    // What a function or an operator gives decides the kind too. trim(n) returns a text, hence
    // "1.50" in quotes, while n + 1 returns a number, hence 2.5 without them. A path that leads
    // nowhere writes nothing at all, unlike nothing, which is in the data and writes null.
    expectOutputs({
        {"<kiv>$[site.title:json]</kiv>", R"("My \u003cSite\u003e")"},
        {"<kiv>$[n:json]|$[flag:json]|$[nothing:json]|$[items.0.price:json]</kiv>",
         R"(1.50|true|null|"1.50")"},
        {"<kiv>$[text:json]</kiv>", R"("a\"b\u003c")"},
        {"<kiv>$[items.1:json]</kiv>", R"({"name":"fig","qty":10,"price":"0.25","tags":[]})"},
        {"<kiv>[$[nope.deeper:json]]</kiv>", "[]"},
        // A value computed in place keeps the kind of what its expression gave.
        {"<kiv>$[= items.1 :json]|$[= n :json]|$[= trim(n) :json]|$[= n + 1 :json]</kiv>",
         R"({"name":"fig","qty":10,"price":"0.25","tags":[]}|1.50|"1.50"|2.5)"},
        {"<kiv>$[= keys(user) :json]|$[= flag :json]|$[= nothing :json]|$[= text :json]</kiv>",
         R"(["first-name","age"]|true|null|"a\"b\u003c")"},
        {"<kiv t=\"$[= site.nav.0 :json]\">#[t]</kiv>", R"({"label":"Home","url":"/"})"},
        {"<kiv><foreach name=\"r\" in=\"items\">$[= join(#[r.tags], '+') :json];</foreach></kiv>",
         R"("x+y";"";"z";)"},
        // Never escaped on top, as it is made to stand in a script.
        {"<kiv escape=\"html\"><script>var s = $[site:json];</script></kiv>",
         R"(<script>var s = {"title":"My \u003cSite\u003e","nav":[{"label":"Home","url":"/"},)"
         R"({"label":"About","url":"/about"}]};</script>)"},
    });
}

// The quotes of a tree's JSON are escaped for HTML like those of a text, so the result can stand
// in markup. A modifier takes the place of that escaping: raw leaves the title alone, and url
// turns its space and angle brackets into %20, %3C and %3E.
TEST(DataPaths, EscapingAppliesToTextsAndToTheJsonOfTrees) {
    expectOutputs({
        {"<kiv escape=\"html\">$[site.title]|$[site.nav.1]</kiv>",
         "My "
         "&lt;Site&gt;|{&quot;label&quot;:&quot;About&quot;,&quot;url&quot;:&quot;/about&quot;}"},
        {"<kiv escape=\"html\">$[site.title:raw]|$[site.title:url]</kiv>",
         "My <Site>|My%20%3CSite%3E"},
    });
}

// Paths work as operands and as arguments. A string that reads as a number counts as one in
// arithmetic: 2 * "1.50" gives 3.
TEST(DataPaths, ExpressionsReadPathsAndTheFunctionsOverData) {
    // length counts elements of a list, entries of a record and characters of a text, so items,
    // site, its title and empty give 3, 2, 9 and 0. sum adds one field over the records, 2 + 10 +
    // 1 = 13, and elements without that field add nothing. get and first give an empty result when
    // there is no such element.
    expectOutputs({
        {"<kiv><set name=\"t\" expr=\"items.0.qty * items.0.price\"/>$[t]</kiv>", "3"},
        {"<kiv><set name=\"t\" expr=\"length(items) ~ ',' ~ length(site) ~ ',' ~ "
         "length(site.title) ~ ',' ~ length(empty)\"/>$[t]</kiv>",
         "3,2,9,0"},
        {"<kiv><set name=\"t\" expr=\"join(keys(site), '+') ~ ' ' ~ join(items.0.tags, '')\"/>"
         "$[t]</kiv>",
         "title+nav xy"},
        {"<kiv><set name=\"t\" expr=\"get(user, 'first-name') ~ get(get(items, 2), 'name')\"/>"
         "$[t]</kiv>",
         "Annapple"},
        {"<kiv><set name=\"t\" expr=\"get(get(items, 1), 'name') ~ get(keys(user), 1) ~ "
         "'[' ~ get(items, 9) ~ ']'\"/>$[t]</kiv>",
         "figage[]"},
        {"<kiv><set name=\"t\" expr=\"sum(items, 'qty') ~ ' ' ~ sum(mixed, 'no') ~ ' ' ~ "
         "sum(empty)\"/>$[t]</kiv>",
         "13 0 0"},
        {"<kiv><set name=\"t\" expr=\"get(first(items), 'name') ~ get(last(site.nav), 'url') ~ "
         "'[' ~ first(empty) ~ ']'\"/>$[t]</kiv>",
         "pear/about[]"},
        {"<kiv><set name=\"t\" expr=\"items.2\"/>$[t]</kiv>",
         R"({"name":"apple","qty":1,"price":"3","tags":["z"]})"},
        {"<kiv><set name=\"t\" expr=\"keys(items.0)\"/>$[t]</kiv>",
         R"(["name","qty","price","tags"])"},
        {"<kiv><if expr=\"items and not empty and flag and not off\">yes<else>no</if></kiv>",
         "yes"},
        {"<kiv><if expr=\"defined(site.title) and not defined(site.nope) and "
         "not defined(items.3) and defined(nothing)\">yes<else>no</if></kiv>",
         "yes"},
        {"<kiv><if expr=\"items.0.name eq 'pear' and n == 1.5\">yes<else>no</if></kiv>", "yes"},
    });
}

// Operators and text functions take leaves only. The message names the path when the operand was
// one, as in items.0, and only the kind, as in a record, when the value came out of a call.
TEST(DataPaths, ATreeWhereATextIsNeededIsAFault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<kiv><set name=\"t\" expr=\"upper(items)\"/></kiv>", "Expression: items is not a text."},
        {"<kiv><set name=\"t\" expr=\"site ~ 'x'\"/></kiv>", "Expression: site is not a text."},
        {"<kiv><set name=\"t\" expr=\"items.0 + 1\"/></kiv>", "Expression: items.0 is not a text."},
        {"<kiv><set name=\"t\" expr=\"first(items) eq 'a'\"/></kiv>",
         "Expression: a record is not a text."},
        {"<kiv><set name=\"t\" expr=\"sum(items, 'name')\"/></kiv>",
         "Expression: pear is not a number."},
        {"<kiv><set name=\"t\" expr=\"sum()\"/></kiv>", "Expression: sum takes 1 or 2 arguments."},
    };
    // All rows expect position 5 because the opening kiv tag takes offsets 0 to 4: the fault is
    // placed at the start of the set tag and not inside its expression.
    for (const auto& [document, error] : cases) {
        kiv::Global global = storeWith();
        const kivtest::Fault fault = kivtest::renderFault(document, global);
        EXPECT_EQ(fault.text, error) << document;
        EXPECT_EQ(fault.where, 5) << document;
    }
}

// The position is that of the reference when it stands in text, and that of the tag when the path
// is in an attribute. In the first row five characters of tag and the two of ab put the reference
// at 7.
TEST(DataPaths, UndefinedPathsAreFaultsInStrictModeAtTheReference) {
    // In the third row the foreach tag is 29 characters long and starts at 5, so the reference in
    // its body stands at 34. The message says local variable there, as the path starts at the
    // loop's own name.
    const std::vector<std::tuple<std::string, std::string, long>> cases = {
        {"<kiv>ab$[items.3.name]</kiv>", "Variable items.3.name is not defined.", 7},
        {"<kiv>$[site.nope]</kiv>", "Variable site.nope is not defined.", 5},
        {"<kiv><foreach name=\"r\" in=\"items\">#[r.nope]</foreach></kiv>",
         "Local variable r.nope is not defined.", 34},
        {"<kiv><set name=\"t\" expr=\"items.9\"/></kiv>", "Variable items.9 is not defined.", 5},
        {"<kiv><foreach name=\"r\" in=\"nope.list\">x</foreach></kiv>",
         "Variable nope.list is not defined.", 5},
    };
    for (const auto& [document, error, where] : cases) {
        // No extra texts are given, so each path can only be answered from the data or from a loop
        // variable.
        kiv::Global global = storeWith({}, true);
        const kivtest::Fault fault = kivtest::renderFault(document, global);
        EXPECT_EQ(fault.text, error) << document;
        EXPECT_EQ(fault.where, where) << document;
    }
    // What is there reads as without strict: data, and null, which counts as defined.
    expectOutputs({{"<kiv>$[site.title]|$[nothing]|$[items.0.qty]</kiv>", "My <Site>||2"}}, true);
}

// Looking up an unknown single name leaves an entry for it in the store, while an unknown path
// leaves none. A name that the data answers is not entered either, so the data is not copied into
// the variables.
TEST(DataPaths, APathFoundNowhereDefinesNothingWhereASingleNameDefinesIt) {
    kiv::Global global = storeWith();
    // The rendered text does not matter here; the checks below look at what the render left behind
    // in the store.
    kivtest::render("<kiv>$[items.7.name]$[nowhere]$[site]</kiv>", global);
    EXPECT_EQ(global.variables.count(ZString("items.7.name")), 0u);
    EXPECT_EQ(global.variables.count(ZString("nowhere")), 1u);
    EXPECT_EQ(global.variables.count(ZString("site")), 0u); // found in the data
}

// index counts from 1 and count is the number of passes the loop makes. Over a record, key holds
// the entry's key and the loop variable its value, in the order of the data.
TEST(DataForeach, PassesOverListsAndRecordsWithTheirMetadata) {
    // The inner loop over the tags of each item makes no pass for fig, whose list is empty, so
    // only pear and apple show up. The last row multiplies a number by a numeric string in each
    // pass: 2 * 1.50, 10 * 0.25 and 1 * 3, each fixed to two decimals.
    expectOutputs({
        {"<kiv><foreach name=\"r\" in=\"items\">#[index]:#[r.name]x#[r.qty]"
         "(#[first]#[last]#[count]) </foreach></kiv>",
         "1:pearx2(truefalse3) 2:figx10(falsefalse3) 3:applex1(falsetrue3) "},
        {"<kiv><foreach name=\"v\" in=\"user\" join=\", \">#[key]=#[v]</foreach></kiv>",
         "first-name=Ann, age=41"},
        {"<kiv><foreach name=\"r\" in=\"items\"><foreach name=\"t\" in=\"#[r.tags]\">#[r.name]."
         "#[t] </foreach></foreach></kiv>",
         "pear.x pear.y apple.z "},
        {"<kiv><foreach name=\"l\" in=\"site.nav\"><a href=\"x\">#[l.label]</a></foreach></kiv>",
         "<a href=\"x\">Home</a><a href=\"x\">About</a>"},
        {"<kiv>[<foreach name=\"r\" in=\"empty\">x</foreach>]"
         "[<foreach name=\"r\" in=\"nope.deeper\">x</foreach>]</kiv>",
         "[][]"},
        // A path to a text passes over its items as the items attribute would.
        {"<kiv><set name=\"t\" value=\"a;b\"/><foreach name=\"x\" in=\"t\" separator=\";\">"
         "<#[x]></foreach></kiv>",
         "<a><b>"},
        {"<kiv><foreach name=\"x\" in=\"site.title\" separator=\" \">(#[x])</foreach></kiv>",
         "(My)(<Site>)"},
        {"<kiv><foreach name=\"r\" in=\"items\"><set name=\"s\" expr=\"fixed(#[r.qty] * "
         "#[r.price], 2)\"/>$[s];</foreach></kiv>",
         "3.00;2.50;3.00;"},
    });
}

// The metadata describes the passes that are left after choosing, not the whole list: with qty
// above 1 two items remain, and count reads 2 in both passes.
TEST(DataForeach, WhereSortReverseAndLimitChooseThePasses) {
    // The qty row shows sorting by value: bytes would put 10 between 1 and 2, yet reversed it
    // comes out first, as 10 2 1. With the limit of 2, the prices 0.25, 1.50 and 3 leave fig and
    // pear, so last is true at pear, and limit must cut after the sort.
    expectOutputs({
        {"<kiv><foreach name=\"r\" in=\"items\" where=\"#[r.qty] > 1\">#[r.name]#[count] "
         "</foreach></kiv>",
         "pear2 fig2 "},
        {"<kiv><foreach name=\"r\" in=\"items\" sort=\"#[r.name]\">#[r.name] </foreach></kiv>",
         "apple fig pear "},
        {"<kiv><foreach name=\"r\" in=\"items\" sort=\"#[r.qty]\" reverse=\"true\">#[r.qty] "
         "</foreach></kiv>",
         "10 2 1 "},
        {"<kiv><foreach name=\"r\" in=\"items\" sort=\"#[r.price]\" limit=\"2\">#[r.name]"
         "#[last] </foreach></kiv>",
         "figfalse peartrue "},
        // Numbers before texts, numbers by value, texts by bytes; stable among equals.
        {"<kiv><foreach name=\"m\" in=\"mixed\" sort=\"#[m]\">#[m] </foreach></kiv>",
         "9 10 10 a b "},
        {"<kiv><foreach name=\"r\" in=\"items\" sort=\"length(#[r.tags])\">#[r.name] "
         "</foreach></kiv>",
         "fig apple pear "},
        {"<kiv><foreach name=\"r\" in=\"items\" where=\"#[r.qty] > 100\">x</foreach>|"
         "<foreach name=\"r\" in=\"items\" limit=\"0\">x</foreach></kiv>",
         "|"},
        {"<kiv><foreach name=\"v\" in=\"user\" reverse=\"true\">#[key] </foreach></kiv>",
         "age first-name "},
    });
}

// The part after <empty> when the loop over data makes no pass: an empty list, a where that
// holds for none, a limit of none, a path that leads nowhere; a break and a continue end the
// loop and the pass as over items.
TEST(DataForeach, EmptyPartBreakAndContinue) {
    // In the empty part the loop's names read as nothing, since no pass has bound them. A continue
    // leaves the pass but still counts it for join, so skipping fig gives pear,,apple with both
    // commas. A break keeps what its pass wrote before it, here the key without the exclamation
    // mark.
    expectOutputs({
        {"<kiv><foreach name=\"r\" in=\"empty\">x<empty>none</foreach>|<foreach name=\"r\" "
         "in=\"nope.deeper\">x<empty>nowhere</foreach></kiv>",
         "none|nowhere"},
        {"<kiv><foreach name=\"r\" in=\"items\" where=\"#[r.qty] > 100\">x<empty>[#[r]#[count]]"
         "</foreach>|<foreach name=\"r\" in=\"items\" limit=\"0\">x<empty>none</foreach></kiv>",
         "[]|none"},
        {"<kiv><foreach name=\"r\" in=\"items\">#[r.name]<empty>none</foreach></kiv>",
         "pearfigapple"},
        {"<kiv><foreach name=\"r\" in=\"items\" join=\",\"><if expr=\"#[r.qty] == 10\">"
         "<continue/></if>#[r.name]</foreach></kiv>",
         "pear,,apple"},
        {"<kiv><foreach name=\"v\" in=\"user\">#[key]<break/>!</foreach></kiv>", "first-name"},
    });
}

// The loop takes its source from exactly one of items and in, so giving both or neither is
// refused. The name key is refused because the loop uses it for the key of the entry.
TEST(DataForeach, FaultsOfTheInAttribute) {
    // The where text of the last row is 10 characters long and ends at the operator, so column 11
    // is the place just after it, where an operand was expected.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<kiv><foreach name=\"r\" in=\"items\" items=\"a\">x</foreach></kiv>",
         "foreach tag cannot have both items and in."},
        {"<kiv><foreach name=\"r\">x</foreach></kiv>",
         "foreach tag must have items or in defined."},
        {"<kiv><foreach name=\"key\" in=\"items\">x</foreach></kiv>",
         "foreach tag name cannot be key."},
        {"<kiv><foreach name=\"r\" in=\"items\" limit=\"two\">x</foreach></kiv>",
         "foreach tag limit is not a number."},
        {"<kiv><foreach name=\"r\" in=\"items\" where=\"#[r.qty] >\">x</foreach></kiv>",
         "Expression has a syntax error at column 11."},
    };
    for (const auto& [document, error] : cases) {
        kiv::Global global = storeWith();
        const kivtest::Fault fault = kivtest::renderFault(document, global);
        EXPECT_EQ(fault.text, error) << document;
        EXPECT_EQ(fault.where, 5) << document;
    }
}

// The limit is inclusive: three items against a limit of 2 are a fault, while the same list cut to
// two passes by its own limit attribute renders in full.
TEST(DataForeach, EachPassCountsTowardThePassLimit) {
    kiv::Global global = storeWith();
    global.maxPasses = 2;
    EXPECT_EQ(
        kivtest::renderFault("<kiv><foreach name=\"r\" in=\"items\">x</foreach></kiv>", global)
            .text,
        "Pass limit exceeded.");
    // A second store keeps the passes made by the faulting render from having any part in this
    // one.
    kiv::Global enough = storeWith();
    enough.maxPasses = 2;
    EXPECT_EQ(kivtest::render("<kiv><foreach name=\"r\" in=\"items\" limit=\"2\">x</foreach></kiv>",
                              enough),
              "xx");
}

// A value that consists of one reference keeps the record or list whole, so the body can step into
// it or loop over it. Anything around the reference, such as the brackets in a later row, turns
// the value into text.
TEST(DataAttributes, AnAttributeOfOneReferenceBindsTheTree) {
    // The nested kiv in the loop binds two attributes per pass, the tags as a list for the inner
    // loop and the name as a text. fig still writes its name and semicolon, as only the inner loop
    // is empty for it.
    expectOutputs({
        {"<kiv cfg=\"$[site]\">#[cfg.title]|#[cfg.nav.1.url]</kiv>", "My <Site>|/about"},
        {"<kiv cfg=\"$[site.nav]\"><foreach name=\"l\" in=\"#[cfg]\">#[l.label]</foreach></kiv>",
         "HomeAbout"},
        // Any other value holds text: the tree's JSON within a longer value.
        {"<kiv cfg=\"[$[site.nav.0]]\">#[cfg]</kiv>", R"([{"label":"Home","url":"/"}])"},
        {"<kiv><set name=\"x\" value=\"$[site.nav.0]\"/>$[x]</kiv>",
         R"({"label":"Home","url":"/"})"},
        {"<kiv t=\"$[site.title]\">#[t]</kiv>", "My <Site>"},
        // A local reference binds the tree it reads as a global one does; a value computed in
        // place is a text in an attribute value, and its json the JSON of the value's kind.
        {"<kiv><foreach name=\"i\" in=\"items\"><kiv t=\"#[i.tags]\" n=\"#[i.name]\">#[n]:"
         "<foreach name=\"g\" in=\"#[t]\">#[g]</foreach>;</kiv></foreach></kiv>",
         "pear:xy;fig:;apple:z;"},
        {"<kiv><foreach name=\"i\" in=\"items\"><kiv t=\"[#[i.tags]]\">#[t]</kiv></foreach></kiv>",
         R"([["x","y"]][[]][["z"]])"},
        {"<kiv v=\"$[= site.title ~ '!']\">#[v]|$[= items.1.name :json]|$[= n :json]</kiv>",
         R"(My <Site>!|"fig"|1.50)"},
    });
}

// An include's attribute of one reference passes the record itself to the file, whose local
// paths read into it; a loop variable bound to a record passes the same way.
TEST(DataAttributes, AnIncludePassesARecordToItsFile) {
    // This must be a writable array, since mkdtemp replaces the six X characters in place. The
    // path below is therefore read from it only after the call.
    char pattern[] = "/tmp/data_render_test.XXXXXX";
    // An ASSERT ends the test here, as nothing below can work without the directory.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path root = pattern;
    // Each stream is a temporary that is destroyed at the end of its statement. That flushes and
    // closes the file, so the render below finds it complete.
    std::ofstream(root / "link.kiv") << "<a href=\"#[link.url]\">#[link.label]</a>;";
    std::ofstream(root / "site.kiv") << "#[s.title]/#[s.nav.1.label]";
    kiv::Global global = storeWith();
    // The include tags name their files without a directory, and this root is where those names
    // are looked up.
    global.includeRoot = root.string();
    // The first include hands the site over as s. The second has no attribute at all: its file
    // reads link, the variable of the loop around it, once for each of the two navigation entries.
    EXPECT_EQ(kivtest::render("<kiv><include file=\"site.kiv\" s=\"$[site]\"/>|"
                              "<foreach name=\"link\" in=\"site.nav\"><include "
                              "file=\"link.kiv\"/></foreach></kiv>",
                              global),
              "My <Site>/About|<a href=\"/\">Home</a>;<a href=\"/about\">About</a>;");
    // EXPECT_EQ does not leave the test when it fails, so the directory is removed after a wrong
    // output as well.
    std::filesystem::remove_all(root);
}

} // namespace
