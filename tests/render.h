// Test helpers: run a document under its root element, as a program embedding the engine does.
#ifndef KIV_TESTS_RENDER_H
#define KIV_TESTS_RENDER_H

#include "../Vantor/Exception"
#include "../Vantor/MString"
#include "../engine/Global"
#include "../engine/__kiv"

#include <filesystem>
#include <set>
#include <sstream>
#include <string>

namespace kivtest {

// Renders document (which must start with an element) and returns the root's output.
inline std::string render(const std::string& document, kiv::Global& global) {
    vantor::ZString in(document.data(), document.size());
    vantor::MString out;
    { kiv::__kiv root(in, out, global); }
    return out.str();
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

// The fault that rendering raises: its text and its offset into document (-1 without a
// place); an empty text when rendering raises none.
struct Fault {
    std::string text;
    long where = -1;
};

inline Fault renderFault(const std::string& document, kiv::Global& global) {
    try {
        render(document, global);
    } catch (const vantor::Exception& e) {
        return {e.text, e.where ? e.where - document.data() : -1};
    }
    return {};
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
