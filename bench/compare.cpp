// kiv_compare: kiv beside ctemplate and memcpy, on the same outputs, in one run.
//
// For every workload it renders the kiv document with the plain call, which reads the text as it
// goes, and from a kiv::Document prepared before the timer; it renders the same output in
// ctemplate's own form (sections with a dictionary per row, values set in the dictionary), with the
// dictionaries built before the timer, timing ctemplate's parse plus expand and its expand alone of
// a template parsed beforehand; a memcpy of the output bytes into touched memory gives the floor.
// Beside the six workloads it renders html, an ordinary HTML page inside one kiv element, and
// html-bare, the same page with no element around it. It checks that all of them produce the same
// bytes, then prints the medians, the growth from a tenth to the full size, the depth pair (the
// same text inside one kiv element and inside 250 nested ones), the loop pair (the counted loop's
// output from a for and from a foreach), the peak memory of rendering (measured for each workload
// in a fresh process of its own) and the targets, as Markdown tables.
//
// Run it from a Release build, pinned to one CPU:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target kiv_compare
//   taskset -c 3 ./build-bench/bench/kiv_compare
//
// Usage: kiv_compare [--runs N] [--smaller D]
//          --runs N      the medians of N runs (15)
//          --smaller D   every workload at a D-th of its size, for a quick try (1)
//        kiv_compare --list
//                        the names of the workloads it renders, one a line
//        kiv_compare --only W plain|prepared [--smaller D]
//                        renders workload W twice, then once more, measured, and prints
//                        that render's wall time in ns; under valgrind --tool=callgrind
//                        --instr-atstart=no only that render is counted (for
//                        bench/compare-commits)
//        kiv_compare --peak W D plain|prepared
//                        (internal) the peak memory of rendering workload W at a D-th
#include "../engine/Document"
#include "../engine/Global"
#include "../engine/Render"
#include "../engine/Tag" // the element store, whichever type it has
#include "machine.h"
#include "turns.h"
#include "workloads.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
// Without valgrind's header the render of --only is not marked, and callgrind counts nothing.
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace {

using kivbench::median;
using kivbench::medians;
using kivbench::Worker;
using kivbench::Workload;
using namespace std::string_view_literals;

constexpr kivbench::Reference ctemplateReference{"{{", "}}"};
constexpr const char* templateKey = "bench";

// What a run measures: the number of runs whose medians are reported, and the divisor of
// every workload's size.
struct Settings {
    int runs = 15;
    size_t smaller = 1;
};

size_t sizeOf(const Workload& workload, const Settings& settings) {
    return workload.fullSize / settings.smaller;
}

// ---- ctemplate forms of the workloads ----

struct CtemplateForm {
    const char* workload;
    std::string (*text)(size_t size);
    void (*fill)(ctemplate::TemplateDictionary& dictionary, size_t size);
    ctemplate::Strip strip;
};

void fillNothing(ctemplate::TemplateDictionary&, size_t) {}

void fillSubstitution(ctemplate::TemplateDictionary& dictionary, size_t) {
    for (const kivbench::Variable& variable : kivbench::substitutionVariables)
        dictionary.SetValue(variable.name, variable.value);
}

void fillCountedLoop(ctemplate::TemplateDictionary& dictionary, size_t passes) {
    for (size_t i = 1; i <= passes; ++i)
        dictionary.AddSectionDictionary("ROW")->SetIntValue("i", static_cast<long>(i));
}

// The if on a constant is a section shown once, on the top dictionary, which the rows see.
void fillMixed(ctemplate::TemplateDictionary& dictionary, size_t passes) {
    dictionary.SetValue(kivbench::mixedTitle.name, kivbench::mixedTitle.value);
    dictionary.ShowSection("YES");
    for (size_t i = 1; i <= passes; ++i) {
        ctemplate::TemplateDictionary* row = dictionary.AddSectionDictionary("ROW");
        row->SetIntValue("i", static_cast<long>(i));
        for (size_t j = 1; j <= kivbench::innerPasses; ++j)
            row->AddSectionDictionary("INNER")->SetIntValue("j", static_cast<long>(j));
    }
}

void fillPage(ctemplate::TemplateDictionary& dictionary, size_t) {
    for (const kivbench::Variable& variable : kivbench::pageVariables)
        dictionary.SetValue(variable.name, variable.value);
}

void fillHeads(ctemplate::TemplateDictionary& dictionary, size_t count) {
    for (size_t index = 0; index < count; ++index)
        dictionary.SetValue(kivbench::headName(index), kivbench::headValue(index));
}

std::string substitutionTemplate(size_t references) {
    return kivbench::substitutionText(references, ctemplateReference);
}

std::string countedLoopTemplate(size_t) {
    return "{{#ROW}}item {{i}} of the list\n{{/ROW}}";
}

std::string mixedTemplate(size_t) {
    return "{{#ROW}}{{#YES}}row{{/YES}}{{#NO}}none{{/NO}} {{i}} {{title}}: "
           "{{#INNER}}[{{j}}]{{/INNER}}\n{{/ROW}}";
}

std::string headsTemplate(size_t count) {
    return kivbench::headReferences(count, ctemplateReference);
}

std::string pageTemplate(size_t bytes) {
    return kivbench::pageText(bytes, ctemplateReference);
}

const CtemplateForm ctemplateForms[] = {
    {"pass-through", kivbench::htmlText, fillNothing, ctemplate::DO_NOT_STRIP},
    {"substitution", substitutionTemplate, fillSubstitution, ctemplate::DO_NOT_STRIP},
    {"counted-loop", countedLoopTemplate, fillCountedLoop, ctemplate::DO_NOT_STRIP},
    {"mixed", mixedTemplate, fillMixed, ctemplate::DO_NOT_STRIP},
    {"heads", headsTemplate, fillHeads, ctemplate::DO_NOT_STRIP},
    {"filtering", kivbench::textWithBlankLines, fillNothing, ctemplate::STRIP_BLANK_LINES},
    {"html", pageTemplate, fillPage, ctemplate::DO_NOT_STRIP},
    {"html-bare", pageTemplate, fillPage, ctemplate::DO_NOT_STRIP},
};

const CtemplateForm& ctemplateForm(const Workload& workload) {
    for (const CtemplateForm& form : ctemplateForms) {
        if (std::strcmp(form.workload, workload.name) == 0)
            return form;
    }
    std::fprintf(stderr, "no ctemplate form for %s\n", workload.name);
    std::exit(1);
}

// ---- timing ----

// Times are the thread's CPU time, user and system: the work runs on one thread, and CPU time
// leaves out the time it waited for a processor on a busy machine.
double now() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

vantor::ZString viewOf(const std::string& text) {
    return vantor::ZString(text.data(), text.size());
}

// One kiv::render of source (a view of the text, or a prepared Document), timed; output,
// when given, receives the output. Setting up the store and destroying the output and the
// store are not timed.
template <typename Source>
double runKiv(const Workload& workload, const Source& source, std::ostream* diagnostics,
              std::string* output) {
    kiv::Global global;
    global.diagnostics = diagnostics;
    workload.setGlobals(global);
    const double start = now();
    vantor::MString rendered = kiv::render(source, global);
    const double time = now() - start;
    if (output)
        *output = rendered.str();
    return time;
}

// A Document over text, made and rendered once before any timer starts, so that the timed
// renders find whatever a Document builds on its first use built already.
std::shared_ptr<const kiv::Document> prepare(const Workload& workload, const std::string& text) {
    auto document = std::make_shared<const kiv::Document>(viewOf(text));
    runKiv(workload, *document, nullptr, nullptr);
    return document;
}

// The times of one turn of kiv on one workload: full size and a tenth, plain and prepared;
// for the mixed workload alone, both at full size again with the diagnostic lines on, sent
// to a stream that discards them.
struct KivTimes {
    double plain;
    double plainTenth;
    double prepared;
    double preparedTenth;
    double plainDiagnostics;
    double preparedDiagnostics;
};

KivTimes kivMedians(const std::vector<KivTimes>& samples) {
    return medians(samples, &KivTimes::plain, &KivTimes::plainTenth, &KivTimes::prepared,
                   &KivTimes::preparedTenth, &KivTimes::plainDiagnostics,
                   &KivTimes::preparedDiagnostics);
}

// ---- the stores alone ----

// The work that a workload gives the two stores and nothing else: the store of owned texts
// that holds each element's attributes (kiv::Attributes) and the ordered map of owned texts
// that holds the global variables (Global::variables). A render that keeps these stores
// cannot cost less; against the targets it shows what is left for everything else. Keys are
// views into a text, as the keys of an element's store are views into its document. Measured
// in a process of its own, whose texts are made there, so that kiv's worker renders in a
// heap as it was before.
struct StoreTimes {
    double alone;
};

struct Stores {
    const Workload& workload;
    size_t size;
    std::string names;                  // the attribute names and values of the elements
    std::vector<std::string> headNames; // heads: the variables' names and values
    std::vector<std::string> headValues;

    Stores(const Workload& workload, size_t size)
        : workload(workload), size(size), names("exprtruenamejstart1end5step") {
        if (std::strcmp(workload.name, "heads") != 0)
            return;
        for (size_t index = 0; index < size; ++index) {
            headNames.push_back(kivbench::headName(index));
            headValues.push_back(kivbench::headValue(index));
        }
    }

    // What a worker's turn does: makes the texts in the worker and returns the turn.
    static std::function<StoreTimes()> turns(const Workload& workload, size_t size) {
        auto stores = std::make_shared<const Stores>(workload, size);
        return [stores] { return StoreTimes{stores->run()}; };
    }

    // Whether the stores' work of the workload is measured: for mixed and heads.
    static bool measured(const Workload& workload) {
        return std::strcmp(workload.name, "mixed") == 0 || std::strcmp(workload.name, "heads") == 0;
    }

    // The stores' work of the workload, timed.
    double run() const {
        return std::strcmp(workload.name, "mixed") == 0 ? timed([this] { return mixed(); })
                                                        : timed([this] { return heads(); });
    }

private:
    template <typename Work> static double timed(Work work) {
        const double start = now();
        const size_t kept = work();
        const double time = now() - start;
        // Keeps the compiler from dropping the work as unread.
        __asm__ __volatile__("" : : "r"(kept) : "memory");
        return time;
    }

    vantor::ZString part(size_t at, size_t length) const {
        return vantor::ZString(names.data() + at, length);
    }
    static void store(kiv::Attributes& attributes, vantor::ZString name, vantor::ZString value) {
        attributes.try_emplace(name, value);
    }

    // Every outer pass: the if's store of its one attribute, the nested for's of its four and
    // its loop variable, which takes one value a pass; both built and destroyed.
    size_t mixed() const {
        size_t entries = 0;
        for (size_t pass = 0; pass < size; ++pass) {
            kiv::Attributes condition;
            store(condition, part(0, 4), part(4, 4));
            kiv::Attributes loop;
            store(loop, part(8, 4), part(12, 1));
            store(loop, part(13, 5), part(18, 1));
            store(loop, part(19, 3), part(22, 1));
            store(loop, part(23, 4), part(18, 1));
            vantor::MString& variable = loop.try_emplace(loop.find("name"sv)->second).first->second;
            for (size_t inner = 1; inner <= kivbench::innerPasses; ++inner) {
                const char digit = static_cast<char>('0' + inner);
                variable.assign(&digit, 1);
            }
            entries += condition.size() + loop.size();
        }
        return entries;
    }

    // Every set element's store of its three attributes, the variable set in the global
    // store; then every variable looked up once.
    size_t heads() const {
        kiv::Global global;
        const vantor::ZString scope("global", 6);
        for (size_t index = 0; index < size; ++index) {
            const vantor::ZString name(headNames[index].data(), headNames[index].size());
            const vantor::ZString value(headValues[index].data(), headValues[index].size());
            kiv::Attributes attributes;
            store(attributes, part(8, 4), name);
            store(attributes, vantor::ZString("value", 5), value);
            store(attributes, vantor::ZString("scope", 5), scope);
            global.variables[vantor::MString(name)] = attributes.find("value"sv)->second;
        }
        size_t bytes = 0;
        for (const std::string& name : headNames)
            bytes += global.variables.find(std::string_view(name))->second.getLength();
        return bytes;
    }
};

// kiv on one workload: its document at full size and at a tenth.
struct Kiv {
    const Workload& workload;
    std::string full;
    std::string tenth;
    bool diagnostics;
    kivbench::NullBuffer discard;
    std::ostream nullStream{&discard};

    Kiv(const Workload& workload, size_t size)
        : workload(workload), full(workload.document(size)), tenth(workload.document(size / 10)),
          diagnostics(std::strcmp(workload.name, "mixed") == 0) {}

    // What a worker's turn does: prepares the documents and returns the turn.
    std::function<KivTimes()> turns() {
        std::shared_ptr<const kiv::Document> preparedFull = prepare(workload, full);
        std::shared_ptr<const kiv::Document> preparedTenth = prepare(workload, tenth);
        return [this, preparedFull, preparedTenth] {
            KivTimes times{};
            times.plain = runKiv(workload, viewOf(full), nullptr, nullptr);
            times.plainTenth = runKiv(workload, viewOf(tenth), nullptr, nullptr);
            times.prepared = runKiv(workload, *preparedFull, nullptr, nullptr);
            times.preparedTenth = runKiv(workload, *preparedTenth, nullptr, nullptr);
            if (diagnostics) {
                times.plainDiagnostics = runKiv(workload, viewOf(full), &nullStream, nullptr);
                times.preparedDiagnostics = runKiv(workload, *preparedFull, &nullStream, nullptr);
            }
            return times;
        };
    }
};

// The times of one turn of ctemplate: parse and expand, filling the dictionary, expanding a
// template parsed beforehand.
struct CtemplateTimes {
    double parseAndExpand;
    double fill;
    double expand;
};

CtemplateTimes ctemplateMedians(const std::vector<CtemplateTimes>& samples) {
    return medians(samples, &CtemplateTimes::parseAndExpand, &CtemplateTimes::fill,
                   &CtemplateTimes::expand);
}

// ctemplate on one workload: the template text, and the same text parsed beforehand.
struct Ctemplate {
    const Workload& workload;
    const CtemplateForm& form;
    size_t size;
    std::string text;
    ctemplate::TemplateCache parsed;

    Ctemplate(const Workload& workload, const CtemplateForm& form, size_t size)
        : workload(workload), form(form), size(size), text(form.text(size)) {
        if (!parsed.StringToTemplateCache(templateKey, text, form.strip))
            fail("parse");
    }

    [[noreturn]] void fail(const char* what) const {
        std::fprintf(stderr, "ctemplate %s failed for %s\n", what, workload.name);
        std::exit(1);
    }

    // Parses and expands, with the dictionary filled beforehand: only the parse and the
    // expansion are timed.
    double runParseAndExpand(std::string* output) const {
        auto cache = std::make_unique<ctemplate::TemplateCache>();
        auto dictionary = std::make_unique<ctemplate::TemplateDictionary>("top");
        form.fill(*dictionary, size);
        std::string expanded;
        const double start = now();
        if (!cache->StringToTemplateCache(templateKey, text, form.strip))
            fail("parse");
        if (!cache->ExpandWithData(templateKey, form.strip, dictionary.get(), nullptr, &expanded))
            fail("expand");
        const double time = now() - start;
        if (output)
            *output = std::move(expanded);
        return time;
    }

    // Fills a dictionary and expands the template parsed beforehand, timing each step.
    void runFillAndExpand(CtemplateTimes& times, std::string* output) {
        auto dictionary = std::make_unique<ctemplate::TemplateDictionary>("top");
        std::string expanded;
        const double start = now();
        form.fill(*dictionary, size);
        const double filled = now();
        if (!parsed.ExpandWithData(templateKey, form.strip, dictionary.get(), nullptr, &expanded))
            fail("expand");
        times.expand = now() - filled;
        times.fill = filled - start;
        if (output)
            *output = std::move(expanded);
    }

    std::function<CtemplateTimes()> turns() {
        return [this] {
            CtemplateTimes times{};
            times.parseAndExpand = runParseAndExpand(nullptr);
            runFillAndExpand(times, nullptr);
            return times;
        };
    }
};

// The times of copying the output bytes: into a buffer already touched, and into new pages.
struct CopyTimes {
    double warm;
    double newPages;
};

// One copy of bytes into target, timed.
double runMemcpy(const std::string& bytes, char* target) {
    const double start = now();
    std::memcpy(target, bytes.data(), bytes.size());
    // Keeps the compiler from dropping the copy as unread.
    __asm__ __volatile__("" : : "r"(target) : "memory");
    return now() - start;
}

// One copy of bytes into newly mapped pages, timed with the page faults it takes.
double runMemcpyToNewPages(const std::string& bytes) {
    const size_t size = bytes.size() + 1;
    const double start = now();
    void* target = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (target == MAP_FAILED)
        std::exit(1);
    std::memcpy(target, bytes.data(), bytes.size());
    __asm__ __volatile__("" : : "r"(target) : "memory");
    const double time = now() - start;
    munmap(target, size);
    return time;
}

// ---- peak memory, in a process of its own ----

// A field of /proc/self/status in kB, or -1.
long statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0)
            return std::atol(line.c_str() + length);
    }
    return -1;
}

