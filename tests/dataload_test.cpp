// Loading data from JSON and YAML texts: what each source becomes, and where and why a text
// that cannot be loaded fails.
#include "../Vantor/Exception"
#include "../engine/Data"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace {

using kiv::Data;
using Format = std::shared_ptr<const Data> (*)(std::string_view, Data::Root);

// Loads texts through the JSON and YAML loaders of Data and checks either the resulting tree,
// written back as compact JSON, or the fault's message and byte offset. The helper load turns a
// thrown vantor::Exception into plain fields, so tables of cases can compare success and failure
// alike. Because the tree is seen through appendJson, the expected texts depend on the writer's
// escapes as well as on the loader. Later tests press on the limits: deep nesting, truncated
// input, a large string, small thread stacks and aliases that multiply.
std::string json(Data::Node node) {
    std::string text;
    Data::appendJson(text, node);
    return text;
}

// What loading text gives: its tree as JSON, or its fault and the offset of the fault's place
// (-1 without one).
struct Loaded {
    std::string json;
    std::string fault;
    long where = -1;
};

// The loader is passed as a function pointer, so one helper serves both formats. The offset is a
// pointer difference from text.data(), which requires the exception's place to point into this
// same text and not into a copy of it.
Loaded load(Format format, std::string_view text, Data::Root root = Data::Root::any) {
    Loaded loaded;
    try {
        // The shared pointer that the loader returns is a temporary that lives until the end of
        // this statement, so the tree still exists while json writes it.
        loaded.json = json(format(text, root)->root());
    } catch (const vantor::Exception& e) {
        loaded.fault = e.text;
        loaded.where = e.where == nullptr ? -1 : e.where - text.data();
    }
    return loaded;
}

// Writes open depth times, then inside, then close depth times: a depth of 2 with "[", "1" and "]"
// gives [[1]]. An empty close leaves the text unclosed, which lets a test check that the nesting
// fault comes before the missing end is noticed.
std::string nested(int depth, std::string_view open, std::string_view inside,
                   std::string_view close) {
    std::string text;
    for (int level = 0; level < depth; ++level)
        text += open;
    text += inside;
    for (int level = 0; level < depth; ++level)
        text += close;
    return text;
}

// Numbers keep their spelling, so 1.50 stays 1.50 and 1e-400 is kept though a double cannot hold
// it. Strings are decoded and written anew: \/ comes back as a plain slash, while <, & and > come
// back as escapes. A repeated key takes the last value but keeps its first place, so a, b, a gives
// a:3 before b:2.
TEST(DataFromJson, KeepsEveryValueAsTheTextGaveIt) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})",
         R"({"a":1,"b":[true,false,null],"c":{"d":"x"}})"},
        {" \t\r\n[ 1 , 2 ]\n ", "[1,2]"},
        {"[1.50, -0, 0.0, 1e5, 1E+05, -2.5e-3, 18446744073709551615, -9223372036854775808]",
         "[1.50,-0,0.0,1e5,1E+05,-2.5e-3,18446744073709551615,-9223372036854775808]"},
        {"[1e308, 1e-400, 123456789012345678901234567890.5]",
         "[1e308,1e-400,123456789012345678901234567890.5]"},
        {R"("caf\u00e9 \ud83d\ude00 \u2028 \/ \b")",
         "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \\u2028 / \\b\""},
        {R"({"k\"1":2,"s":"x\\","t":"\"3\"","u":4})", R"({"k\"1":2,"s":"x\\","t":"\"3\"","u":4})"},
        {R"(["\\\"", 5, "\"\"\"", 6, "\\\\", 7])", R"(["\\\"",5,"\"\"\"",6,"\\\\",7])"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {"\xEF\xBB\xBF{\"bom\":true}", R"({"bom":true})"},
        {R"("<&>")", R"("\u003c\u0026\u003e")"},
        {"0", "0"},
        {R"("")", R"("")"},
        {"[]", "[]"},
        {"{}", "{}"},
        {"[[],{},[{}]]", "[[],{},[{}]]"},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(Data::fromJson, c.text);
        EXPECT_EQ(loaded.fault, "") << c.text;
        EXPECT_EQ(loaded.json, c.json) << c.text;
    }
    // The written JSON cannot show how the tree stores a value, so kinds and texts are read from
    // the nodes here.
    const auto data = Data::fromJson(R"({"price": 1.50, "name": "Ada"})");
    EXPECT_EQ(data->root().find("price").kind(), Data::Kind::number);
    EXPECT_EQ(data->root().find("price").text(), "1.50");
    EXPECT_EQ(data->root().find("name").kind(), Data::Kind::string);
}

