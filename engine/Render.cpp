#include "Render"

#include "../Vantor/Exception"
#include "__kiv"

#include <new>
#include <optional>
#include <stdexcept>

namespace kiv {

namespace {

// A fault that a run may have to raise while memory is short: its record is made in
// advance, while memory is plentiful, so that raising it needs none.
class ReservedFault {
public:
    explicit ReservedFault(const char* text) : text(text) {}

    void prepare() {
        if (!record)
            record.emplace(vantor::Exception::unlogged(text));
    }
    [[noreturn]] void raise(const char* where) {
        vantor::Exception fault = std::move(*record);
        record.reset();
        fault.where = where;
        fault.log();
        throw fault;
    }

private:
    const char* text;
    std::optional<vantor::Exception> record;
};

thread_local ReservedFault outOfMemory("Out of memory.");
thread_local ReservedFault tooLong("Text is too long.");

// The element that was innermost when a fault of the run struck, or null.
const char* faultPlace(Global& global) {
    const Run* run = global.run();
    return run ? run->faultPlace() : nullptr;
}

// Runs makeRoot, which builds the root element whose output is the render's, and returns
// that output; a lack of memory or a text too long is raised as the run's fault.
template <typename MakeRoot> vantor::MString renderRoot(Global& global, MakeRoot&& makeRoot) {
    outOfMemory.prepare();
    tooLong.prepare();
    try {
        vantor::MString output;
        makeRoot(output);
        global.run()->checkText(output.getLength(), nullptr);
        return output;
    } catch (const std::bad_alloc&) {
        outOfMemory.raise(faultPlace(global));
    } catch (const std::length_error&) {
        tooLong.raise(faultPlace(global));
    }
}

} // namespace

// The text is read into the run's own index as the render asks for its regions, each once.
vantor::MString render(vantor::ZString document, Global& global, std::string_view name) {
    return renderRoot(global, [&](vantor::MString& output) {
        __kiv root(ImplicitRoot{name}, document, output, global);
    });
}

vantor::MString render(const Document& document, Global& global, std::string_view name) {
    return renderRoot(global, [&](vantor::MString& output) {
        __kiv root(ImplicitRoot{name}, document.index(), output, global);
    });
}

} // namespace kiv
