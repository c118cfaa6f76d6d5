// Test helpers: run a document under its root element, as a program embedding the engine does.
//
// Every document is rendered three ways: under a root element built over the text (read
// live), through kiv::render of the text, and through kiv::render of a prepared kiv::Document,
// the ways that the test does not ask for each with a copy of the store taken before any
// render. They must agree on everything a caller can see (the output, the fault's text and
// place, the diagnostic lines, the variables left); the test then gets what its own way gave.
#ifndef KIV_TESTS_RENDER_H
#define KIV_TESTS_RENDER_H

#include "../Vantor/Exception"
#include "../Vantor/MString"
#include "../engine/Document"
#include "../engine/Global"
#include "../engine/Render"
#include "../engine/__kiv"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace kivtest {

// The fault that rendering raises: its text and its offset into document (-1 without a
// place); an empty text when rendering raises none.
struct Fault {
    std::string text;
    long where = -1;
};

namespace detail {

// What one render leaves for its caller to see.
struct Outcome {
    std::string output;
    Fault fault;
    std::string trace;
    std::map<std::string, std::string> variables;
    std::exception_ptr raised; // the fault itself, raised again for the test
};

// The offset of where into document: -1 without a place, -2 for a place outside it.
inline long offsetIn(const std::string& document, const char* where) {
    if (where == nullptr)
        return -1;
    if (where < document.data() || where > document.data() + document.size())
        return -2;
    return where - document.data();
}

// A value as a test compares it: a short one whole, a long one as its length and a hash,
// so that a large store is not held twice.
inline std::string summaryOf(const vantor::MString& value) {
    constexpr size_t whole = 1024;
    const std::string_view text(value.getData(), value.getLength());
    if (text.size() <= whole)
        return std::string(text);
    return std::to_string(text.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string_view>{}(text));
}

// Renders document through render, its diagnostic lines (when global has them on) caught in a
// stream of the outcome's own.
template <typename Render>
Outcome outcomeOf(const std::string& document, kiv::Global& global, Render render) {
    Outcome outcome;
    std::ostringstream trace;
    std::ostream* const diagnostics = global.diagnostics;
    if (diagnostics)
        global.diagnostics = &trace;
    try {
        outcome.output = render(vantor::ZString(document.data(), document.size()), global).str();
    } catch (const vantor::Exception& e) {
        outcome.fault = {e.text, offsetIn(document, e.where)};
        outcome.raised = std::current_exception();
    } catch (...) {
        global.diagnostics = diagnostics;
        throw;
    }
    global.diagnostics = diagnostics;
    outcome.trace = trace.str();
    for (const auto& [name, value] : global.variables)
        outcome.variables.emplace(name.str(), summaryOf(value));
    return outcome;
}

// The start of a document, enough to tell which one a failure is about.
inline std::string openingOf(const std::string& document) {
    constexpr size_t shown = 200;
    return document.size() <= shown ? document : document.substr(0, shown) + "...";
}

// The names of a store's variables.
inline std::vector<std::string> namesOf(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> names;
    for (const auto& [name, value] : variables)
        names.push_back(name);
    return names;
}

// The ways a document is rendered: the root element that a program running a document
// builds over it, kiv::render of the text, and kiv::render of a prepared kiv::Document.
enum class Way { rootElement, plainRender, throughDocument };

inline const char* nameOf(Way way) {
    switch (way) {
    case Way::rootElement:
        return "the root element";
    case Way::plainRender:
        return "kiv::render of the text";
    case Way::throughDocument:
        return "kiv::render of a Document";
    }
    return "";
}

// Expects the render of document the other way to have given what the asked way gave. Under
// a time limit, where the time runs out depends on the machine's speed, so only the fault's
// text must agree; after a fault only the names of the variables must, since a fault can cut
// a program's output or a file short wherever its pipe happened to have delivered it.
inline void expectSameOutcome(const Outcome& asked, Way askedWay, const Outcome& other,
                              Way otherWay, const std::string& document, bool timed) {
    const std::string context = std::string(nameOf(otherWay)) + " disagrees with " +
                                nameOf(askedWay) + ": " + openingOf(document);
    EXPECT_EQ(asked.fault.text, other.fault.text) << context;
    if (timed)
        return;
    EXPECT_EQ(asked.output, other.output) << context;
    EXPECT_EQ(asked.fault.where, other.fault.where) << context;
    EXPECT_EQ(asked.trace, other.trace) << context;
    if (asked.raised)
        EXPECT_EQ(namesOf(asked.variables), namesOf(other.variables)) << context;
    else
        EXPECT_EQ(asked.variables, other.variables) << context;
}

// The root element that a program running a document builds over in, read live; the cursor
// of in is left after the element.
inline vantor::MString readRootElement(vantor::ZString& in, kiv::Global& global) {
    vantor::MString out;
    { kiv::__kiv root(in, out, global); }
    return out;
}

inline vantor::MString plainRender(vantor::ZString text, kiv::Global& global) {
    return kiv::render(text, global);
}

// The document prepared once, then rendered.
inline vantor::MString throughDocument(vantor::ZString text, kiv::Global& global) {
    const kiv::Document document(text);
    return kiv::render(document, global);
}

// Whether document begins with the start of a kiv element ("<kiv" and " ", ">" or "/>"):
// only then can the root element over it render what kiv::render does.
inline bool beginsWithRootHead(const std::string& document) {
    return document.starts_with("<kiv ") || document.starts_with("<kiv>") ||
           document.starts_with("<kiv/>");
}

// Renders document by way; the root element's render notes in textAfterRoot whether it left
// text after the element unread.
inline Outcome renderedBy(Way way, const std::string& document, kiv::Global& global,
                          bool& textAfterRoot) {
    switch (way) {
    case Way::rootElement:
        return outcomeOf(document, global, [&](vantor::ZString text, kiv::Global& store) {
            vantor::MString output = readRootElement(text, store);
            textAfterRoot = !text.eod();
            return output;
        });
    case Way::plainRender:
        return outcomeOf(document, global, plainRender);
    case Way::throughDocument:
        return outcomeOf(document, global, throughDocument);
    }
    return {};
}

} // namespace detail