// Offsets count bytes from 0 and columns count from 1, with the three bytes of a byte order mark
// included: the fault in the last case is at offset 6, column 7. A bad number is reported at its
// first character, a bad escape at its backslash and an unclosed string at its opening quote. The
// integers out of range are one past the largest unsigned and one below the smallest signed 64-bit
// value, whose neighbours the test above accepts.
TEST(DataFromJson, FaultsNameTheirPlace) {
    const struct {
        std::string text;
        std::string fault;
        long where;
    } cases[] = {
        {"", "Data error at line 1, column 1: Expected a value.", 0},
        {"  \n ", "Data error at line 2, column 2: Expected a value.", 4},
        {"[1,]", "Data error at line 1, column 4: Expected a value.", 3},
        {"[1 2]", "Data error at line 1, column 4: Expected ',' or ']' after a value in a list.",
         3},
        {"[1,\n 2", "Data error at line 2, column 3: Expected ',' or ']' after a value in a list.",
         6},
        {R"({"a":1 "b":2})",
         "Data error at line 1, column 8: Expected ',' or '}' after a value in a record.", 7},
        {R"({"a" 1})", "Data error at line 1, column 6: Expected ':' after a key.", 5},
        {R"({a:1})", "Data error at line 1, column 2: Expected a key in double quotes.", 1},
        {R"({"a":1,})", "Data error at line 1, column 8: Expected a key in double quotes.", 7},
        {R"({"a":})", "Data error at line 1, column 6: Expected a value.", 5},
        {"{} {}",
         "Data error at line 1, column 4: Expected the end of the data after its root value.", 3},
        {"tru", "Data error at line 1, column 1: Expected a value.", 0},
        {"[nul]", "Data error at line 1, column 2: Expected a value.", 1},
        {"[truex]", "Data error at line 1, column 6: Expected ',' or ']' after a value in a list.",
         5},
        {"'a'", "Data error at line 1, column 1: Expected a value.", 0},
        {"[\"abc", "Data error at line 1, column 2: A string is not closed.", 1},
        {"[\"a\tb\"]",
         "Data error at line 1, column 4: A control character in a string must be written as an "
         "escape.",
         3},
        {R"(["a\x"])", "Data error at line 1, column 4: Invalid escape in a string.", 3},
        {R"(["\u12G4"])", "Data error at line 1, column 3: Invalid escape in a string.", 2},
        {R"(["\ud800"])",
         "Data error at line 1, column 3: A \\u escape of a surrogate must come in a pair.", 2},
        {R"(["\ud800\u0041"])",
         "Data error at line 1, column 3: A \\u escape of a surrogate must come in a pair.", 2},
        {R"(["\udc00"])",
         "Data error at line 1, column 3: A \\u escape of a surrogate must come in a pair.", 2},
        {"[01]", "Data error at line 1, column 2: Invalid number.", 1},
        {"[1.]", "Data error at line 1, column 2: Invalid number.", 1},
        {"[-]", "Data error at line 1, column 2: Invalid number.", 1},
        {"[+1]", "Data error at line 1, column 2: Expected a value.", 1},
        {"[1e5e5]", "Data error at line 1, column 2: Invalid number.", 1},
        {"[18446744073709551616]", "Data error at line 1, column 2: Number is out of range.", 1},
        {"[-9223372036854775809]", "Data error at line 1, column 2: Number is out of range.", 1},
        {"[1e309]", "Data error at line 1, column 2: Number is out of range.", 1},
        {"[-0.00001e400]", "Data error at line 1, column 2: Number is out of range.", 1},
        {"[\"\xC3\"]", "Data error at line 1, column 3: Invalid UTF-8.", 2},
        {"[\"ok\",\"\xC0\xAF\"]", "Data error at line 1, column 8: Invalid UTF-8.", 7},
        {"[\"\xED\xA0\x80\"]", "Data error at line 1, column 3: Invalid UTF-8.", 2},
        {"[\"\xF4\x90\x80\x80\"]", "Data error at line 1, column 3: Invalid UTF-8.", 2},
        {"[\"\xFF\"]", "Data error at line 1, column 3: Invalid UTF-8.", 2},
        {"[1,\xFF]", "Data error at line 1, column 4: Expected a value.", 3},
        {"\xEF\xBB\xBF[1,]", "Data error at line 1, column 7: Expected a value.", 6},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(Data::fromJson, c.text);
        EXPECT_EQ(loaded.fault, c.fault) << c.text;
        EXPECT_EQ(loaded.where, c.where) << c.text;
    }
}

