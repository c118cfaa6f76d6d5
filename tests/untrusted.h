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

// The fault that kiv::render of document raises, rendered once with the diagnostic lines
// off: for a fault whose place depends on how much stack the render has, which differs
// between the ways of render.h.
inline Fault renderFaultOnce(const std::string& document, kiv::Global& global) {
    global.diagnostics = nullptr;
    try {
        kiv::render(vantor::ZString(document.data(), document.size()), global);
    } catch (const vantor::Exception& e) {
        return {e.text, e.where ? e.where - document.data() : -1};
    }
    return {};
}

namespace detail {

template <typename Body> void* runBody(void* body) {
    (*static_cast<Body*>(body))();
    return nullptr;
}

} // namespace detail

// Runs body in a thread whose stack holds stack bytes and waits for it to end; false when
// no such thread could be started.
template <typename Body> bool runInThread(size_t stack, Body body) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stack);
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, detail::runBody<Body>, &body) == 0;
    if (started)
        pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return started;
}

// Renders document through kiv::render in a thread whose stack holds stack bytes, and
// returns the output, or the text of the fault that ended the render (a stack too small for
// the document's nesting ends it with one).
inline std::string renderInThread(const std::string& document, size_t stack) {
    std::string output = "(no thread)";
    runInThread(stack, [&] {
        kiv::Global global;
        global.diagnostics = nullptr;
        try {
            output = renderDocument(document, global);
        } catch (const vantor::Exception& e) {
            output = e.text;
        }
    });
    return output;
}

} // namespace kivtest

#endif