// Resets the high-water mark of resident memory to what is resident now.
bool resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return clear.good();
}

// The child's side: generates the document, resets the high-water mark, renders once (from a
// Document made after the reset, when prepared) and prints how far the peak rose above the
// resident memory before the document existed, with the output and document sizes. VmHWM is
// read rather than getrusage's ru_maxrss because only VmHWM can be reset, and ru_maxrss after
// an exec still carries the parent's peak.
int reportPeak(const std::string& name, size_t smaller, bool prepared) {
    const Workload* workload = kivbench::findWorkload(name);
    if (workload == nullptr || smaller == 0)
        return 1;
    const long baseline = statusKilobytes("VmRSS:");
    const std::string document = workload->document(workload->fullSize / smaller);
    kiv::Global global;
    global.diagnostics = nullptr;
    workload->setGlobals(global);
    if (!resetPeak())
        return 1;
    size_t outputBytes = 0;
    if (prepared) {
        const kiv::Document preparedDocument(viewOf(document));
        outputBytes = kiv::render(preparedDocument, global).getLength();
    } else {
        outputBytes = kiv::render(viewOf(document), global).getLength();
    }
    const long peak = statusKilobytes("VmHWM:");
    std::printf("%ld %zu %zu\n", (peak - baseline) * 1024, outputBytes, document.size());
    return 0;
}