// The limit is on open lists and records together, and the fault is placed at the bracket that
// would open one level too many. With {"a": each level takes 5 bytes, so that bracket is at 5 *
// limit. In the mixed case each of the 100 outer levels takes 7 bytes, and the brackets inside its
// string do not count; 156 more levels reach 256, which puts the fault at 856.
TEST(DataFromJson, NestingStopsAtTheFirstByteTooDeep) {
    const int limit = kiv::maxDataNesting;
    EXPECT_EQ(load(Data::fromJson, nested(limit, "[", "1", "]")).fault, "");
    EXPECT_EQ(load(Data::fromJson, nested(limit, R"({"a":)", "1", "}")).fault, "");
    const struct {
        std::string text;
        long where;
    } cases[] = {
        {nested(limit + 1, "[", "", "]"), limit},
        {nested(10000, "[", "", "]"), limit},
        {nested(10000, "[", "", ""), limit},
        {nested(10000, R"({"a":)", "", "}"), 5 * limit},
        {nested(100, "[\"[[[\",", nested(200, "[", "", "]"), "]"), 7 * 100 + 156},
        {nested(limit, "[", "{}", "]"), limit},
        {nested(limit, "[", "[1]", "]"), limit},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(Data::fromJson, c.text);
        EXPECT_EQ(loaded.fault, "Data error at line 1, column " + std::to_string(c.where + 1) +
                                    ": Data is nested too deeply.");
        EXPECT_EQ(loaded.where, c.where);
    }
}

// Every prefix of a document that is not a document itself fails at a place within it.
TEST(DataFromJson, TruncatedTextsFailInsideThem) {
    const std::string text =
        R"({"name": "caf\u00e9 \"x\"", "list": [1.5e3, true, null, {"k": [false]}], "n": -0})";
    // The root is a record closed by the text's last byte, so no shorter prefix is complete. The
    // empty prefix is included, and the whole text is loaded after the loop to show that it is
    // valid.
    for (size_t length = 0; length < text.size(); ++length) {
        const std::string prefix = text.substr(0, length);
        const Loaded loaded = load(Data::fromJson, prefix);
        ASSERT_NE(loaded.fault, "") << prefix;
        EXPECT_TRUE(loaded.fault.starts_with("Data error at line 1, column ")) << loaded.fault;
        EXPECT_GE(loaded.where, 0) << prefix;
        // The place may equal the length, one past the last byte, since a missing value or comma
        // is reported where the text ends.
        EXPECT_LE(loaded.where, static_cast<long>(length)) << prefix;
    }
    EXPECT_EQ(load(Data::fromJson, text).fault, "");
}

// The string is 20 MiB long with one quote near its start, so an escape must be decoded early and
// the long rest still kept. The 42 after it shows that reading goes on at the right byte.
TEST(DataFromJson, LoadsALargeStringWhole) {
    std::string big(20 << 20, 'x');
    big[12345] = '"';
    std::string escaped;
    for (const char c : big)
        escaped += c == '"' ? "\\\"" : std::string(1, c);
    // The source text is a temporary that ends with this statement, so the reads below work only
    // if the tree does not point into it.
    const auto data = Data::fromJson("[\"" + escaped + "\", 42]");
    EXPECT_EQ(data->root().at(0).text(), big);
    EXPECT_EQ(data->root().at(1).text(), "42");
}

TEST(DataLoaders, RootMustBeARecordWhenAskedFor) {
    const struct {
        Format format;
        std::string text;
        std::string fault;
        long where;
    } cases[] = {
        {Data::fromJson, "  \n [1]", "Data error at line 2, column 2: Data root must be a record.",
         4},
        {Data::fromJson, "\"text\"", "Data error at line 1, column 1: Data root must be a record.",
         0},
        {Data::fromJson, "{}", "", -1},
        {Data::fromYaml, "# list\n- 1\n",
         "Data error at line 2, column 1: Data root must be a record.", 7},
        {Data::fromYaml, "text", "Data error at line 1, column 1: Data root must be a record.", 0},
        {Data::fromYaml, "", "Data error at line 1, column 1: Data root must be a record.", 0},
        {Data::fromYaml, "a: 1", "", -1},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(c.format, c.text, Data::Root::record);
        EXPECT_EQ(loaded.fault, c.fault) << c.text;
        EXPECT_EQ(loaded.where, c.where) << c.text;
        // The same text must load when any root is allowed, which shows that the demand for a
        // record alone made it fail. An empty YAML text, for example, is null with any root but a
        // fault at offset 0 here.
        EXPECT_EQ(load(c.format, c.text).fault, "") << c.text << ": any root otherwise";
    }
}

