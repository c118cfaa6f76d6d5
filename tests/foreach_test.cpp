// The foreach tag: the items of a text, the metadata of each pass, the checks and the limits.
#include "../Vantor/Exception"
#include "../engine/Document"
#include "../engine/Render"
#include "render.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using vantor::ZString;

namespace {

using Globals = std::vector<std::pair<std::string, std::string>>;
using Setup = std::function<void(kiv::Global&)>;

// What one rendering produced: either output with an empty error, or the text of the fault with an
// empty output. Tests compare whole values of this type, so a difference in any of the three
// fields shows up.
struct Outcome {
    std::string output;
    std::string error;
    // The value -1 stands both for a rendering without a fault and for a fault that carries no
    // position.
    long where = -1; // the fault's offset into the document

    // The defaulted comparison takes in where as well, so two renderings that fail with the same
    // text at different places count as different.
    bool operator==(const Outcome&) const = default;
};

// A fresh store holding globals, set up further by setup.
void prepare(kiv::Global& global, const Globals& globals, const Setup& setup) {
    // Done before the globals are stored, while setup runs after them, so a setup can still
    // replace any of these settings or values.
    global.diagnostics = nullptr;
    for (const auto& [name, value] : globals)
        global.value(ZString(name.data(), name.size())) = value;
    // The default Setup is an empty std::function, and calling one of those throws
    // std::bad_function_call, hence the test before the call.
    if (setup)
        setup(global);
}

// Runs render and turns a vantor::Exception into plain data. The fault's position is a pointer, so
// document must be the very string whose bytes were rendered: subtracting the start of an equal
// copy would give a meaningless number. Exceptions of other types pass through and fail the test.
template <typename Render> Outcome outcomeOf(const std::string& document, Render&& render) {
    try {
        // Only two of the three members are given, so where keeps its default of -1.
        return {render().str(), ""};
    } catch (const vantor::Exception& e) {
        // A null position must not enter the subtraction, so it is mapped to -1. For a tag that
        // follows "ab<kiv>c" the pointer lies 8 bytes past the start and where becomes 8.
        return {"", e.text, e.where ? e.where - document.data() : -1};
    }
}

// Renders document from its text and from a prepared Document, each with its own store, and
// checks that both give the same output or the same fault.
Outcome renderBothWays(const std::string& document, const Globals& globals = {},
                       const Setup& setup = {}) {
    // Templates can write globals, so the two renderings must not share a store: with one store,
    // the second would start from what the first had left behind and could differ for that reason
    // alone.
    kiv::Global live;
    prepare(live, globals, setup);
    const Outcome fromText = outcomeOf(
        document, [&] { return kiv::render(ZString(document.data(), document.size()), live); });
    kiv::Global prepared;
    prepare(prepared, globals, setup);
    // The Document is built outside outcomeOf, so an exception thrown by its construction would
    // leave this function instead of becoming an Outcome. The expected faults have to arise while
    // the Document is rendered.
    const kiv::Document read(ZString(document.data(), document.size()));
    const Outcome fromDocument = outcomeOf(document, [&] { return kiv::render(read, prepared); });
    // A mismatch is recorded without stopping, and the result from the text is what the caller
    // goes on to check.
    EXPECT_EQ(fromText, fromDocument) << document;
    return fromText;
}

// For documents that must render without a fault. After a fault the recorded failure shows its
// text, and the empty output that comes back usually fails the caller's own comparison too.
std::string output(const std::string& document, const Globals& globals = {}) {
    const Outcome outcome = renderBothWays(document, globals);
    EXPECT_EQ(outcome.error, "") << document;
    return outcome.output;
}

// Gives the fault's text, or an empty string when the rendering succeeds, so comparing the result
// with "" asserts that there was no fault. It takes no globals; a test that needs some calls
// renderBothWays itself.
std::string error(const std::string& document, const Setup& setup = {}) {
    return renderBothWays(document, {}, setup).error;
}

// A document and the exact text expected from it.
struct Case {
    std::string document;
    std::string output;
};

// Separators divide the text, so n of them make n + 1 items: "a,b," has two commas and gives three
// passes, "," gives two empty ones. Only an empty text gives no pass at all. Matches are taken
// from the left without overlap: in "aaa" the separator "aa" matches at 0 and leaves "a". A
// partial match must not hide a later one: in "aab" the separator "ab" is found at 1. Blanks
// around items are kept.
TEST(Foreach, OnePassPerItem) {
    for (const Case& c : {
             Case{R"(<foreach name="x" items="a,b,c">[#[x]]</foreach>)", "[a][b][c]"},
             Case{R"(<foreach name="x" items="a,,b">[#[x]]</foreach>)", "[a][][b]"},
             Case{R"(<foreach name="x" items="a,b,">[#[x]]</foreach>)", "[a][b][]"},
             Case{R"(<foreach name="x" items=",">[#[x]]</foreach>)", "[][]"},
             Case{R"(<foreach name="x" items="">[#[x]]</foreach>)", ""},
             Case{R"(<foreach name="x" items="one">[#[x]]</foreach>)", "[one]"},
             Case{R"(<foreach name="x" items=" a , b ">[#[x]]</foreach>)", "[ a ][ b ]"},
             Case{R"(<foreach name="x" items="aaa" separator="aa">[#[x]]</foreach>)", "[][a]"},
             Case{R"(<foreach name="x" items="aab" separator="ab">[#[x]]</foreach>)", "[a][]"},
             Case{R"(<foreach name="x" items="a::b::::c" separator="::">[#[x]]</foreach>)",
                  "[a][b][][c]"},
             Case{R"(<foreach name="x" items="a,b;c" separator=";">[#[x]]</foreach>)", "[a,b][c]"},
             Case{R"(<foreach name="x" items="a → b" separator=" → ">[#[x]]</foreach>)", "[a][b]"},
             Case{R"(<foreach name="x" items="a" separator="abc">[#[x]]</foreach>)", "[a]"},
             Case{R"(<foreach name="x" items="a, b" separator=", " join="|">#[x]</foreach>)",
                  "a|b"},
         })
        EXPECT_EQ(output(c.document), c.output) << c.document;
}

// With lines on, a line feed ends an item instead of dividing two, so "x\ny\n" makes two passes
// where "x,y," would make three. One carriage return directly before the line feed belongs to the
// line end and is dropped; a further one, or one at the end of the text without a line feed, stays
// in the item.
TEST(Foreach, Lines) {
    for (const Case& c : {
             Case{"x\ny\nz", "[x][y][z]"},
             Case{"x\ny\n", "[x][y]"},
             Case{"x\r\ny\r\n", "[x][y]"},
             Case{"x\n\n", "[x][]"},
             Case{"\n", "[]"},
             Case{"\n\nx", "[][][x]"},
             Case{"", ""},
             Case{"x\r", "[x\r]"},
             Case{"x\r\r\ny", "[x\r][y]"},
             Case{"a,b\nc", "[a,b][c]"},
         }) {
        // The separator has no say when lines is "true": a comma in the text stays in its item,
        // and even the empty separator, which is a fault otherwise, is accepted.
        for (const std::string separator : {"", " separator=\",\"", " separator=\"\""}) {
            const std::string document = R"(<foreach name="x" items="$[text]" lines="true")" +
                                         separator + ">[#[x]]</foreach>";
            EXPECT_EQ(output(document, {{"text", c.document}}), c.output) << c.document;
        }
    }
    // Only "true" turns lines on.
    EXPECT_EQ(output(R"(<foreach name="x" items="$[text]" lines="yes">[#[x]]</foreach>)",
                     {{"text", "a\nb,c"}}),
              "[a\nb][c]");
}

// Trimming happens after the text is split, on each item by itself: blanks, tabs, carriage returns
// and line feeds go from both ends, while those inside stay, as in "c d". An item that consists of
// blanks becomes empty but still gets its pass, which is why both longer cases end in "[]".
TEST(Foreach, Trim) {
    struct TrimCase {
        std::string attributes;
        std::string text;
        std::string output;
    };
    // In the last case the lines are cut first, giving "  a ", "\tb\t" and " ", and trimming then
    // leaves "a", "b" and an empty item.
    for (const TrimCase& c : {
             TrimCase{R"(trim="true")", " a ,\tb\t, c d ,  ", "[a][b][c d][]"},
             TrimCase{R"(trim="true")", "\r\n a\n,b", "[a][b]"},
             TrimCase{R"(trim="false")", " a , b ", "[ a ][ b ]"},
             TrimCase{R"(lines="true" trim="true")", "  a \r\n\tb\t\n \r\n", "[a][b][]"},
         }) {
        const std::string document =
            R"(<foreach name="x" items="$[text]" )" + c.attributes + ">[#[x]]</foreach>";
        EXPECT_EQ(output(document, {{"text", c.text}}), c.output) << c.attributes << c.text;
    }
}

// For n passes the join is written n - 1 times, whether or not the passes write anything: three
// passes with an empty body give "--". The join's references are resolved, but elements in it are
// plain text. Its "#[x]" comes out empty because the join does not see the item of a pass.
TEST(Foreach, JoinStandsBetweenPassesOnly) {
    for (const Case& c : {
             Case{R"(<foreach name="x" items="a,b,c" join=", ">#[x]</foreach>)", "a, b, c"},
             Case{R"(<foreach name="x" items="a" join=", ">#[x]</foreach>)", "a"},
             Case{R"(<foreach name="x" items="" join=", ">#[x]</foreach>)", ""},
             Case{R"(<foreach name="x" items="a,b,c" join="-"></foreach>)", "--"},
             Case{R"(<foreach name="x" items="a,b" join="$[glue]">#[x]</foreach>)", "a+b"},
             Case{R"(<foreach name="x" items="a,b" join="#[x]<kiv>k</kiv>">#[x]</foreach>)",
                  "a<kiv>k</kiv>b"},
         })
        EXPECT_EQ(output(c.document, {{"glue", "+"}}), c.output) << c.document;
}

// The join is written into content: under the escaping in force for the loop's container the
// values that its references bring in are escaped like any value written there, while its own
// text stays as written.
TEST(Foreach, JoinEscapesWhatItsReferencesBringInAsContentIs) {
    // runMode is the escaping set on the store. It applies where neither the loop nor an element
    // around it has an escape attribute of its own.
    struct JoinCase {
        std::string document;
        kiv::Escape runMode;
        std::string output;
    };
    // Between them the two values hold all five characters that the html escaping replaces in
    // these cases: < > & and both quotes.
    const Globals globals{{"sep", "<script>"}, {"mark", "\"&'>"}};
    // The items "a" and "b" hold nothing to escape, so any escaping seen in the output comes from
    // the join.
    const auto loop = [](const std::string& attributes) {
        return R"(<foreach name="x" items="a,b" )" + attributes + ">#[x]</foreach>";
    };
    constexpr kiv::Escape none = kiv::Escape::none;
    constexpr kiv::Escape html = kiv::Escape::html;
    // The cases set the sources of the mode against each other: the loop's own escape attribute
    // wins over the run's mode, and so does one on the enclosing kiv when the loop has none. In
    // "<$[sep]>" the outer brackets are the join's own and stay, while the value between them
    // becomes "&lt;script&gt;". The "#[x]" in the third case reads the x of the kiv around the
    // loop, not the loop's item.
    for (const JoinCase& c : {
             JoinCase{loop(R"(join="<br>" escape="html")"), none, "a<br>b"},
             JoinCase{loop(R"(join="$[sep]" escape="html")"), none, "a&lt;script&gt;b"},
             JoinCase{"<kiv x=\"<y>\">" + loop(R"(join="<li>$[mark]#[x]</li>" escape="html")") +
                          "</kiv>",
                      none, "a<li>&quot;&amp;&#39;&gt;&lt;y&gt;</li>b"},
             JoinCase{loop(R"(join="$[sep]$[mark]" escape="html")"), none,
                      "a&lt;script&gt;&quot;&amp;&#39;&gt;b"},
             JoinCase{loop(R"(join="$[sep]" escape="none")"), html, "a<script>b"},
             JoinCase{loop(R"(join="$[sep]")"), none, "a<script>b"},
             JoinCase{loop(R"(join="$[sep]")"), html, "a&lt;script&gt;b"},
             JoinCase{"<kiv escape=\"html\">" + loop(R"(join="<$[sep]>")") + "</kiv>", none,
                      "a<&lt;script&gt;>b"},
             JoinCase{"<kiv escape=\"none\">" + loop(R"(join="$[sep]")") + "</kiv>", html,
                      "a<script>b"},
             JoinCase{loop(R"(join="$[sep]" trim="true" escape="html")"), none, "a&lt;script&gt;b"},
         }) {
        // The lambda holds c by reference, which is sound because renderBothWays calls it before
        // it returns.
        const Outcome outcome = renderBothWays(
            c.document, globals, [&](kiv::Global& global) { global.escape = c.runMode; });
        // The expected Outcome leaves where at -1, so this also demands that no fault was located.
        // The outer parentheses keep the macro from splitting its arguments at the comma inside
        // the braces.
        EXPECT_EQ(outcome, (Outcome{c.output, ""})) << c.document;
    }
}

// The index counts from 1, and count is the full number of passes, known from the first pass on.
// Both first and last hold "true" or "false", so an if can take them directly as its expression,
// and a single item has both true. The metadata hides attributes of the same name on the loop:
// index="9" and count="9" never show. Other attributes, such as name and items, can be read as
// locals in the body.
TEST(Foreach, Metadata) {
    for (const Case& c : {
             Case{R"(<foreach name="x" items="a,b,c">#[index]/#[count]#[x] )"
                  R"(#[first] #[last];</foreach>)",
                  "1/3a true false;2/3b false false;3/3c false true;"},
             Case{R"(<foreach name="x" items="a">#[first]#[last]</foreach>)", "truetrue"},
             Case{R"(<foreach name="line" items="$[text]" lines="true">)"
                  R"(<if expr="#[first]">first: </if>#[index]/#[count] #[line])"
                  "\n</foreach>",
                  "first: 1/2 p\n2/2 q\n"},
             Case{R"(<foreach name="x" items="a,b,c,d"><if expr="#[index] % 2 == 0">)"
                  R"(#[x]<else>-</if></foreach>)",
                  "-b-d"},
             Case{R"(<foreach name="x" items="a,b"><if expr="#[last]">#[x]!<else>#[x],</if>)"
                  R"(</foreach>)",
                  "a,b!"},
             Case{R"(<foreach name="x" items="a,b,c" index="9" count="9">#[index]#[count] )"
                  R"(</foreach>)",
                  "13 23 33 "},
             // An inner loop hides the outer one's metadata but not its item.
             Case{R"(<foreach name="x" items="a,b"><foreach name="y" items="1,2,3">)"
                  R"(#[x]#[y]#[index] </foreach>#[index]#[count];</foreach>)",
                  "a11 a22 a33 12;b11 b22 b33 22;"},
             Case{R"(<foreach name="x" items="a,b"><kiv>#[x]#[index]</kiv></foreach>)", "a1b2"},
             Case{R"(<foreach name="x" items="a,b">#[name]#[items]</foreach>)", "xa,bxa,b"},
         })
        EXPECT_EQ(output(c.document, {{"text", "p\nq\n"}}), c.output) << c.document;
}

// Every pass stores the metadata that its body can read, from a reference in the body's own
// text as from an element in it, and however many passes there are.
TEST(Foreach, MetadataReadOnEveryPass) {
    // Five passes make a value that is stored only once or left over from an earlier pass visible.
    // A reference with a suffix, such as "#[count:raw]" or "#[last:html]", has to count as a read
    // just like the bare name. The later cases take the items through each way of splitting and
    // trimming.
    for (const Case& c : {
             Case{R"(<foreach name="x" items="a,b,c,d,e">#[index]</foreach>)", "12345"},
             Case{R"(<foreach name="x" items="a,b,c,d,e">#[count:raw]</foreach>)", "55555"},
             Case{R"(<foreach name="x" items="a,b,c,d,e">#[first] </foreach>)",
                  "true false false false false "},
             Case{R"(<foreach name="x" items="a,b,c,d,e">#[last:html] </foreach>)",
                  "false false false false true "},
             Case{R"(<foreach name="x" items="a,b,c,d,e" join=",">#[x]#[index]</foreach>)",
                  "a1,b2,c3,d4,e5"},
             Case{R"(<foreach name="x" items="a,b,c,d,e"><kiv>#[index]</kiv></foreach>)", "12345"},
             // Without a reference to them the items alone come through.
             Case{R"(<foreach name="x" items="a,b,c,d,e">[#[x]]</foreach>)", "[a][b][c][d][e]"},
             Case{R"(<foreach name="x" items="a;b;;dd;e" separator=";">#[x].</foreach>)",
                  "a.b..dd.e."},
             Case{R"(<foreach name="x" items="a::b::c::d" separator="::">#[x]</foreach>)", "abcd"},
             Case{R"(<foreach name="x" items=" a, b ,c ,d" trim="true">#[x]</foreach>)", "abcd"},
         })
        EXPECT_EQ(output(c.document), c.output) << c.document;
    // Line ends of both kinds are mixed in one text. The final "e\r" has no line feed after it and
    // keeps its carriage return.
    EXPECT_EQ(output(R"(<foreach name="x" items="$[text]" lines="true">[#[x]]</foreach>)",
                     {{"text", "a\r\nb\nc\r\nd\ne\r"}}),
              "[a][b][c][d][e\r]");
}

// The loop's index is compared with std::to_string across the steps 9 to 10, 99 to 100 and 999 to
// 1000, where the number gains a digit.
TEST(Foreach, IndexCountsPastEveryCarry) {
    // 1099 commas with nothing between them make 1100 empty items, so the output consists of the
    // index alone.
    std::string items(1099, ',');
    std::string indexes;
    for (int index = 1; index <= 1100; ++index)
        indexes += std::to_string(index) + " ";
    EXPECT_EQ(
        output(R"(<foreach name="x" items="$[items]">#[index] </foreach>)", {{"items", items}}),
        indexes);
    // The if lets only the last pass write, so the total appears once.
    EXPECT_EQ(output(R"(<foreach name="x" items="$[items]"><if expr="#[last]">#[count])"
                     R"(</if></foreach>)",
                     {{"items", items}}),
              "1100");
}

// The reference to "all" comes before the set in the body, so each pass shows what the earlier
// ones stored: nothing, then "a", then "ab". The reference after the loop sees the complete "abc",
// since globals outlive the loop.
TEST(Foreach, EachPassSeesTheGlobalsOfThePassBefore) {
    EXPECT_EQ(output(R"(<foreach name="x" items="a,b,c">[$[all]]<set name="all">$[all]#[x])"
                     R"(</set></foreach>$[all])"),
              "[][a][ab]abc");
}

// With eval="no" the container is written once as it stands, not once per item, and without a
// container there is nothing to write. The line filter works on what the passes produce: the empty
// item leaves a line with only its line feed, which is dropped. An inner foreach is matched with
// its own end tag, and a tag whose name merely begins with foreach is text.
TEST(Foreach, AttributesAsEveryElementReadsThem) {
    for (const Case& c : {
             Case{R"(<foreach name="x" items="a,b" eval="no">#[x]<kiv>k</kiv></foreach>)",
                  "#[x]<kiv>k</kiv>"},
             Case{R"(<foreach name="x" items="a,b" eval="no"/>)", ""},
             Case{R"(<foreach name="x" items="a,b"/>)", ""},
             Case{R"(<foreach name="x" items="a,,b" filterblanklines="true">#[x])"
                  "\n</foreach>",
                  "a\nb\n"},
             Case{R"(<foreach name="x" items="<a>,&" escape="html">#[x]</foreach>)",
                  "&lt;a&gt;&amp;"},
             Case{"<foreachx>text</foreachx>", "<foreachx>text</foreachx>"},
             Case{R"(<foreach name="x" items="a,b">(<foreach name="y" items="1,2">#[y])"
                  R"(</foreach>)</foreach>)",
                  "(12)(12)"},
         })
        EXPECT_EQ(output(c.document), c.output) << c.document;
}

// Several documents break more than one rule, and the message shows which check comes first: a
// missing name, then a reserved name, then missing items, then an empty separator. These checks
// hold under eval="no" and for a tag without a container too.
TEST(Foreach, ChecksInOrderBeforeAnyPass) {
    struct ErrorCase {
        std::string document;
        std::string error;
    };
    const std::string noName = "foreach tag must have name defined.";
    const std::string noItems = "foreach tag must have items or in defined.";
    const std::string emptySeparator = "foreach tag separator cannot be empty.";
    // The separator is judged after its references are resolved: "$[none]" names a global that is
    // not set, gives an empty text and so fails like separator="".
    for (const ErrorCase& c : {
             ErrorCase{R"(<foreach>x</foreach>)", noName},
             ErrorCase{R"(<foreach/>)", noName},
             ErrorCase{R"(<foreach items="a" separator="">x</foreach>)", noName},
             ErrorCase{R"(<foreach name="items" separator="">x</foreach>)",
                       "foreach tag name cannot be items."},
             ErrorCase{R"(<foreach name="x" separator="">x</foreach>)", noItems},
             ErrorCase{R"(<foreach name="x" eval="no">x</foreach>)", noItems},
             ErrorCase{R"(<foreach name="x" items="a" separator="">x</foreach>)", emptySeparator},
             ErrorCase{R"(<foreach name="x" items="a" separator="$[none]"/>)", emptySeparator},
             ErrorCase{R"(<foreach name="x" items="a" separator="" eval="no">x</foreach>)",
                       emptySeparator},
             ErrorCase{R"(<foreach name="x" items="a" eval="maybe">x</foreach>)",
                       "Keyword 'eval' must be 'yes' or 'no'."},
         }) {
        // The prefix "ab<kiv>c" is 2 + 5 + 1 = 8 bytes long, so each fault must be located at
        // offset 8, the start of the foreach tag, and not at the offending attribute.
        const std::string document = "ab<kiv>c" + c.document + "</kiv>";
        const Outcome outcome = renderBothWays(document);
        EXPECT_EQ(outcome.error, c.error) << c.document;
        EXPECT_EQ(outcome.where, 8) << c.document;
    }
    // The item is read as a local under the given name, beside the loop's attributes and metadata,
    // so a name that equals one of those would clash with it. A new attribute or metadata name
    // belongs in this list as well.
    for (const std::string name : {"name", "items", "separator", "lines", "trim", "join", "eval",
                                   "escape", "filterblanklines", "index", "count", "first", "last"})
        EXPECT_EQ(error("<foreach name=\"" + name + "\" items=\"a\">x</foreach>"),
                  "foreach tag name cannot be " + name + ".");
    // A failing check stops the element before its first pass.
    kiv::Global global;
    const std::string document =
        R"(<foreach name="x" items="a" separator=""><set name="ran" value="yes"/></foreach>)";
    EXPECT_THROW(kiv::render(ZString(document.data(), document.size()), global), vantor::Exception);
    // The set in the container would have stored "ran" in a first pass; its absence shows that the
    // check came before the body.
    EXPECT_EQ(global.variables.count(ZString("ran")), 0u);
}

// With no item the part after <empty> is processed, with none of a pass's locals in the
// loop's store; an item that is empty text is a pass.
TEST(Foreach, EmptyPartWhenThereIsNoItem) {
    // The empty part still sees the loop's own attributes, as "#[y]" shows, but x, count and index
    // are unset there. In a nested loop of the same name "#[x]" therefore reaches the outer item
    // "a". An empty tag belongs to the innermost loop around it, be that a for or a foreach. Under
    // eval="no" the container is written only up to the empty tag.
    for (const Case& c : {
             Case{R"(<foreach name="x" items="">[#[x]]<empty>none</foreach>)", "none"},
             Case{R"(<foreach name="x" items="$[missing]" join=",">#[x]<empty>none</foreach>)",
                  "none"},
             Case{R"(<foreach name="x" items="$[text]" lines="true">#[x]<empty>none</foreach>)",
                  "none"},
             Case{R"(<foreach name="x" items=",">[#[x]]<empty>none</foreach>)", "[][]"},
             Case{R"(<foreach name="x" items="a">[#[x]]<empty/>none</foreach>)", "[a]"},
             Case{R"(<foreach name="x" items="" y="Y"><empty>#[y][#[x]#[count]#[index]]</foreach>)",
                  "Y[]"},
             Case{R"(<foreach name="x" items="a"><foreach name="x" items="">-<empty>#[x]</foreach>)"
                  R"(<empty>none</foreach>)",
                  "a"},
             Case{R"(<foreach name="x" items="a,b"><for start="1" end="0" step="1">-<empty>#[x])"
                  R"(</for><empty>none</foreach>)",
                  "ab"},
             Case{R"(<foreach name="x" items="" eval="no">#[x]<empty>none</foreach>)", "#[x]"},
         })
        EXPECT_EQ(output(c.document, {{"text", ""}}), c.output) << c.document;
}

// A break ends the loop, a continue its pass; the join stands between the outputs of two
// passes, a pass that a continue ended among them.
TEST(Foreach, BreakAndContinue) {
    // What a pass wrote before its break or continue is kept: in the first case "c" appears but
    // not the ";" after it. When the pass for "b" continues before writing anything, both joins
    // around it remain, giving "a, , c". The last case breaks in the first pass, so "second" is
    // never written.
    for (const Case& c : {
             Case{R"(<foreach name="x" items="a,b,c,d">#[x]<if expr="#[x] == 'c'"><break/></if>)"
                  R"(;</foreach>)",
                  "a;b;c"},
             Case{R"(<foreach name="x" items="a,b,c">#[x]<if expr="#[last]"><continue/></if>;)"
                  R"(</foreach>)",
                  "a;b;c"},
             Case{R"(<foreach name="x" items="a,b,c" join=", "><if expr="#[x] == 'b'">)"
                  R"(<continue/></if>#[x]</foreach>)",
                  "a, , c"},
             Case{R"(<foreach name="x" items="a,b,c" join=", ">#[index]<if expr="#[first]">)"
                  R"(<continue/></if>/#[count]</foreach>)",
                  "1, 2/3, 3/3"},
             Case{R"(<foreach name="x" items="$[text]" lines="true" trim="true">#[x])"
                  R"(<break/></foreach>)",
                  "first"},
         })
        EXPECT_EQ(output(c.document, {{"text", " first \nsecond"}}), c.output) << c.document;
}

TEST(Foreach, PassesCountTowardTheLimit) {
    // Builds the Setup for a given limit. The number is captured by value because the returned
    // lambda is called after this one has ended.
    const auto limit = [](size_t passes) {
        return [passes](kiv::Global& global) { global.maxPasses = passes; };
    };
    EXPECT_EQ(
        renderBothWays(R"(<foreach name="x" items="a,b,c">#[x]</foreach>)", {}, limit(3)).output,
        "abc");
    // The limit itself is allowed, as the case above shows; the pass after it is the fault.
    EXPECT_EQ(error(R"(<foreach name="x" items="a,b,c,d">#[x]</foreach>)", limit(3)),
              "Pass limit exceeded.");
    // The count runs through the whole rendering and over both kinds of loop: the for makes two
    // passes although it has no container, the foreach adds two more, and the fourth exceeds 3.
    EXPECT_EQ(error(R"(<for start="1" end="2" step="1"/><foreach name="x" items="a,b">#[x])"
                    R"(</foreach>)",
                    limit(3)),
              "Pass limit exceeded.");
    // A foreach without a container makes no pass.
    EXPECT_EQ(error(R"(<foreach name="x" items="a,b,c,d"/>)", limit(3)), "");
}

TEST(Foreach, TheItemCountsTowardTheMemoryLimit) {
    // The item is a copy of a thousand bytes beside the attribute's own; the container
    // writes little of it.
    const std::string document = R"(<foreach name="x" items="$[big]">.</foreach>)";
    // With the attribute's text and the item at a thousand bytes each, the two limits below
    // bracket the cost: the rendering must fit in 4000 bytes and must not fit in 2500.
    const Globals big = {{"big", std::string(1000, 'b')}};
    const auto limit = [](size_t bytes) {
        return [bytes](kiv::Global& global) { global.maxMemory = bytes; };
    };
    EXPECT_EQ(renderBothWays(document, big, limit(4000)).output, ".");
    EXPECT_EQ(renderBothWays(document, big, limit(2500)).error, "Memory limit exceeded.");
}

// A huge text with a small limit has to fail at the limit, without first building all the items.
// Both the growth in peak memory and the elapsed time are bounded to catch that.
TEST(Foreach, LongItemsFailFastInLittleMemory) {
#ifdef KIV_SANITIZED
    // A sanitized build runs slower and takes more memory, so it gets an eighth of the pieces
    // under the same bounds.
    const size_t pieces = 1u << 20;
#else
    const size_t pieces = 8u << 20;
#endif
    std::string items;
    // Each piece takes two bytes. Reserving them at once avoids reallocation, which would briefly
    // hold two buffers and raise the peak before the measurement.
    items.reserve(2 * pieces);
    for (size_t piece = 0; piece < pieces; ++piece)
        items += "x,";
    // A limit of 0 is no limit: each case sets one of the two and leaves the other open.
    struct Limit {
        size_t maxOutput;
        size_t maxPasses;
        std::string error;
    };
    // A pass writes "xx", two bytes. A thousand passes come to 2000 bytes before the pass limit
    // strikes, while 3000 bytes of output are reached after 1500 passes, out of millions of
    // pieces.
    for (const Limit& limit :
         {Limit{0, 1000, "Pass limit exceeded."}, Limit{3000, 0, "Output limit exceeded."}}) {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.value(ZString("items")) = items;
        global.maxOutput = limit.maxOutput;
        global.maxPasses = limit.maxPasses;
        const std::string document = R"(<foreach name="x" items="$[items]">#[x]#[x]</foreach>)";
        // Read after the text is built and stored in the global, so that neither of those copies
        // counts as growth.
        const long before = kivtest::peakKilobytes();
        const auto start = std::chrono::steady_clock::now();
        try {
            kiv::render(ZString(document.data(), document.size()), global);
            // Reached only if the rendering finishes, in which case there is no exception for the
            // catch to compare.
            ADD_FAILURE() << "no limit struck";
        } catch (const vantor::Exception& e) {
            EXPECT_EQ(e.text, limit.error);
        }
        const auto elapsed = std::chrono::steady_clock::now() - start;
        // The bound that follows is four times the text's size: the text of 8 << 20 pieces is
        // 16384 kilobytes, so the growth must stay below 65536.
        const long grown = kivtest::peakKilobytes() - before;
        // The attribute's copy of the text, and no list of its pieces.
        EXPECT_LT(grown, 4 * static_cast<long>(items.size() / 1024));
        EXPECT_LT(elapsed, std::chrono::seconds(2));
    }
}

TEST(Foreach, LongSeparatorIsFoundInLinearTime) {
    // A naive search would compare most of the separator at each of the text's bytes.
    const std::string separator = std::string(2000, 'a') + "b";
    const Globals globals = {{"text", std::string(4u << 20, 'a') + "b"}, {"separator", separator}};
    // The time covers both renderings that output makes, from the text and from the Document. The
    // single match splits the text into a long run of "a" and an empty item, so two passes each
    // write the count 2, giving "22".
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(output(R"(<foreach name="x" items="$[text]" separator="$[separator]">)"
                     "#[count]</foreach>",
                     globals),
              "22");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

} // namespace