struct Peak {
    long bytes = -1;
    size_t output = 0;
    size_t document = 0;
};

Peak measurePeak(const Workload& workload, const Settings& settings, bool prepared) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    Peak peak;
    if (length <= 0)
        return peak;
    self[length] = '\0';
    const std::string command = std::string("'") + self + "' --peak '" + workload.name + "' " +
                                std::to_string(settings.smaller) +
                                (prepared ? " prepared" : " plain");
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return peak;
    if (std::fscanf(child, "%ld %zu %zu", &peak.bytes, &peak.output, &peak.document) != 3)
        peak.bytes = -1;
    pclose(child);
    return peak;
}

// ---- measurements ----

// "yes", or where the outputs first differ.
std::string compareOutputs(const std::string& kiv, const std::string& other) {
    if (kiv == other)
        return "yes";
    const auto difference = std::mismatch(kiv.begin(), kiv.end(), other.begin(), other.end());
    return "no: sizes " + std::to_string(kiv.size()) + " and " + std::to_string(other.size()) +
           ", first difference at byte " + std::to_string(difference.first - kiv.begin());
}

// "yes" when every other output equals the first, or where the first difference is.
std::string compareAll(const std::vector<std::string>& outputs) {
    for (size_t index = 1; index < outputs.size(); ++index) {
        std::string same = compareOutputs(outputs[0], outputs[index]);
        if (same != "yes")
            return same;
    }
    return "yes";
}

