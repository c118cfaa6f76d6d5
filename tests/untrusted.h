// Test helper: render a document as a program embedding the engine does, through kiv::render
// of the text, and, to compare, the other ways of render.h.
#ifndef KIV_TESTS_UNTRUSTED_H
#define KIV_TESTS_UNTRUSTED_H

#include "../Vantor/Exception"
#include "../engine/Render"
#include "render.h"

#include <pthread.h>

#include <cstddef>
#include <string>
#include <utility>

namespace kivtest {

// Renders document as kiv::render does, under a root without a head, and returns the output.
inline std::string renderDocument(const std::string& document, kiv::Global& global) {
    return renderThreeWays(document, global, detail::Way::plainRender);
}

// Renders document as kiv::render does, with the diagnostic lines off; the error text, or ""
// when it raises none.
inline std::string renderUntrusted(const std::string& document, kiv::Global& global) {
    global.diagnostics = nullptr;
    try {
        renderDocument(document, global);
    } catch (const vantor::Exception& e) {
        return e.text;
    }
    return "";
}

namespace detail {

inline void* renderDocument(void* document) {
    kiv::Global global;
    global.diagnostics = nullptr;
    return new std::string(
        kivtest::renderDocument(*static_cast<const std::string*>(document), global));
}

} // namespace detail

// Renders document through kiv::render in a thread whose stack holds stack bytes, and
// returns the output; a stack too small for the document ends the test program.
inline std::string renderInThread(const std::string& document, size_t stack) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack);
    pthread_t thread;
    void* result = nullptr;
    if (pthread_create(&thread, &attributes, detail::renderDocument,
                       const_cast<std::string*>(&document)) == 0)
        pthread_join(thread, &result);
    pthread_attr_destroy(&attributes);
    if (result == nullptr)
        return "(no thread)";
    std::string output = std::move(*static_cast<std::string*>(result));
    delete static_cast<std::string*>(result);
    return output;
}

} // namespace kivtest

#endif
