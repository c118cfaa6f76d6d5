// Fuzz target: renders the input bytes the three ways that the tests render a document (see
// tests/render.h): under the root element that a program builds over the text, where the
// input is one kiv element, the whole text; through kiv::render of the text (which keeps an
// index of what it reads more than once); and through a prepared kiv::Document (rendered
// twice, for what a first render may leave in it). Each is compared with the root of the
// whole text built directly, which reads everything from the text as it goes. Each render
// has a fresh store of the same settings; the target aborts on any difference in the output,
// the fault's text and place, the diagnostic and log lines (and their count) or the
// variables left. Every store reads the same fixed data. There is no time limit, so that timing cannot make a difference; the work
// and memory limits keep every input short.
#include "../Vantor/Exception"
#include "../Vantor/Log"
#include "../engine/Document"
#include "../engine/Render"
#include "../engine/__kiv"
#include "fixed_data.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

namespace {

// The messages of the log lines finished while it is registered, a line feed after each.
struct LogCapture : vantor::LogListener {
    void receiveLine(std::string line) override {
        messages += vantor::Log::messageOf(line);
        messages += '\n';
    }
    std::string messages;
};

LogCapture logCapture;

// What a render leaves for its caller to see.
struct Outcome {
    std::string output;
    std::string fault;
    long where = -1; // the fault's place as an offset into the text; -1 without one
    std::string trace;
    std::string log; // the log lines, when a listener takes them
    int lines = 0;   // the log lines finished, counted by the log
    std::string variables;

    bool operator==(const Outcome&) const = default;
};

// The store of one render: programs and files off, the limits of fuzz_render but no time.
kiv::Global storeFor(size_t size) {
    kiv::Global global;
    global.data = kivfuzz::fixedData();
    global.allowCall = false;
    global.allowRead = false;
    global.maxOutput = 1000000;
    global.maxPasses = 1000;
    global.maxMemory = 16000000;
    global.maxTime = 0;
    global.strict = size % 2 == 1; // half of the inputs read their variables strictly
    // A third nest close to the limit, where a scan that the index made without one must
    // give way to the one that reads the text.
    if (size % 3 == 0)
        global.maxNesting = 4;
    // A fifth filter tag lines from the start of the run.
    global.filterTagLines = size % 5 == 0;
    return global;
}

// The offset of where into the text; -2 for a place outside it.
long offsetIn(std::string_view text, const char* where) {
    if (where == nullptr)
        return -1;
    if (where < text.data() || where > text.data() + text.size())
        return -2;
    return where - text.data();
}

// Every variable of global as its name's and value's lengths and bytes, so that two
// different stores never give the same text.
std::string variablesOf(const kiv::Global& global) {
    std::string all;
    for (const auto& [name, value] : global.variables) {
        const std::string nameText = name.str();
        const std::string valueText = value.str();
        all += std::to_string(nameText.size()) + ":" + nameText + "=" +
               std::to_string(valueText.size()) + ":" + valueText + "\n";
    }
    return all;
}

// Renders with a fresh store through render, which takes the store and gives the output.
template <typename Render> Outcome outcomeOf(std::string_view text, Render render) {
    kiv::Global global = storeFor(text.size());
    std::ostringstream trace;
    global.diagnostics = &trace;
    logCapture.messages.clear();
    const int linesBefore = vantor::Log::seq;
    Outcome outcome;
    try {
        outcome.output = render(global).str();
    } catch (const vantor::Exception& e) {
        outcome.fault = e.text;
        outcome.where = offsetIn(text, e.where);
    }
    outcome.trace = trace.str();
    outcome.log = std::move(logCapture.messages);
    outcome.lines = vantor::Log::seq - linesBefore;
    outcome.variables = variablesOf(global);
    return outcome;
}

// The root built directly over the text, as kiv::render builds it, with its check of the
// whole output.
vantor::MString renderLive(vantor::ZString text, kiv::Global& global) {
    vantor::MString output;
    { kiv::__kiv root(kiv::implicitRoot, text, output, global); }
    global.run()->checkText(output.getLength(), nullptr);
    return output;
}

// The root element that a program running a document builds over in, with kiv::render's check
// of the whole output; the cursor of in is left after the element.
vantor::MString renderRootElement(vantor::ZString& in, kiv::Global& global) {
    vantor::MString output;
    { kiv::__kiv root(in, output, global); }
    global.run()->checkText(output.getLength(), nullptr);
    return output;
}

// Whether text begins with the start of a kiv element ("<kiv" and " ", ">" or "/>"): only then
// can the root element over it render what kiv::render does.
bool beginsWithRootHead(std::string_view text) {
    return text.starts_with("<kiv ") || text.starts_with("<kiv>") || text.starts_with("<kiv/>");
}

// Writes one field of two outcomes, its first bytes when it is long, marked when it differs.
void printField(const char* name, const std::string& live, const std::string& prepared) {
    constexpr int shown = 4000;
    std::fprintf(stderr, "%s %s\n  live:     [%.*s]%s\n  other:    [%.*s]%s\n",
                 live == prepared ? "same" : "DIFFERENT", name, shown, live.c_str(),
                 live.size() > shown ? "..." : "", shown, prepared.c_str(),
                 prepared.size() > shown ? "..." : "");
}

[[noreturn]] void reportDifference(const char* which, const Outcome& live,
                                   const Outcome& prepared) {
    std::fprintf(stderr, "== the live render and the %s render differ\n", which);
    printField("output", live.output, prepared.output);
    printField("fault", live.fault, prepared.fault);
    printField("fault place", std::to_string(live.where), std::to_string(prepared.where));
    printField("diagnostic lines", live.trace, prepared.trace);
    printField("log lines", live.log, prepared.log);
    printField("count of log lines", std::to_string(live.lines), std::to_string(prepared.lines));
    printField("variables", live.variables, prepared.variables);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // Half of the inputs have their log lines built and taken, the others only counted.
    vantor::Log{size % 4 >= 2 ? &logCapture : nullptr};
    const vantor::ZString text(bytes, size);
    const std::string_view view(text.getData(), size);
    const Outcome live =
        outcomeOf(view, [&](kiv::Global& global) { return renderLive(text, global); });
    const Outcome plain =
        outcomeOf(view, [&](kiv::Global& global) { return kiv::render(text, global); });
    if (!(plain == live))
        reportDifference("plain", live, plain);
    // The root element reads one element, kiv::render the whole text: they are compared where
    // the element is the whole text, or faults before any text after it is reached.
    if (beginsWithRootHead(view)) {
        vantor::ZString in = text;
        const Outcome element =
            outcomeOf(view, [&](kiv::Global& global) { return renderRootElement(in, global); });
        if ((!element.fault.empty() || in.eod()) && !(element == live))
            reportDifference("root element", live, element);
    }
    const kiv::Document document(text);
    const auto throughDocument = [&](kiv::Global& global) { return kiv::render(document, global); };
    const Outcome first = outcomeOf(view, throughDocument);
    if (!(first == live))
        reportDifference("first Document", live, first);
    const Outcome second = outcomeOf(view, throughDocument);
    if (!(second == live))
        reportDifference("second Document", live, second);
    return 0;
}