// The output of each way kiv renders a workload: plain, then prepared.
std::vector<std::string> kivOutputs(const Kiv& kiv) {
    std::vector<std::string> outputs(2);
    runKiv(kiv.workload, viewOf(kiv.full), nullptr, &outputs[0]);
    runKiv(kiv.workload, *prepare(kiv.workload, kiv.full), nullptr, &outputs[1]);
    return outputs;
}

struct Result {
    const Workload* workload = nullptr;
    size_t outputBytes = 0;
    // Medians, in seconds.
    KivTimes kiv{};
    CtemplateTimes ctemplate{};
    CopyTimes copy{};
    double storesAlone = 0;
    std::string sameOutput;
    Peak peak;
    Peak preparedPeak;
};

// Every repetition runs each measurement once, so that a change in the load of the machine
// falls on all of them alike and the ratios stay fair.
Result measure(const Workload& workload, const Settings& settings) {
    Kiv kiv(workload, sizeOf(workload, settings));
    Ctemplate ct(workload, ctemplateForm(workload), sizeOf(workload, settings));

    // The workers start before anything is rendered here, in the heap as it is now.
    Worker<KivTimes> kivWorker([&] { return kiv.turns(); });
    Worker<CtemplateTimes> ctWorker([&] { return ct.turns(); });
    // Only for the workloads whose stores are measured, so that the others are measured as
    // they were before.
    std::optional<Worker<StoreTimes>> storesWorker;
    if (Stores::measured(workload))
        storesWorker.emplace([&] { return Stores::turns(workload, sizeOf(workload, settings)); });

    std::vector<std::string> outputs = kivOutputs(kiv);
    outputs.emplace_back();
    ct.runParseAndExpand(&outputs.back());
    outputs.emplace_back();
    CtemplateTimes unused{};
    ct.runFillAndExpand(unused, &outputs.back());
    const std::string& output = outputs[0];
    std::vector<char> warm(output.size() + 1);

    std::vector<KivTimes> kivTimes;
    std::vector<CtemplateTimes> ctTimes;
    std::vector<CopyTimes> copyTimes;
    std::vector<StoreTimes> storeTimes;
    for (int run = 0; run < settings.runs; ++run) {
        kivTimes.push_back(kivWorker.takeTurn());
        ctTimes.push_back(ctWorker.takeTurn());
        if (storesWorker)
            storeTimes.push_back(storesWorker->takeTurn());
        copyTimes.push_back({runMemcpy(output, warm.data()), runMemcpyToNewPages(output)});
    }

    Result result;
    result.workload = &workload;
    result.outputBytes = output.size();
    result.kiv = kivMedians(kivTimes);
    result.ctemplate = ctemplateMedians(ctTimes);
    result.copy = medians(copyTimes, &CopyTimes::warm, &CopyTimes::newPages);
    if (storesWorker)
        result.storesAlone = median(storeTimes, &StoreTimes::alone);
    result.sameOutput = compareAll(outputs);
    return result;
}

