// Test helpers: run a document under its root element, as a program embedding the engine does.
//
// Every document is rendered two ways: as the test asks (read live), and through a prepared
// kiv::Document with a copy of the store taken before either render. The two must agree on
// everything a caller can see (the output, the fault's text and place, the diagnostic lines,
// the variables left); the test then gets what its own way gave.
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

// Renders document through way, its diagnostic lines (when global has them on) caught in a
// stream of the outcome's own.
template <typename Way>
Outcome outcomeOf(const std::string& document, kiv::Global& global, Way way) {
    Outcome outcome;
    std::ostringstream trace;
    std::ostream* const diagnostics = global.diagnostics;
    if (diagnostics)
        global.diagnostics = &trace;
    try {
        outcome.output = way(vantor::ZString(document.data(), document.size()), global).str();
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

// Expects the two renders of document to have given the same. Under a time limit, where
// the time runs out depends on the machine's speed, so only the fault's text must agree;
// after a fault only the names of the variables must, since a fault can cut a program's
// output or a file short wherever its pipe happened to have delivered it.
inline void expectSameOutcome(const Outcome& live, const Outcome& prepared,
                              const std::string& document, bool timed) {
    const std::string opening = openingOf(document);
    EXPECT_EQ(live.fault.text, prepared.fault.text) << "through a Document: " << opening;
    if (timed)
        return;
    EXPECT_EQ(live.output, prepared.output) << "through a Document: " << opening;
    EXPECT_EQ(live.fault.where, prepared.fault.where) << "through a Document: " << opening;
    EXPECT_EQ(live.trace, prepared.trace) << "through a Document: " << opening;
    if (live.raised)
        EXPECT_EQ(namesOf(live.variables), namesOf(prepared.variables))
            << "through a Document: " << opening;
    else
        EXPECT_EQ(live.variables, prepared.variables) << "through a Document: " << opening;
}

// The root element that a program running a document builds over it, read live.
inline vantor::MString underRootElement(vantor::ZString in, kiv::Global& global) {
    vantor::MString out;
    { kiv::__kiv root(in, out, global); }
    return out;
}

// The document prepared once, then rendered.
inline vantor::MString throughDocument(vantor::ZString text, kiv::Global& global) {
    const kiv::Document document(text);
    return kiv::render(document, global);
}

} // namespace detail

// Renders document through firstWay with global, and through a Document with a copy of
// global as it was; expects the two to agree, and returns the output of the first, or
// raises its fault again. The copy renders first and ends before the test's own store
// renders, so that a large store is not held twice.
template <typename Way>
std::string renderBothWays(const std::string& document, kiv::Global& global, Way firstWay) {
    detail::Outcome prepared;
    {
        kiv::Global copy = global;
        prepared = detail::outcomeOf(document, copy, detail::throughDocument);
    }
    detail::Outcome first = detail::outcomeOf(document, global, firstWay);
    detail::expectSameOutcome(first, prepared, document, global.maxTime != 0);
    if (global.diagnostics)
        *global.diagnostics << first.trace;
    if (first.raised)
        std::rethrow_exception(first.raised);
    return first.output;
}

// Renders document (one element, the whole text) and returns the root's output. Called with
// a string literal and a store, it needs its namespace (kivtest::render): kiv::render, found
// through the store's namespace, takes a literal as well.
inline std::string render(const std::string& document, kiv::Global& global) {
    return renderBothWays(document, global, detail::underRootElement);
}

// Renders document as render does, but once only, read live: for a test whose document
// has an effect outside the store that a second render would repeat (reading the engine's
// standard input, writing log lines that the test counts; log sinks are process-wide).
inline std::string renderOnce(const std::string& document, kiv::Global& global) {
    return detail::underRootElement(vantor::ZString(document.data(), document.size()), global)
        .str();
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
