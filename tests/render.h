// Test helpers: run a document under its root element, as a program embedding the engine does.
#ifndef KIV_TESTS_RENDER_H
#define KIV_TESTS_RENDER_H

#include "../Vantor/Exception"
#include "../Vantor/MString"
#include "../engine/Global"
#include "../engine/__kiv"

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

// The text of the Exception that rendering raises, or "" when it raises none.
inline std::string renderError(const std::string& document, kiv::Global& global) {
    try {
        render(document, global);
    } catch (const vantor::Exception& e) {
        return e.text;
    }
    return "";
}

inline std::string renderError(const std::string& document) {
    kiv::Global global;
    global.diagnostics = nullptr;
    return renderError(document, global);
}

} // namespace kivtest

#endif
