// The data tree: building it from events, reading it by keys and indexes, writing it as JSON,
// and merging layered trees.
#include "../Vantor/Exception"
#include "../engine/Data"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using kiv::Data;
using Kind = Data::Kind;

// A value that a test builds: the events that give it.
struct Value {
    // Holds a recipe and not a tree: calling it replays the same events into whichever builder it
    // is given. One Value can thus be built several times, and each build yields a separate tree.
    std::function<void(Data::Builder&)> give;
};

// The lambda captures by copy, so a Value owns its text and stays usable after the arguments it
// was made from are gone. The helpers below depend on the same.
Value string(std::string text) {
    return {[=](Data::Builder& b) { b.string(text); }};
}
Value number(std::string text) {
    // The text goes to the builder as it stands and is checked there, so 1.50 keeps its last zero
    // and a malformed number raises a fault when the value is built, not here.
    return {[=](Data::Builder& b) { b.number(text); }};
}
Value boolean(bool value) {
    return {[=](Data::Builder& b) { b.boolean(value); }};
}
Value null() {
    return {[](Data::Builder& b) { b.null(); }};
}
// Nested values replay themselves between the begin and the end, so a tree of any shape is given
// by recursion through give.
Value list(std::vector<Value> values) {
    return {[=](Data::Builder& b) {
        b.beginList();
        for (const Value& value : values)
            value.give(b);
        b.end();
    }};
}
// The entries are a vector of pairs and not a map, because the tests depend on the order of the
// keys and on giving the same key twice.
Value record(std::vector<std::pair<std::string, Value>> entries) {
    return {[=](Data::Builder& b) {
        b.beginRecord();
        for (const auto& [key, value] : entries) {
            // The key has to come right before its value. The builder refuses a value in a record
            // without one, and also a second key in a row.
            b.key(key);
            value.give(b);
        }
        b.end();
    }};
}

// Replays the recipe into a new builder. finish throws when the events leave something open, so a
// tree that is returned is complete.
std::shared_ptr<const Data> build(const Value& value) {
    Data::Builder builder;
    value.give(builder);
    return builder.finish();
}

// appendJson adds to the string it is given, so this starts from an empty one.
std::string json(Data::Node node) {
    std::string text;
    Data::appendJson(text, node);
    return text;
}

// The temporary tree lives until the end of the full expression, which is after the inner call has
// returned its string. Keeping the node in a variable here would leave it without its tree.
std::string json(const Value& value) {
    return json(build(value)->root());
}

// The text of the fault that events raise, or "" when they raise none.
std::string faultOf(const std::function<void(Data::Builder&)>& events) {
    try {
        Data::Builder builder;
        events(builder);
        // finish stands inside the try as well, since a tree left open shows up only here and not
        // at any of the events.
        builder.finish();
    } catch (const vantor::Exception& e) {
        return e.text;
    }
    return "";
}

// A site's configuration: records, lists and every kind of text.
Value site() {
    // Holds both an empty list and an empty record, so that writing has to keep [] and {} apart,
    // and a false and a null, which must not be taken for missing entries.
    return record({
        {"title", string("Kiv & co")},
        {"pages", list({record({{"name", string("Home")}, {"path", string("/")}}),
                        record({{"name", string("About")}, {"path", string("/about")}})})},
        {"price", number("1.50")},
        {"draft", boolean(false)},
        {"owner", null()},
        {"empty", list({})},
        {"none", record({})},
    });
}