// Two kiv workloads timed in turns, as a workload's kiv and ctemplate are: the depth pair (the
// same text inside one element and inside nestingDepth nested ones) and the loop pair (the
// counted loop's output from a for and from a foreach).
struct PairResult {
    KivTimes first{};
    KivTimes second{};
    std::string sameOutput;
};

PairResult measurePair(const Workload& firstWorkload, const Workload& secondWorkload,
                       const Settings& settings) {
    Kiv first(firstWorkload, sizeOf(firstWorkload, settings));
    Kiv second(secondWorkload, sizeOf(secondWorkload, settings));
    Worker<KivTimes> firstWorker([&] { return first.turns(); });
    Worker<KivTimes> secondWorker([&] { return second.turns(); });

    std::vector<std::string> outputs = kivOutputs(first);
    for (std::string& output : kivOutputs(second))
        outputs.push_back(std::move(output));

    std::vector<KivTimes> firstTimes, secondTimes;
    for (int run = 0; run < settings.runs; ++run) {
        firstTimes.push_back(firstWorker.takeTurn());
        secondTimes.push_back(secondWorker.takeTurn());
    }
    return {kivMedians(firstTimes), kivMedians(secondTimes), compareAll(outputs)};
}

// ---- report ----

double milliseconds(double seconds) {
    return seconds * 1000;
}

bool named(const Result& result, const char* name) {
    return std::strcmp(result.workload->name, name) == 0;
}

