// Test helper: render a document as a program embedding the engine does, through kiv::render.
#ifndef KIV_TESTS_UNTRUSTED_H
#define KIV_TESTS_UNTRUSTED_H

#include "../Vantor/Exception"
#include "../engine/Render"

#include <string>

namespace kivtest {

// Renders document as kiv::render does, under a root without a head, with the diagnostic
// lines off; the error text, or "" when it raises none.
inline std::string renderUntrusted(const std::string& document, kiv::Global& global) {
    global.diagnostics = nullptr;
    try {
        kiv::render(vantor::ZString(document.data(), document.size()), global);
    } catch (const vantor::Exception& e) {
        return e.text;
    }
    return "";
}

} // namespace kivtest

#endif