// A plain scalar becomes a number only in a spelling that JSON also has, so 0x1F, +1 and .5 stay
// texts. Numbers out of range, such as 1e400, become texts too, where the JSON loader raises a
// fault. Quoted or tagged scalars are texts, even !!int 3. Keys keep their spelling, so ~ as a key
// is "~" and not null, and a second document after --- is not read.
TEST(DataFromYaml, ReadsScalarsAsTheirKindsAndTexts) {
    const struct {
        std::string text;
        std::string json;
    } cases[] = {
        {"a: 1\nb: [x, 'y', \"z\"]\nc:\n  d: true\n",
         R"({"a":1,"b":["x","y","z"],"c":{"d":true}})"},
        {"[true, True, TRUE, false, False, FALSE, yes, tRUE]",
         R"([true,true,true,false,false,false,"yes","tRUE"])"},
        {"[null, Null, NULL, ~, , nULL]", R"([null,null,null,null,null,"nULL"])"},
        {"a:\nb: ", R"({"a":null,"b":null})"},
        {"[1, -2.50, 1e5, 0x1F, 007, +1, .5, 1_000, .inf, 1., 1e400, 18446744073709551616]",
         R"([1,-2.50,1e5,"0x1F","007","+1",".5","1_000",".inf","1.","1e400",)"
         R"("18446744073709551616"])"},
        {"['1', \"true\", !!str 2, !!int 3, 'null']", R"(["1","true","2","3","null"])"},
        {"s: |\n  line 1\n  line 2\nf: >\n  folded\n  text\n",
         R"({"s":"line 1\nline 2\n","f":"folded text\n"})"},
        {"~: a\nnull: b\ntrue: c\n1: d\n", R"({"~":"a","null":"b","true":"c","1":"d"})"},
        {"a: 1\nb: 2\na: 3\n", R"({"a":3,"b":2})"},
        {"\xEF\xBB\xBFk: v", R"({"k":"v"})"},
        {"first: 1\n---\nsecond: 2\n", R"({"first":1})"},
        {"", "null"},
        {"# only a comment\n", "null"},
        {"k: caf\xC3\xA9 \xFF", "{\"k\":\"caf\xC3\xA9 \xFF\"}"},
        {"base: &b {x: 1, y: 2}\nother: *b\nkey: &k name\n*k : value\n",
         R"({"base":{"x":1,"y":2},"other":{"x":1,"y":2},"key":"name","name":"value"})"},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(Data::fromYaml, c.text);
        EXPECT_EQ(loaded.fault, "") << c.text;
        EXPECT_EQ(loaded.json, c.json) << c.text;
    }
}

// Faults found by the YAML parser and those about aliases and keys share one form of message and
// place. An alias used as a key is reported at the alias: in the sixth case, *l starts at offset
// 10, after nine bytes and a line break, and not at the list it stands for.
TEST(DataFromYaml, FaultsNameTheirPlace) {
    const struct {
        std::string text;
        std::string fault;
        long where;
    } cases[] = {
        {"a: [1, b", "Data error at line 1, column 9: End of sequence flow not found.", 8},
        {"a: 1\n b: 2", "Data error at line 2, column 3: Illegal map value.", 7},
        {"a: *nowhere", "Data error at line 1, column 4: The referenced anchor is not defined.", 3},
        {"a: &x [1, *x]",
         "Data error at line 1, column 11: An alias must not stand inside the node of its "
         "anchor.",
         10},
        {"? [1]\n: 2", "Data error at line 1, column 3: A key must be a text.", 2},
        {"l: &l [1]\n*l : 2", "Data error at line 2, column 1: A key must be a text.", 10},
        {"a: \"open", "Data error at line 1, column 9: Illegal EOF in scalar.", 8},
        {"\xEF\xBB\xBF"
         "a: [1, b",
         "Data error at line 1, column 12: End of sequence flow not found.", 11},
    };
    for (const auto& c : cases) {
        const Loaded loaded = load(Data::fromYaml, c.text);
        EXPECT_EQ(loaded.fault, c.fault) << c.text;
        EXPECT_EQ(loaded.where, c.where) << c.text;
    }
}