TEST(DataTree, NodesHoldWhatTheEventsGave) {
    // The pointer is kept for the whole test, as all the nodes below read from this tree.
    const auto data = build(site());
    const Data::Node root = data->root();
    ASSERT_TRUE(root.isRecord());
    ASSERT_EQ(root.size(), 7u);
    const std::vector<std::string> keys = {"title", "pages", "price", "draft",
                                           "owner", "empty", "none"};
    // Ties the three ways of reading together: the key at a position, the node at that position,
    // and the node found by that key must agree for each of the seven entries, in the order they
    // were given.
    for (size_t position = 0; position < keys.size(); ++position) {
        EXPECT_EQ(root.keyAt(position), keys[position]);
        EXPECT_EQ(root.at(position), root.find(keys[position])) << keys[position];
    }

    // Leaves have a text and size 0, while lists and records have a size and no text. The size of
    // a record counts its entries, so the About page, with its name and path, gives 2.
    const struct {
        Data::Node node;
        Kind kind;
        std::string text;
        size_t size;
    } cases[] = {
        {root.find("title"), Kind::string, "Kiv & co", 0},
        {root.find("price"), Kind::number, "1.50", 0},
        {root.find("draft"), Kind::boolean, "false", 0},
        {root.find("owner"), Kind::null, "", 0},
        {root.find("pages"), Kind::list, "", 2},
        {root.find("pages").at(1), Kind::record, "", 2},
        {root.find("pages").at(1).find("path"), Kind::string, "/about", 0},
        {root.find("empty"), Kind::list, "", 0},
        {root.find("none"), Kind::record, "", 0},
    };
    for (const auto& c : cases) {
        // Reading a missing node would give an empty text and size 0, which could pass for a real
        // one in some rows, so its presence is checked first.
        ASSERT_TRUE(c.node) << c.text;
        EXPECT_EQ(c.node.kind(), c.kind) << c.text;
        // This counts the kinds that Kind declares before list as texts, so the check depends on
        // the order of that enum. A new leaf kind has to go before list for it to hold.
        EXPECT_EQ(c.node.isText(), c.kind < Kind::list) << c.text;
        EXPECT_EQ(c.node.text(), c.text);
        EXPECT_EQ(c.node.size(), c.size) << c.text;
    }
}

// child takes one part of a path and lets the node decide how to read it: as an index in a list,
// as a key in a record, and as nothing in a leaf.
TEST(DataTree, PathStepsLeadWhereTheyShouldOrNowhere) {
    const auto data = build(record({
        {"items", list({string("a"), string("b"), string("c")})},
        {"0", string("zero key")},
        {"first-name", string("Ada")},
        {"", string("empty key")},
    }));
    const Data::Node root = data->root();
    const Data::Node items = root.find("items");
    // In the list, 02 is read as a plain decimal and reaches c, but signs, trailing letters and an
    // index too large for 64 bits lead nowhere instead of wrapping round to an element. In the
    // record the same 0 is a key, and it finds its entry without counting positions.
    const struct {
        Data::Node from;
        std::string part;
        const char* text; // null: nowhere
    } cases[] = {
        {items, "0", "a"},
        {items, "2", "c"},
        {items, "02", "c"},
        {items, "3", nullptr},
        {items, "-1", nullptr},
        {items, "+1", nullptr},
        {items, "1x", nullptr},
        {items, "", nullptr},
        {items, "99999999999999999999999", nullptr},
        {root, "0", "zero key"},
        {root, "first-name", "Ada"},
        {root, "", "empty key"},
        {root, "firstname", nullptr},
        {root.find("first-name"), "0", nullptr},
        {Data::Node(), "0", nullptr},
    };
    for (const auto& c : cases) {
        const Data::Node reached = c.from.child(c.part);
        // An EXPECT does not stop the loop, so the text is compared only when a node was both
        // expected and reached.
        EXPECT_EQ(static_cast<bool>(reached), c.text != nullptr) << c.part;
        if (c.text != nullptr && reached) {
            EXPECT_EQ(reached.text(), c.text) << c.part;
        }
    }

    // Nothing leads nowhere, and reads as empty.
    const Data::Node nothing = root.find("missing");
    // Steps from a missing node give missing nodes again, so a long path can be followed without a
    // check after each part and tested once at its end.
    EXPECT_FALSE(nothing.find("a") || nothing.at(0) || nothing.child("0"));
    EXPECT_EQ(nothing.size(), 0u);
    EXPECT_EQ(nothing.text(), "");
    EXPECT_EQ(nothing.keyAt(0), "");
    EXPECT_FALSE(nothing.truth());
    EXPECT_FALSE(items.find("0")) << "a list has no keys";
    EXPECT_EQ(items.keyAt(0), "");
    // The record has four entries, at positions 0 to 3, so 4 is the first position past them.
    EXPECT_FALSE(root.at(4)) << "past the last entry";
}