void printRow(const char* label, const Result& result, double kiv, double prepared) {
    const CtemplateTimes& ct = result.ctemplate;
    std::printf(
        "| %s | %zu | %.2f | %.2f | %.2f | %.2f | %.3f | %.2f | %.2f | %.2f | %.1f | %s |\n", label,
        result.outputBytes, milliseconds(kiv), milliseconds(prepared),
        milliseconds(ct.parseAndExpand), milliseconds(ct.expand), milliseconds(result.copy.warm),
        kiv / ct.parseAndExpand, prepared / ct.expand, kiv / ct.expand, kiv / result.copy.warm,
        result.sameOutput.c_str());
}

void printComparison(const std::vector<Result>& results, const Settings& settings) {
    std::printf("Machine: %s; medians of %d runs; thread CPU times in ms.\n\n",
                kivbench::machine().c_str(), settings.runs);
    if (settings.smaller > 1)
        std::printf("Every workload at 1/%zu of its size.\n\n", settings.smaller);
    std::printf("| Workload | Output bytes | kiv | kiv prepared | ct parse+expand | ct expand | "
                "memcpy | kiv / ct parse+expand | prepared / ct expand | kiv / ct expand | "
                "kiv / memcpy | Same bytes |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
    for (const Result& result : results) {
        printRow(result.workload->name, result, result.kiv.plain, result.kiv.prepared);
        if (result.kiv.plainDiagnostics > 0)
            printRow("mixed, diagnostics on", result, result.kiv.plainDiagnostics,
                     result.kiv.preparedDiagnostics);
    }
    std::printf(
        "\nNotes: \"kiv\" renders the text with the plain call, which reads it as it goes; "
        "\"kiv prepared\" renders a kiv::Document made (and rendered once) before the timer. "
        "Each render has a fresh store and output, not timed. ctemplate is %s, templates given "
        "as strings to its TemplateCache, no escaping, its dictionaries filled before the "
        "timer: \"ct parse+expand\" parses and expands, \"ct expand\" expands a template "
        "parsed beforehand. Loops are sections with one dictionary per row; the constant "
        "if/else is a pair of sections, one shown once on the top dictionary. The filtering "
        "workload uses STRIP_BLANK_LINES, which drops the whitespace-only lines while "
        "parsing, so its expand alone copies text. memcpy copies the output into a buffer "
        "already touched. Each engine is timed in a process of its own, the two taking "
        "turns, so that neither renders in a heap the other shaped; each turn is taken twice "
        "and the second timed, so that neither renders in caches the other left. "
        "\"mixed, diagnostics on\" sends kiv's diagnostic lines to a stream that discards "
        "them; every other kiv figure has them off. html is an HTML page of common elements, "
        "many of whose names begin as a kiv element's do, with five global references "
        "(ctemplate: five variables), inside one kiv element; html-bare is the same page "
        "without it.\n\n",
        KIV_CTEMPLATE_LIBRARY);
}

double ratio(long bytes, double of) {
    return static_cast<double>(bytes) / of;
}

void printDetail(const std::vector<Result>& results) {
    std::printf("| Workload | kiv 1/10 | kiv full | Growth | prepared 1/10 | prepared full | "
                "Prepared growth | ct fill | memcpy, new pages | Peak MB | Peak MB, prepared | "
                "Output + document MB | Peak / (3 output + document) |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Result& result : results) {
        const KivTimes& kiv = result.kiv;
        const Peak& peak = result.peak;
        const double mb = 1e6;
        std::printf("| %s | %.2f | %.2f | %.1f | %.2f | %.2f | %.1f | %.2f | %.3f | %.1f | %.1f | "
                    "%.1f | %.2f |\n",
                    result.workload->name, milliseconds(kiv.plainTenth), milliseconds(kiv.plain),
                    kiv.plain / kiv.plainTenth, milliseconds(kiv.preparedTenth),
                    milliseconds(kiv.prepared), kiv.prepared / kiv.preparedTenth,
                    milliseconds(result.ctemplate.fill), milliseconds(result.copy.newPages),
                    ratio(peak.bytes, mb), ratio(result.preparedPeak.bytes, mb),
                    static_cast<double>(peak.output + peak.document) / mb,
                    ratio(peak.bytes, static_cast<double>(3 * peak.output + peak.document)));
    }
    std::printf("\nGrowth: kiv's time at full size over its time at a tenth (linear: 10). "
                "ct fill: ctemplate's filling of the dictionaries, which no other figure "
                "includes. Peak: the rise of resident memory (VmHWM) while rendering once in a "
                "fresh process, the document included (and, prepared, the Document made "
                "before the render), over the process before the document existed.\n\n");
}

const char* verdict(bool holds) {
    return holds ? "holds" : "**fails**";
}

// The most that ten times the input may cost, in times the cost of the input: heads keeps
// its variables in an ordered store, whose lookups grow as log n.
double growthLimit(const Workload& workload) {
    return std::strcmp(workload.name, "heads") == 0 ? 13.5 : 12;
}

bool growthHolds(const Workload& workload, double full, double tenth) {
    return full <= growthLimit(workload) * tenth;
}

void printDepth(const PairResult& depth) {
    const auto row = [&](const char* label, double shallow, double deep, double deepTenth) {
        std::printf("| %s | %.2f | %.2f | %.2f | %.1f | %s | %s | %s |\n", label,
                    milliseconds(shallow), milliseconds(deep), deep / shallow, deep / deepTenth,
                    depth.sameOutput.c_str(), verdict(deep <= 1.5 * shallow),
                    verdict(growthHolds(kivbench::deepWorkload(), deep, deepTenth)));
    };
    std::printf("| Depth pair | 1 level | %zu levels | %zu levels / 1 | Growth, %zu levels | "
                "Same bytes | %zu levels <= 1.5 x 1 | Growth <= 12 |\n",
                kivbench::nestingDepth, kivbench::nestingDepth, kivbench::nestingDepth,
                kivbench::nestingDepth);
    std::printf("|---|--:|--:|--:|--:|---|---|---|\n");
    row("kiv", depth.first.plain, depth.second.plain, depth.second.plainTenth);
    row("kiv prepared", depth.first.prepared, depth.second.prepared, depth.second.preparedTenth);
    std::printf("\nThe depth pair: %s, and the same text inside one, medians in ms as above.\n\n",
                kivbench::deepWorkload().description);
}

// The loop pair: a pass of foreach over a short item costs no more than a counted one.
void printLoops(const PairResult& loops) {
    const auto row = [&](const char* label, double counted, double items) {
        std::printf("| %s | %.2f | %.2f | %.2f | %s | %s |\n", label, milliseconds(counted),
                    milliseconds(items), items / counted, loops.sameOutput.c_str(),
                    verdict(items <= counted));
    };
    std::printf("| Loop pair | for | foreach | foreach / for | Same bytes | foreach <= for |\n");
    std::printf("|---|--:|--:|--:|---|---|\n");
    row("kiv", loops.first.plain, loops.second.plain);
    row("kiv prepared", loops.first.prepared, loops.second.prepared);
    std::printf("\nThe loop pair: the counted loop, and the %s, medians in ms as above.\n\n",
                kivbench::foreachWorkload().description);
}

// The targets: where the work is structure (mixed, counted loop, heads), kiv at most half of
// ctemplate's parse plus expand, and prepared at most half of its expand alone; substitution
// no slower than ctemplate's expand alone; pass-through at most 1.5 times a memcpy; growth at
// most 12 for ten times the size (heads 13.5); peak memory at most three times the output plus
// the document. A target that does not apply to a workload is "-".
void printTargets(const std::vector<Result>& results) {
    std::printf("| Workload | kiv <= 0.5 x ct parse+expand | kiv prepared <= 0.5 x ct expand | "
                "kiv <= ct expand | kiv <= 1.5 x memcpy | Growth <= 12 | Prepared growth <= 12 "
                "| Peak <= 3 output + document |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const Result& result : results) {
        const Workload& workload = *result.workload;
        const KivTimes& kiv = result.kiv;
        const CtemplateTimes& ct = result.ctemplate;
        const bool structure =
            named(result, "mixed") || named(result, "counted-loop") || named(result, "heads");
        const bool loop = named(result, "mixed") || named(result, "counted-loop");
        const Peak& peak = result.peak;
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", workload.name,
                    structure ? verdict(kiv.plain <= 0.5 * ct.parseAndExpand) : "-",
                    loop ? verdict(kiv.prepared <= 0.5 * ct.expand) : "-",
                    named(result, "substitution") ? verdict(kiv.plain <= ct.expand) : "-",
                    named(result, "pass-through") ? verdict(kiv.plain <= 1.5 * result.copy.warm)
                                                  : "-",
                    verdict(growthHolds(workload, kiv.plain, kiv.plainTenth)),
                    verdict(growthHolds(workload, kiv.prepared, kiv.preparedTenth)),
                    verdict(peak.bytes >= 0 &&
                            static_cast<size_t>(peak.bytes) <= 3 * peak.output + peak.document));
    }
    std::printf("\nGrowth: heads at most 13.5, as its ordered store grows as log n.\n");
}

