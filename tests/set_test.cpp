// The set tag: its checks, its scope and its three sources of a value.
#include "render.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using kivtest::render;
using kivtest::renderError;
using vantor::ZString;

namespace {

// What rendering a document under a root does: the root's output, the global value of
// "a" ("(undefined)" when there is none) and the error text ("" when there is none).
struct Outcome {
    std::string output;
    // The marker keeps a variable that was never stored apart from one stored as an empty string,
    // which several cases expect.
    std::string a;
    std::string error;
};

// Each call starts with a fresh store, so no case sees another's variables. A fault is turned into
// text here and the store is read afterwards, which lets a test check both the error and what had
// been stored by then.
Outcome run(const std::string& body) {
    kiv::Global global;
    global.diagnostics = nullptr;
    Outcome outcome;
    try {
        // When this throws, the assignment does not happen and the output stays empty.
        outcome.output = render("<kiv>" + body + "</kiv>", global);
    } catch (const vantor::Exception& e) {
        outcome.error = e.text;
    }
    // A lookup with find adds no entry for a missing name, so the check itself cannot make the
    // variable exist.
    auto found = global.variables.find(ZString("a"));
    outcome.a = found == global.variables.end() ? "(undefined)" : found->second.str();
    return outcome;
}

struct Stored {
    std::string body;
    std::string a;
};

TEST(Set, StoresFromItsSourceAndEmitsNothing) {
    // A container is evaluated unless eval is "no": #[name] becomes "a" by default and stays as
    // written with "no". An empty container is a source too and stores "". An expr of "TRUE"
    // stores "", whereas "true", "false" and "1" are stored as they stand.
    for (const Stored& c : {
             Stored{"<set name=\"a\" value=\"1\" />", "1"},
             Stored{"<set name=\"a\" value=\"\"/>", ""},
             Stored{"<set name=\"a\" value=\"1\"/><set name=\"a\" value=\"2\"/>", "2"},
             Stored{"<set name=\"a\" expr=\"true\" />", "true"},
             Stored{"<set name=\"a\" expr=\"false\" />", "false"},
             Stored{"<set name=\"a\" expr=\"1\" />", "1"},
             Stored{"<set name=\"a\" expr=\"TRUE\" />", ""},
             Stored{"<set name=\"t\" value=\"true\"/><set name=\"a\" expr=\"$[t]\"/>", "true"},
             Stored{"<set name=\"a\" value=\"v\" expr=\"true\">c</set>", "true"},
             Stored{"<set name=\"a\" scope=\"global\">another container value</set>",
                    "another container value"},
             Stored{"<set name=\"a\"></set>", ""},
             Stored{"<set name=\"a\" eval=\"no\">this is the value store in #[name].</set>",
                    "this is the value store in #[name]."},
             Stored{"<set name=\"a\" eval=\"yes\">this is the value store in #[name].</set>",
                    "this is the value store in a."},
             Stored{"<set name=\"a\">this is the value store in #[name].</set>",
                    "this is the value store in a."},
             Stored{"<set name=\"g\" value=\"G\"/><set name=\"a\">$[g]<kiv>k</kiv></set>", "Gk"},
             Stored{"<set name=\"a\" eval=\"no\">\n  $[g]<set name=\"b\" value=\"1\"/>\n</set>"
                    "$[b]",
                    "\n  $[g]<set name=\"b\" value=\"1\"/>\n"},
             Stored{"<set name=\"a\" filterblanklines=\"true\">\n\n x \n\n</set>", "\n\n x \n\n"},
         }) {
        Outcome outcome = run(c.body);
        EXPECT_EQ(outcome.error, "") << c.body;
        EXPECT_EQ(outcome.a, c.a) << c.body;
        // This also covers the eval="no" case that ends in $[b]: had the set inside the stored
        // text run, b would be "1" and show up here.
        EXPECT_EQ(outcome.output, "") << c.body;
    }
}

TEST(Set, StoresOnlyForTheGlobalScope) {
    // Only a missing scope or exactly "global" stores; a prefix, a longer word, another letter
    // case and the empty string do not. In the last case the outer tag stores nothing, but its
    // container still runs, so the inner set leaves "in".
    for (const Stored& c : {
             Stored{"<set name=\"a\" value=\"1\"/>", "1"},
             Stored{"<set name=\"a\" value=\"1\" scope=\"global\"/>", "1"},
             Stored{"<set name=\"a\" value=\"1\" scope=\"local\"/>", "(undefined)"},
             Stored{"<set name=\"a\" value=\"1\" scope=\"\"/>", "(undefined)"},
             Stored{"<set name=\"a\" value=\"1\" scope=\"glo\"/>", "(undefined)"},
             Stored{"<set name=\"a\" value=\"1\" scope=\"Global\"/>", "(undefined)"},
             Stored{"<set name=\"a\" value=\"1\" scope=\"globals\"/>", "(undefined)"},
             Stored{"<set name=\"a\" expr=\"true\" eval=\"no\" scope=\"local\"/>", "(undefined)"},
             Stored{"<set name=\"a\" scope=\"local\"><set name=\"a\" value=\"in\"/></set>", "in"},
         }) {
        Outcome outcome = run(c.body);
        // A scope that stores nothing is not a fault. That holds even for expr together with
        // eval="no", which is rejected when the scope is global.
        EXPECT_EQ(outcome.error, "") << c.body;
        EXPECT_EQ(outcome.a, c.a) << c.body;
    }
}

struct Fault {
    std::string body;
    std::string error;
};

TEST(Set, RejectsBadCombinationsAndStoresNothing) {
    // An attribute counts as given even when its value is empty, so value="" clashes with an empty
    // container. A tag without a container has no source at all, and that is a fault even under a
    // local scope. A bad eval keyword is reported ahead of its clash with expr.
    for (const Fault& c : {
             Fault{"<set value=\"1\"/>", "set tag must have name defined."},
             Fault{"<set name=\"a\" value=\"1\">c</set>",
                   "set tag cannot have both value and a container."},
             Fault{"<set name=\"a\" value=\"\"></set>",
                   "set tag cannot have both value and a container."},
             Fault{"<set name=\"a\" expr=\"true\">c</set>",
                   "set tag cannot have both expr and a container."},
             Fault{"<set name=\"a\" expr=\"true\" value=\"1\"/>",
                   "set tag cannot have both expr and value."},
             Fault{"<set name=\"a\"/>", "set tag must have a value, expr or a container."},
             Fault{"<set name=\"a\" scope=\"local\"/>",
                   "set tag must have a value, expr or a container."},
             Fault{"<set name=\"a\" expr=\"true\" eval=\"yes\"/>", "Cannot use eval with expr."},
             Fault{"<set name=\"a\" expr=\"true\" eval=\"no\" scope=\"global\"/>",
                   "Cannot use eval with expr."},
             Fault{"<set name=\"a\" expr=\"true\" eval=\"maybe\"/>",
                   "Keyword 'eval' must be 'yes' or 'no'."},
         }) {
        Outcome outcome = run(c.body);
        EXPECT_EQ(outcome.error, c.error) << c.body;
        // A rejected tag must fail before it writes, so the variable may not exist even with an
        // empty value.
        EXPECT_EQ(outcome.a, "(undefined)") << c.body;
    }
}

TEST(Set, FaultIsLocatedAtTheTag) {
    kiv::Global global;
    // The root's opening tag takes offsets 0 to 4 and "ab" takes 5 and 6, so the failing tag's "<"
    // is at 7.
    EXPECT_EQ(kivtest::renderFault("<kiv>ab<set/></kiv>", global).where, 7);
}

TEST(Set, NestedTagsRunBeforeTheChecks) {
    kiv::Global global;
    global.diagnostics = nullptr;
    // The outer tag lacks a name, but that is checked only after its container has run. The inner
    // set has stored b by then, and the fault does not undo it.
    EXPECT_EQ(renderError("<kiv><set><set name=\"b\" value=\"1\"/></set></kiv>", global),
              "set tag must have name defined.");
    EXPECT_EQ(global.value(ZString("b")).str(), "1");
}

TEST(Set, NameResolvesGlobalReferences) {
    kiv::Global global;
    global.diagnostics = nullptr;
    // The name is resolved before the store is written: ix holds "1", so "varname$[ix]" becomes
    // "varname1". The set of ix has to come first for this to work.
    kivtest::render("<kiv><set name=\"ix\" value=\"1\"/>"
                    "<set name=\"varname$[ix]\" value=\"vardata\" scope=\"global\" /></kiv>",
                    global);
    EXPECT_EQ(global.value(ZString("varname1")).str(), "vardata");
}

TEST(Set, EvaluatesExprOnlyWhenItStores) {
    struct Trace {
        std::string body;
        std::string lines;
    };
    // Evaluating an expression leaves a line in the trace, so an empty trace proves that none was
    // evaluated. An empty expr is still evaluated and leaves nothing after the colon. A local
    // scope skips the evaluation, and a value that reads "true" is not treated as an expression.
    for (const Trace& c : {
             Trace{"<set name=\"a\" expr=\"false\"/>", "Expression construction:false\n"},
             Trace{"<set name=\"a\" expr=\"\"/>", "Expression construction:\n"},
             Trace{"<set name=\"a\" expr=\"true\" scope=\"local\"/>", ""},
             Trace{"<set name=\"a\" value=\"true\"/>", ""},
         }) {
        EXPECT_EQ(kivtest::traceOf("<kiv>" + c.body + "</kiv>"), c.lines) << c.body;
    }
}

} // namespace