// What loading text as YAML gives on a thread of a stack of stackBytes.
Loaded loadYamlOnThread(const std::string& text, size_t stackBytes) {
    // Carries the text in and the result out through the single pointer that a thread function
    // takes. It lives in this function's frame, so the thread must be joined before the function
    // returns.
    struct Work {
        const std::string* text;
        Loaded loaded;
    } work{&text, {}};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create needs.
    // load catches vantor::Exception inside the thread, where it must be caught, since an
    // exception that leaves a thread function ends the process.
    const auto run = [](void* argument) -> void* {
        auto* w = static_cast<Work*>(argument);
        w->loaded = load(Data::fromYaml, *w->text);
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return work.loaded;
}

// The nesting limit stops a deep text before the parser's recursion goes deeper, for flow and
// block nesting and for aliases that nest their anchors, on a thread of a modest stack; on a
// smaller one, the stack's reserve stops it sooner, with the same fault.
TEST(DataFromYaml, NestingStopsAtTheLimitBeforeTheStackEnds) {
    const int limit = kiv::maxDataNesting;
    // Each line is a dash indented two spaces more than the line before, so line n + 1 starts at
    // offset n * (n + 1). The 257th dash is thus at 256 * 257 + 512 = 66304, in column 513.
    std::string block;
    for (int level = 0; level < 1000; ++level)
        block += std::string(static_cast<size_t>(level) * 2, ' ') + "-\n";
    // The root record, 55 lists and the alias's 200 nest to the limit.
    const std::string anchor = "a: &a " + nested(200, "[", "", "]") + "\nb: ";
    // In the last case the root record, 56 lists and the alias's 200 make 257 levels. The fault is
    // placed at the alias and not within its anchor: 410 bytes of anchor text and 56 brackets give
    // offset 466.
    const struct {
        std::string text;
        std::string fault;
        long where;
    } cases[] = {
        {nested(limit, "[", "", "]"), "", -1},
        {nested(limit + 1, "[", "", "]"),
         "Data error at line 1, column 257: Data is nested too deeply.", limit},
        {nested(10000, "[", "", "]"),
         "Data error at line 1, column 257: Data is nested too deeply.", limit},
        {nested(10000, "{a: ", "", "}"),
         "Data error at line 1, column 1025: Data is nested too deeply.", 4 * limit},
        {block, "Data error at line 257, column 513: Data is nested too deeply.", 66304},
        {anchor + nested(55, "[", "*a", "]"), "", -1},
        {anchor + nested(56, "[", "*a", "]"),
         "Data error at line 2, column 60: Data is nested too deeply.", 466},
    };
    for (const auto& c : cases) {
        const Loaded loaded = loadYamlOnThread(c.text, 512 * 1024);
        EXPECT_EQ(loaded.fault, c.fault) << c.text.substr(0, 80);
        EXPECT_EQ(loaded.where, c.where) << c.text.substr(0, 80);
    }
    // Only the message's ending is checked here, because the level at which a 64 KiB stack runs
    // short depends on the size of the parser's frames.
    for (const std::string& deep : {block, nested(10000, "[", "", "]")}) {
        const Loaded loaded = loadYamlOnThread(deep, 64 * 1024);
        EXPECT_TRUE(loaded.fault.ends_with(": Data is nested too deeply.")) << loaded.fault;
    }
}

// Aliases share their anchor's nodes: ten levels of ten aliases each stand for 10^10 texts,
// and load in the bytes of their lines.
TEST(DataFromYaml, ExponentialAliasesStayTheirSize) {
    // l0 holds ten texts, and each later line lists the line before it ten times, so l1 stands for
    // 100 texts and l9 for 10^10. An anchor must come before its aliases, hence the order from l0
    // up.
    std::string text = "l0: &l0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    for (int level = 1; level < 10; ++level) {
        const std::string previous = "*l" + std::to_string(level - 1);
        text += "l" + std::to_string(level) + ": &l" + std::to_string(level) + " [";
        for (int copy = 0; copy < 10; ++copy)
            text += (copy > 0 ? ", " : "") + previous;
        text += "]\n";
    }
    const auto data = Data::fromYaml(text);
    // A tree that copied its aliases could not stay under 8 KiB, so this bound shows that they are
    // shared.
    EXPECT_LT(data->bytesUsed(), 8 * 1024u);
    Data::Node node = data->root().find("l9");
    // Nine steps through the last alias of each list lead from l9 down to l0, whose items are the
    // texts. The size is asserted first so that at(9) is not called on a shorter list.
    for (int level = 9; level > 0; --level) {
        ASSERT_EQ(node.size(), 10u);
        node = node.at(9);
    }
    EXPECT_EQ(node.at(3).text(), "lol");
    std::string written;
    // Written out, the shared nodes would take tens of gigabytes, so the writer gets a limit of 1
    // MiB and returns false when it stops there. The text may pass the limit by a few bytes, fewer
    // than 64.
    EXPECT_FALSE(Data::appendJson(written, data->root(), 1 << 20));
    EXPECT_LT(written.size(), (1u << 20) + 64);
}

} // namespace