// The stores alone against the target: the share of half ctemplate's parse plus expand that
// the stores take before anything else of the render is done.
void printStores(const std::vector<Result>& results) {
    std::printf("\n| Workload | Stores alone | 0.5 x ct parse+expand | Stores alone / (0.5 x ct "
                "parse+expand) | kiv prepared | Stores alone / kiv prepared |\n");
    std::printf("|---|--:|--:|--:|--:|--:|\n");
    for (const Result& result : results) {
        const double stores = result.storesAlone;
        if (stores <= 0)
            continue;
        const double target = 0.5 * result.ctemplate.parseAndExpand;
        std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.2f |\n", result.workload->name,
                    milliseconds(stores), milliseconds(target), stores / target,
                    milliseconds(result.kiv.prepared), stores / result.kiv.prepared);
    }
    std::printf(
        "\nStores alone: the work that the workload gives the element stores and the global "
        "store (both of owned texts, in name order) and nothing else, timed in kiv's "
        "process.\n");
}

// ---- the workloads, and one render alone for a profiler ----

// The workloads compared with ctemplate, in the order of the tables: the six, then the html
// workload and its page alone.
std::vector<const Workload*> comparedWorkloads() {
    std::vector<const Workload*> compared;
    for (std::span<const Workload> group : {kivbench::workloads(), kivbench::pageWorkloads()}) {
        for (const Workload& workload : group)
            compared.push_back(&workload);
    }
    return compared;
}