// Renders document three ways (see detail::Way): the two not asked with copies of global as
// it was, then the asked way with global itself; expects them to agree, and returns the
// output of the asked way, or raises its fault again. Each copy renders and ends before the
// next render, so that a large store is not held more than twice.
//
// The root element reads one element, kiv::render the whole text. So the root element is
// compared for a document that is one kiv element, the whole text: one that begins with a kiv
// head, and that the root renders either without a fault and without text left after it, or
// with a fault (which the element raises before any text after it is reached). A test that
// asks for the root element must give it such a document.
inline std::string renderThreeWays(const std::string& document, kiv::Global& global,
                                   detail::Way asked) {
    using detail::Way;
    const bool timed = global.maxTime != 0;
    const bool beginsWithRoot = detail::beginsWithRootHead(document);
    bool textAfterRoot = false;
    std::vector<std::pair<Way, detail::Outcome>> others;
    for (const Way way : {Way::rootElement, Way::plainRender, Way::throughDocument}) {
        if (way == asked || (way == Way::rootElement && !beginsWithRoot))
            continue;
        kiv::Global copy = global;
        others.emplace_back(way, detail::renderedBy(way, document, copy, textAfterRoot));
    }
    const detail::Outcome outcome = detail::renderedBy(asked, document, global, textAfterRoot);
    if (asked == Way::rootElement) {
        EXPECT_TRUE(beginsWithRoot && (outcome.raised || !textAfterRoot))
            << "the root element renders one kiv element, the whole text: "
            << detail::openingOf(document);
    }
    for (const auto& [way, other] : others) {
        if (way != Way::rootElement || other.raised || !textAfterRoot)
            detail::expectSameOutcome(outcome, asked, other, way, document, timed);
    }
    if (global.diagnostics)
        *global.diagnostics << outcome.trace;
    if (outcome.raised)
        std::rethrow_exception(outcome.raised);
    return outcome.output;
}

// Renders document (one element, the whole text) and returns the root's output. Called with
// a string literal and a store, it needs its namespace (kivtest::render): kiv::render, found
// through the store's namespace, takes a literal as well.
inline std::string render(const std::string& document, kiv::Global& global) {
    return renderThreeWays(document, global, detail::Way::rootElement);
}

// Renders document as render does, but once only, read live: for a test whose document
// has an effect outside the store that a second render would repeat (reading the engine's
// standard input, writing log lines that the test counts; log sinks are process-wide).
inline std::string renderOnce(const std::string& document, kiv::Global& global) {
    vantor::ZString in(document.data(), document.size());
    return detail::readRootElement(in, global).str();
}

inline std::string renderOnce(const std::string& document) {
    kiv::Global global;
    global.diagnostics = nullptr;
    return renderOnce(document, global);
}

// Renders with a fresh store whose diagnostic lines are switched off.
inline std::string render(const std::string& document) {
    kiv::Global global;
    global.diagnostics = nullptr;
    return render(document, global);
}

// The diagnostic lines that rendering writes (the engine's direct trace lines).
inline std::string traceOf(const std::string& document) {
    kiv::Global global;
    std::ostringstream trace;
    global.diagnostics = &trace;
    render(document, global);
    return trace.str();
}

// The text of the Exception that rendering raises, or "" when it raises none.
inline std::string renderError(const std::string& document, kiv::Global& global) {
    try {
        render(document, global);
    } catch (const vantor::Exception& e) {
        return e.text;
    }
    return "";
}

inline Fault renderFault(const std::string& document, kiv::Global& global) {
    try {
        render(document, global);
    } catch (const vantor::Exception& e) {
        return {e.text, e.where ? e.where - document.data() : -1};
    }
    return {};
}

// The most resident memory this process has held so far, in KiB.
inline long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The names of the descriptors that this process has open.
inline std::set<std::string> openDescriptors() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        names.insert(entry.path().filename().string());
    return names;
}

inline std::string renderError(const std::string& document) {
    kiv::Global global;
    global.diagnostics = nullptr;
    return renderError(document, global);
}

} // namespace kivtest

#endif