// Leaves are judged by their exact text and not by their value. The text 0 is false, but 00 and
// 0.0 are true, and so is False with its capital.
TEST(DataTree, TruthReadsTextsAsConditionsDo) {
    // Lists and records are judged by their size alone. A list with one empty string and a record
    // whose only value is null are both true, though each of those values by itself is false.
    const struct {
        Value value;
        bool truth;
    } cases[] = {
        {string(""), false},
        {string("0"), false},
        {string("false"), false},
        {string("00"), true},
        {string("False"), true},
        {string(" "), true},
        {string("x"), true},
        {number("0"), false},
        {number("0.0"), true},
        {number("1"), true},
        {boolean(false), false},
        {boolean(true), true},
        {null(), false},
        {list({}), false},
        {list({string("")}), true},
        {record({}), false},
        {record({{"a", null()}}), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(build(c.value)->root().truth(), c.truth) << json(c.value);
}

// Giving a key again replaces the value but does not move the entry. In the first case a, b, a
// with 1, 2, 3 becomes a with 3 followed by b with 2, and the size is 2.
TEST(DataTree, KeyGivenTwiceKeepsItsFirstPlaceAndTakesItsLastValue) {
    const struct {
        Value value;
        std::string json;
    } cases[] = {
        {record({{"a", number("1")}, {"b", number("2")}, {"a", number("3")}}), R"({"a":3,"b":2})"},
        {record({{"x", number("1")}, {"x", number("2")}, {"x", number("3")}}), R"({"x":3})"},
        {record({{"b", string("1")}, {"a", string("2")}, {"b", null()}, {"a", list({})}}),
         R"({"b":null,"a":[]})"},
        {record({{"k", record({{"k", number("1")}, {"k", number("2")}})}, {"k", string("x")}}),
         R"({"k":"x"})"},
    };
    for (const auto& c : cases) {
        const auto data = build(c.value);
        EXPECT_EQ(json(data->root()), c.json);
        // Dropping a doubled key must leave the lookup by key in step with the positions, so each
        // remaining key is found again and compared with the node at its place.
        for (size_t position = 0; position < data->root().size(); ++position) {
            const std::string_view key = data->root().keyAt(position);
            EXPECT_EQ(data->root().find(key), data->root().at(position)) << c.json;
        }
    }
    // Rows with a doubled key, after a row with the keys it comes to, share that row's shape.
    const auto rows =
        build(list({record({{"a", number("1")}, {"b", number("2")}}),
                    record({{"a", number("3")}, {"b", number("4")}, {"a", number("5")}}),
                    record({{"a", number("6")}, {"b", number("7")}, {"a", number("8")}})}));
    // The second row gives a as 3, b as 4 and a as 5, so it ends with the same keys, a and b, as
    // the first row, and with 5 in the place of 3.
    EXPECT_EQ(json(rows->root()), R"([{"a":1,"b":2},{"a":5,"b":4},{"a":8,"b":7}])");
    // Looks the key up in the last row, since it must find its own 8 even when the keys are held
    // in common with the rows before it.
    EXPECT_EQ(rows->root().at(2).find("a").text(), "8");
}

// Records of the same keys in the same order take their keys once; each still finds its own
// values, and records of other orders or keys find theirs.
TEST(DataTree, RecordsOfOneKeySequenceShareIt) {
    // Keys of 200 bytes outweigh the values and the nodes by far, so the byte counts below show
    // whether the keys were stored once or for each row.
    const std::string longKey(200, 'k');
    // Builds a list of rows with two keys each. With sameKeys the keys are equal in all rows;
    // without it the row number at their end makes each row's keys unique, so nothing can be
    // shared.
    const auto table = [&](int rows, bool sameKeys) {
        Data::Builder builder;
        builder.beginList();
        for (int row = 0; row < rows; ++row) {
            const std::string suffix = sameKeys ? "" : std::to_string(row);
            builder.beginRecord();
            builder.key(longKey + "1" + suffix).number(std::to_string(row));
            builder.key(longKey + "2" + suffix).number(std::to_string(row * 2));
            builder.end();
        }
        builder.end();
        return builder.finish();
    };
    const auto shared = table(1000, true);
    const auto distinct = table(1000, false);
    // Storing both keys in each of the 1000 rows would take over 400,000 bytes. The shared table
    // has to stay below 200,000, and the distinct one has to go above 400,000.
    EXPECT_LT(shared->bytesUsed(), 1000 * longKey.size()) << "keys once for all rows";
    EXPECT_GT(distinct->bytesUsed(), 1000 * 2 * longKey.size()) << "keys once for each row";
    // Steps of 111 look at ten rows, from 0 to 999, so the first and the last row are both among
    // them.
    for (int row = 0; row < 1000; row += 111) {
        const Data::Node record = shared->root().at(row);
        EXPECT_EQ(record.find(longKey + "1").text(), std::to_string(row));
        EXPECT_EQ(record.find(longKey + "2").text(), std::to_string(row * 2));
        // The keys must also be readable by position from a row that shares them.
        EXPECT_EQ(record.keyAt(1), longKey + "2");
    }

    // Rows next to each other with other orders, fewer keys (a prefix of the last row's) and
    // more keys.
    const auto mixed = build(list({
        record({{"b", number("1")}, {"a", number("2")}}),
        record({{"a", number("3")}, {"b", number("4")}}),
        record({{"b", number("5")}, {"a", number("6")}}),
        record({{"a", number("7")}, {"c", number("8")}}),
        record({{"a", number("9")}}),
        record({{"a", number("10")}, {"c", number("11")}, {"b", number("12")}}),
        record({{"a", number("13")}, {"c", number("14")}}),
        record({}),
    }));
    // The fifth row has only the first key of the row before it, and the sixth begins with that
    // same key and goes on. Neither may take on keys of its neighbours or lose its own.
    EXPECT_EQ(json(mixed->root()), R"([{"b":1,"a":2},{"a":3,"b":4},{"b":5,"a":6},{"a":7,"c":8},)"
                                   R"({"a":9},{"a":10,"c":11,"b":12},{"a":13,"c":14},{}])");
    // The columns are the values of a, b and c for each row. A key that a row lacks is expected to
    // read as the text of a missing node.
    const char* expected[][3] = {{"2", "1", ""},   {"3", "4", ""}, {"6", "5", ""},
                                 {"7", "", "8"},   {"9", "", ""},  {"10", "12", "11"},
                                 {"13", "", "14"}, {"", "", ""}};
    for (size_t row = 0; row < 8; ++row) {
        const Data::Node record = mixed->root().at(row);
        EXPECT_EQ(record.find("a").text(), expected[row][0]) << row;
        EXPECT_EQ(record.find("b").text(), expected[row][1]) << row;
        EXPECT_EQ(record.find("c").text(), expected[row][2]) << row;
    }
}

// Binary search over a record's keys in the order of their bytes, high bytes after low ones.
TEST(DataTree, FindsEveryKeyOfAWideRecord) {
    // The first byte runs through all 256 values and then starts over, so some keys differ only
    // after it: 1 and 257 both begin with byte 1 but go on with 119 and 283. As 7919 and 300 have
    // no common factor, the 300 numbers are all different and no key occurs twice.
    std::vector<std::string> keys;
    for (int i = 0; i < 300; ++i)
        keys.push_back(std::string(1, static_cast<char>(i % 256)) + std::to_string(i * 7919 % 300));
    // A prefix of a longer key, as 255 gives the same byte followed by 45. The search has to tell
    // the two apart by their length.
    keys.push_back("\xFF");
    keys.push_back("");
    Data::Builder builder;
    builder.beginRecord();
    // Each key is stored as its own value, so a search that lands on a neighbour shows up as a
    // wrong text.
    for (const std::string& key : keys)
        builder.key(key).string(key);
    builder.end();
    const auto data = builder.finish();
    // A key counted as a duplicate would make the record smaller than the vector, so the size is
    // checked before the lookups.
    ASSERT_EQ(data->root().size(), keys.size());
    for (const std::string& key : keys)
        EXPECT_EQ(data->root().find(key).text(), key);
    // Some key begins with this byte and goes on with digits, but a prefix alone must not match.
    // The next one sorts after all the keys, so its search runs off the end.
    EXPECT_FALSE(data->root().find("\xFE"));
    EXPECT_FALSE(data->root().find("\xFF\xFF"));
}

TEST(DataTree, WritesCompactJsonSafeInAScriptElement) {
    // Control bytes below 0x20 are escaped, while 0x7F, the slash and invalid UTF-8 are copied as
    // they are. U+2028 and U+2029 are escaped, but U+2027, which shares their first two bytes, is
    // not. A text that ends in a lone 0xE2 must not make the writer look past its end.
    const struct {
        Value value;
        std::string json;
    } cases[] = {
        {site(), R"({"title":"Kiv \u0026 co","pages":[{"name":"Home","path":"/"},)"
                 R"({"name":"About","path":"/about"}],"price":1.50,"draft":false,)"
                 R"("owner":null,"empty":[],"none":{}})"},
        {string("</script><b>"), R"("\u003c/script\u003e\u003cb\u003e")"},
        {string("a\"b\\c/d"), R"("a\"b\\c/d")"},
        {string("\b\f\n\r\t"), R"("\b\f\n\r\t")"},
        {string(std::string("\x01\x1f\x7f", 3)), R"("\u0001\u001f)"
                                                 "\x7f\""},
        {string(std::string("a\0b", 3)), R"("a\u0000b")"},
        {string("line\xE2\x80\xA8para\xE2\x80\xA9"), R"("line\u2028para\u2029")"},
        {string("\xE2\x82\xAC \xE2\x80\xA7 \xE2"), "\"\xE2\x82\xAC \xE2\x80\xA7 \xE2\""},
        {string("caf\xC3\xA9 \xFF"), "\"caf\xC3\xA9 \xFF\""},
        {record({{"<key>", boolean(true)}}), R"({"\u003ckey\u003e":true})"},
        {number("-0.5e+10"), "-0.5e+10"},
        {list({null(), boolean(true), list({list({})})}), "[null,true,[[]]]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(c.value), c.json);
    // Starts with some text to show that appendJson leaves what is already there, and that a
    // missing node adds not even null.
    std::string text = "kept ";
    Data::appendJson(text, Data::Node());
    EXPECT_EQ(text, "kept ") << "nothing writes nothing";
}

// Numbers are held as text, so the grammar is checked when they are given: no plus sign or zero in
// front, digits on both sides of a point, and digits after an exponent mark.
TEST(DataTree, NumbersAreTextsAsJsonWritesThem) {
    const struct {
        std::string text;
        bool isNumber;
    } cases[] = {
        {"0", true},     {"-0", true},       {"12", true},     {"1.50", true}, {"1e5", true},
        {"1E+5", true},  {"-1.5e-07", true}, {"", false},      {"-", false},   {"01", false},
        {"+1", false},   {"1.", false},      {".5", false},    {"1e", false},  {"1e+", false},
        {"0x1F", false}, {"1_000", false},   {" 1", false},    {"1 ", false},  {"Infinity", false},
        {"NaN", false},  {"--1", false},     {"1.5.2", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Data::isJsonNumber(c.text), c.isNumber) << c.text;
        // The builder must accept just what isJsonNumber accepts. Were the two to differ, a text
        // could pass the check and still raise a fault when given.
        const std::string fault = faultOf([&](Data::Builder& b) { b.number(c.text); });
        EXPECT_EQ(fault.empty(), c.isNumber) << c.text << ": " << fault;
    }

    // A double is written in a short form that keeps the sign of a negative zero. JSON has no
    // notation for NaN or infinity, so both become null instead of a fault.
    const struct {
        double value;
        std::string json;
    } doubles[] = {
        {1.5, "1.5"},
        {3.0, "3"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& d : doubles) {
        Data::Builder builder;
        builder.number(d.value);
        EXPECT_EQ(json(builder.finish()->root()), d.json) << d.value;
    }
}

// The builder checks each event against what is open, which keeps a malformed tree from ever being
// finished. Each message names the rule that was broken, and the last row shows a correct sequence
// that raises none.
TEST(DataTree, EventsOutOfOrderAreRefused) {
    using Events = std::function<void(Data::Builder&)>;
    // In a record, key and value must alternate: a value without a key, two keys in a row, and an
    // end right after a key each have their own message. The first two rows break no rule until
    // finish, where nothing or only an open list is there.
    const struct {
        Events events;
        std::string fault;
    } cases[] = {
        {[](Data::Builder&) {}, "Data builder: the tree is not complete."},
        {[](Data::Builder& b) { b.beginList(); }, "Data builder: the tree is not complete."},
        {[](Data::Builder& b) { b.null().null(); }, "Data builder: a value after the root."},
        {[](Data::Builder& b) { b.end(); }, "Data builder: an end with nothing open."},
        {[](Data::Builder& b) { b.key("a"); }, "Data builder: a key outside a record."},
        {[](Data::Builder& b) { b.beginList().key("a"); }, "Data builder: a key outside a record."},
        {[](Data::Builder& b) { b.beginRecord().null(); },
         "Data builder: a value in a record needs its key first."},
        {[](Data::Builder& b) { b.beginRecord().beginList(); },
         "Data builder: a value in a record needs its key first."},
        {[](Data::Builder& b) { b.beginRecord().key("a").key("b"); },
         "Data builder: a key after a key."},
        {[](Data::Builder& b) { b.beginRecord().key("a").end(); },
         "Data builder: a key without its value."},
        {[](Data::Builder& b) { b.last(); }, "Data builder: no value given yet."},
        {[](Data::Builder& b) { b.number("1,5"); }, "Data builder: 1,5 is not a number."},
        {[](Data::Builder& b) { b.beginList().null().end(); }, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(faultOf(c.events), c.fault);
}

TEST(DataTree, NestingStopsAtTheDataLimit) {
    // Makes the events for lists nested to the given depth, all opened first and then all closed.
    const auto nested = [](int depth) {
        return [depth](Data::Builder& b) {
            for (int level = 0; level < depth; ++level)
                b.beginList();
            for (int level = 0; level < depth; ++level)
                b.end();
        };
    };
    EXPECT_EQ(faultOf(nested(kiv::maxDataNesting)), "");
    EXPECT_EQ(faultOf(nested(kiv::maxDataNesting + 1)), "Data is nested too deeply.");
    // Shows that nesting far past the limit gives the same fault as going one level over it.
    EXPECT_EQ(faultOf(nested(10000)), "Data is nested too deeply.");

    // A value given again counts its own nesting where it goes.
    const auto reused = [](int inner, int outer) {
        // Builds a value nested inner deep, then gives it again below outer further lists, all of
        // it inside one list. Its own depth has to be added to that of the place where it goes.
        return [=](Data::Builder& b) {
            b.beginList();
            for (int level = 0; level < inner; ++level)
                b.beginList();
            for (int level = 0; level < inner; ++level)
                b.end();
            // Taken once the inner lists are closed, so it stands for the whole finished value and
            // not for its innermost list.
            const Data::Builder::Built built = b.last();
            for (int level = 0; level < outer; ++level)
                b.beginList();
            b.add(built);
            // Runs once more than outer, as the list opened at the very start has to be closed
            // too.
            for (int level = 0; level <= outer; ++level)
                b.end();
        };
    };
    // The surrounding list and 55 more make 56 levels, and the 200 of the value bring them to 256,
    // which is still accepted. One more outer list gives 257 and is refused.
    EXPECT_EQ(faultOf(reused(200, 55)), "");
    EXPECT_EQ(faultOf(reused(200, 56)), "Data is nested too deeply.");
}

// A value given again shares its nodes: a tree of shared halves takes bytes for its levels,
// however much JSON it stands for, and writing it stops at the limit given.
TEST(DataTree, ValuesGivenAgainShareTheirNodes) {
    Data::Builder builder;
    // The list opened here stays open for the whole loop and collects each level, so element 0 is
    // the string and element 60 the deepest tree.
    builder.beginList().string("ha");
    for (int level = 0; level < 60; ++level) {
        // last is read before the new list is opened, so half is the level just finished. Adding
        // it twice makes each level stand for twice as many strings as the one before, 2 to the
        // 60th at the top.
        const Data::Builder::Built half = builder.last();
        builder.beginList().add(half).add(half).end();
    }
    builder.end();
    const auto data = builder.finish();
    // Only the 61 lists and one short string are held. A builder that copied what it is given
    // again could not even finish this tree.
    EXPECT_LT(data->bytesUsed(), 4096u);

    // The two halves of a level are one node's entry twice: their elements are the same nodes.
    Data::Node node = data->root().at(60);
    for (int level = 0; level < 60; ++level) {
        ASSERT_EQ(node.size(), 2u);
        // Compares the children and not the halves themselves, as the two halves are separate
        // entries that lead to the same elements.
        EXPECT_EQ(node.at(0).at(0), node.at(1).at(0));
        node = node.at(0);
    }
    EXPECT_EQ(node.text(), "ha");

    std::string text;
    // The limit is what makes this call end at all. It returns false and leaves the text cut off,
    // slightly longer than the limit and therefore not valid JSON.
    EXPECT_FALSE(Data::appendJson(text, data->root(), 10000));
    EXPECT_GT(text.size(), 10000u);
    EXPECT_LT(text.size(), 10100u);
    // Needed because appendJson would otherwise add to the text that was cut off above.
    text.clear();
    // Level 3 stands for 2 * 2 * 2 = 8 strings, which fits the limit, so the text is complete and
    // the call returns true.
    EXPECT_TRUE(Data::appendJson(text, data->root().at(3), 10000));
    EXPECT_EQ(text, R"([[["ha","ha"],["ha","ha"]],[["ha","ha"],["ha","ha"]]])");
}

// finish hands over the tree and leaves the builder ready for a new root. Without that, the second
// tree would be refused as a value after the root.
TEST(DataTree, BuilderStartsAfreshAfterEachTree) {
    Data::Builder builder;
    builder.beginRecord().key("a").string("one").end();
    const auto first = builder.finish();
    builder.beginRecord().key("a").number("2").key("b").null().end();
    const auto second = builder.finish();
    // The first tree is read only after the second is built, to show that reusing the builder does
    // not touch a tree it has already given out.
    EXPECT_EQ(json(first->root()), R"({"a":"one"})");
    EXPECT_EQ(json(second->root()), R"({"a":2,"b":null})");
    EXPECT_EQ(builder.depth(), 0);
    EXPECT_EQ(faultOf([](Data::Builder& b) { b.beginList().beginRecord(); }),
              "Data builder: the tree is not complete.");
}

// Layered values files: records merged through, keys in the place of their first appearance,
// anything else replaced by the later layer.
TEST(DataMerge, LaterLayersOverEarlierOnes) {
    // Merging goes deeper only where both layers hold a record under the same key. When either
    // side is anything else, the later value wins whole: a list [1,2] under [3] becomes [3], and a
    // null replaces a record.
    const struct {
        Value a, b;
        std::string json;
    } cases[] = {
        {record({}), record({}), "{}"},
        {record({{"a", number("1")}}), record({}), R"({"a":1})"},
        {record({}), record({{"a", number("1")}}), R"({"a":1})"},
        {record({{"a", number("1")}, {"b", number("2")}}),
         record({{"c", number("3")}, {"a", number("4")}}), R"({"a":4,"b":2,"c":3})"},
        {record({{"db", record({{"host", string("x")}, {"port", number("1")}})}}),
         record({{"db", record({{"port", number("2")}, {"user", string("u")}})}}),
         R"({"db":{"host":"x","port":2,"user":"u"}})"},
        {record({{"db", record({{"host", string("x")}})}}), record({{"db", string("none")}}),
         R"({"db":"none"})"},
        {record({{"db", string("none")}}), record({{"db", record({{"host", string("x")}})}}),
         R"({"db":{"host":"x"}})"},
        {record({{"l", list({number("1"), number("2")})}}), record({{"l", list({number("3")})}}),
         R"({"l":[3]})"},
        {record({{"r", record({{"a", number("1")}})}}), record({{"r", null()}}), R"({"r":null})"},
        {record({{"x", record({{"y", record({{"z", number("1")}, {"w", number("2")}})}})}}),
         record({{"x", record({{"y", record({{"z", number("3")}})}, {"v", boolean(true)}})}}),
         R"({"x":{"y":{"z":3,"w":2},"v":true}})"},
    };
    for (const auto& c : cases) {
        const auto a = build(c.a);
        const auto b = build(c.b);
        const auto merged = Data::merged(*a, *b);
        EXPECT_EQ(json(merged->root()), c.json);
        // Merging puts together a new sequence of keys, so the lookup by key is checked against
        // the positions here too.
        for (size_t position = 0; position < merged->root().size(); ++position) {
            const std::string_view key = merged->root().keyAt(position);
            EXPECT_EQ(merged->root().find(key), merged->root().at(position)) << c.json;
        }
        // The expected text comes from a new build of the same recipe, so a merge that changed one
        // of its inputs would show as a difference.
        EXPECT_EQ(json(a->root()), json(c.a)) << "the layers stay as they were";
        EXPECT_EQ(json(b->root()), json(c.b));
    }

    // Three layers, as the command merges its files, one after the other.
    const auto base =
        build(record({{"site", record({{"title", string("A")}, {"lang", string("en")}})},
                      {"debug", boolean(false)}}));
    // Has no debug entry, so that one comes through from the base layer until the last layer
    // replaces it.
    const auto staging = build(record({{"site", record({{"title", string("B")}})}}));
    const auto local =
        build(record({{"debug", boolean(true)}, {"site", record({{"lang", string("de")}})}}));
    // The two files are merged first and the last is laid over the result. title is B from the
    // second layer and lang is de from the third, and site stays before debug although the third
    // layer names them the other way round.
    EXPECT_EQ(json(Data::merged(*Data::merged(*base, *staging), *local)->root()),
              R"({"site":{"title":"B","lang":"de"},"debug":true})");

    // Both roots must be records. One call breaks this in the first layer and the other in the
    // second, so each side is checked by itself.
    EXPECT_THROW(Data::merged(*build(list({})), *build(record({}))), vantor::Exception);
    EXPECT_THROW(Data::merged(*build(record({})), *build(string("x"))), vantor::Exception);
}

// Shared nodes stay shared through a merge, so that it takes the bytes of its layers.
TEST(DataMerge, KeepsSharedNodesShared) {
    Data::Builder builder;
    // The value of laugh is a list with one string, and last gives that list in the first round of
    // the loop.
    builder.beginRecord().key("laugh").beginList().string("ha").end();
    for (int level = 0; level < 50; ++level) {
        // Read before the next key is given, when the value of the previous entry is the last one
        // finished. Each entry then holds the one before it twice, so l49 stands for 2 to the 50th
        // strings.
        const Data::Builder::Built half = builder.last();
        builder.key("l" + std::to_string(level)).beginList().add(half).add(half).end();
    }
    builder.end();
    const auto laughs = builder.finish();
    // Replaces the entry that all the others were built from. Only the value under that key
    // changes, as the others share the list itself and do not refer to it by its key.
    const auto merged = Data::merged(*laughs, *build(record({{"laugh", string("no")}})));
    // The bound leaves room for the merged tree's own nodes, but not for writing out the shared
    // halves, whose number doubles with each level.
    EXPECT_LT(merged->bytesUsed(), 3 * laughs->bytesUsed());
    EXPECT_EQ(merged->root().find("laugh").text(), "no");
    // Both paths end in the same shared node, so the comparison still holds after the merge.
    EXPECT_EQ(merged->root().find("l49").at(0).at(1), merged->root().find("l49").at(1).at(1));
    std::string text;
    // l0 holds the list twice and l1 holds l0 twice, which gives four lists. They still read ha
    // although laugh itself is now no.
    Data::appendJson(text, merged->root().find("l1"));
    EXPECT_EQ(text, R"([[["ha"],["ha"]],[["ha"],["ha"]]])");
}

} // namespace