// Every workload that kiv_compare renders: those compared, then the pairs' own.
std::vector<const Workload*> renderedWorkloads() {
    std::vector<const Workload*> rendered = comparedWorkloads();
    for (const Workload* workload :
         {&kivbench::foreachWorkload(), &kivbench::shallowWorkload(), &kivbench::deepWorkload()})
        rendered.push_back(workload);
    return rendered;
}

void listWorkloads() {
    for (const Workload* workload : renderedWorkloads())
        std::printf("%s\n", workload->name);
}

long long nanoseconds(const timespec& time) {
    return static_cast<long long>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Renders source twice, then once more, measured, and prints the wall time of the last render
// in ns. The two before it make the measured render run as in a program that renders again and
// again: in caches that hold its code and data, and in a heap that already holds pages for its
// blocks (glibc maps the first render's large blocks afresh and returns them, then serves the
// second's from its heap, which keeps them). Only the measured render runs inside callgrind's
// instrumentation, so that under valgrind --tool=callgrind --instr-atstart=no the counts are
// its alone.
template <typename Source> void renderWarm(const Workload& workload, const Source& source) {
    runKiv(workload, source, nullptr, nullptr);
    runKiv(workload, source, nullptr, nullptr);
    kiv::Global global;
    global.diagnostics = nullptr;
    workload.setGlobals(global);
    timespec start{}, end{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    CALLGRIND_START_INSTRUMENTATION;
    const vantor::MString rendered = kiv::render(source, global);
    CALLGRIND_STOP_INSTRUMENTATION;
    clock_gettime(CLOCK_MONOTONIC, &end);
    std::printf("%lld\n", nanoseconds(end) - nanoseconds(start));
}

// kiv_compare --only: one workload rendered one way, from the text or from a Document.
void renderOnly(const Workload& workload, bool prepared, const Settings& settings) {
    const std::string text = workload.document(sizeOf(workload, settings));
    if (prepared)
        renderWarm(workload, kiv::Document(viewOf(text)));
    else
        renderWarm(workload, viewOf(text));
}

// Reads the options from argv[first] on into settings; false when they are not understood.
bool readSettings(int first, int argc, char** argv, Settings& settings) {
    for (int index = first; index + 1 < argc; index += 2) {
        const int value = std::atoi(argv[index + 1]);
        if (value < 1)
            return false;
        if (std::strcmp(argv[index], "--runs") == 0)
            settings.runs = value;
        else if (std::strcmp(argv[index], "--smaller") == 0)
            settings.smaller = static_cast<size_t>(value);
        else
            return false;
    }
    return (argc - first) % 2 == 0;
}

int usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s [--runs N] [--smaller D]\n"
                 "       %s --list\n"
                 "       %s --only WORKLOAD plain|prepared [--smaller D]\n",
                 program, program, program);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--peak") == 0)
        return reportPeak(argv[2], static_cast<size_t>(std::atol(argv[3])),
                          std::strcmp(argv[4], "prepared") == 0);
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        listWorkloads();
        return 0;
    }
    Settings settings;
    if (argc >= 4 && std::strcmp(argv[1], "--only") == 0) {
        const Workload* workload = kivbench::findWorkload(argv[2]);
        const std::string way = argv[3];
        if (workload == nullptr || (way != "plain" && way != "prepared") ||
            !readSettings(4, argc, argv, settings))
            return usage(argv[0]);
        renderOnly(*workload, way == "prepared", settings);
        return 0;
    }
    if (!readSettings(1, argc, argv, settings))
        return usage(argv[0]);
    std::vector<Result> results;
    for (const Workload* workload : comparedWorkloads()) {
        std::fprintf(stderr, "measuring %s\n", workload->name);
        results.push_back(measure(*workload, settings));
        results.back().peak = measurePeak(*workload, settings, false);
        results.back().preparedPeak = measurePeak(*workload, settings, true);
    }
    std::fprintf(stderr, "measuring the depth pair\n");
    const PairResult depth =
        measurePair(kivbench::shallowWorkload(), kivbench::deepWorkload(), settings);
    std::fprintf(stderr, "measuring the loop pair\n");
    const PairResult loops =
        measurePair(*kivbench::findWorkload("counted-loop"), kivbench::foreachWorkload(), settings);
    printComparison(results, settings);
    printDetail(results);
    printDepth(depth);
    printLoops(loops);
    printTargets(results);
    printStores(results);
    return 0;
}
