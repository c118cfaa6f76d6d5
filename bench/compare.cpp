// kiv_compare: kiv beside ctemplate and memcpy, on the same outputs, in one run.
//
// For every workload it renders the kiv document, and the same output in ctemplate's own
// form (sections with a dictionary per row, values set in the dictionary), timing
// ctemplate's parse plus render and its render of a template parsed beforehand; a memcpy
// of the output bytes gives the floor. It checks that both engines produce the same bytes,
// then prints the medians, the growth from a tenth to the full size, the peak memory of
// rendering (measured for each workload in a fresh process of its own) and the targets.
//
// Usage: kiv_compare            the tables, in Markdown
//        kiv_compare --peak W   (internal) the peak memory of rendering workload W
#include "../engine/Render"
#include "workloads.h"

#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

using kivbench::Workload;

constexpr int repetitions = 15;
constexpr kivbench::Reference ctemplateReference{"{{", "}}"};
constexpr const char* templateKey = "bench";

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

const CtemplateForm ctemplateForms[] = {
    {"pass-through", kivbench::htmlText, fillNothing, ctemplate::DO_NOT_STRIP},
    {"substitution", substitutionTemplate, fillSubstitution, ctemplate::DO_NOT_STRIP},
    {"counted-loop", countedLoopTemplate, fillCountedLoop, ctemplate::DO_NOT_STRIP},
    {"mixed", mixedTemplate, fillMixed, ctemplate::DO_NOT_STRIP},
    {"heads", headsTemplate, fillHeads, ctemplate::DO_NOT_STRIP},
    {"filtering", kivbench::textWithBlankLines, fillNothing, ctemplate::STRIP_BLANK_LINES},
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

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// One kiv::render, timed; output, when given, receives the output. Setting up the store and
// destroying the output and the store are not timed.
double runKiv(const Workload& workload, const std::string& document, std::ostream* diagnostics,
              std::string* output) {
    kiv::Global global;
    global.diagnostics = diagnostics;
    workload.setGlobals(global);
    const double start = now();
    vantor::MString rendered =
        kiv::render(vantor::ZString(document.data(), document.size()), global);
    const double time = now() - start;
    if (output)
        *output = rendered.str();
    return time;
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

    // Parse, fill and expand, from nothing; destruction is not timed.
    double runParseAndRender(std::string* output) const {
        auto cache = std::make_unique<ctemplate::TemplateCache>();
        auto dictionary = std::make_unique<ctemplate::TemplateDictionary>("top");
        std::string expanded;
        const double start = now();
        if (!cache->StringToTemplateCache(templateKey, text, form.strip))
            fail("parse");
        form.fill(*dictionary, size);
        if (!cache->ExpandWithData(templateKey, form.strip, dictionary.get(), nullptr, &expanded))
            fail("expand");
        const double time = now() - start;
        if (output)
            *output = std::move(expanded);
        return time;
    }

    // Fill and expand the template parsed beforehand; gives the times of both steps.
    void runRender(double& fill, double& expand, std::string* output) {
        auto dictionary = std::make_unique<ctemplate::TemplateDictionary>("top");
        std::string expanded;
        const double start = now();
        form.fill(*dictionary, size);
        const double filled = now();
        if (!parsed.ExpandWithData(templateKey, form.strip, dictionary.get(), nullptr, &expanded))
            fail("expand");
        expand = now() - filled;
        fill = filled - start;
        if (output)
            *output = std::move(expanded);
    }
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

// ---- one engine a process ----

// The times of one turn of a worker.
using Times = std::array<double, 3>;

// Reads or writes all count bytes from at on, or fails.
template <typename Transfer, typename Byte>
bool transferAll(Transfer transfer, int fd, Byte* at, size_t count) {
    while (count > 0) {
        const ssize_t done = transfer(fd, at, count);
        if (done <= 0)
            return false;
        at += done;
        count -= static_cast<size_t>(done);
    }
    return true;
}

// A child process that takes a turn of measurements each time it is asked. Each engine is
// timed in a process of its own, so that neither works in a C heap that the other shaped:
// whether glibc maps a large block afresh (and the engine pays for clearing its pages)
// depends on the blocks freed before. The workers take turns, so that a change in the load
// of the machine falls on both alike. A worker started later holds copies of the pipe ends
// of those before it, so workers end in the reverse order of their start, as locals do.
class Worker {
public:
    explicit Worker(const std::function<Times()>& turn) {
        int commands[2], results[2];
        if (pipe(commands) != 0 || pipe(results) != 0)
            std::exit(1);
        std::fflush(nullptr);
        pid = fork();
        if (pid < 0)
            std::exit(1);
        if (pid == 0) {
            close(commands[1]);
            close(results[0]);
            char command = 0;
            while (read(commands[0], &command, 1) == 1) {
                const Times times = turn();
                if (!transferAll(write, results[1], reinterpret_cast<const char*>(&times),
                                 sizeof times))
                    break;
            }
            _exit(0);
        }
        close(commands[0]);
        close(results[1]);
        toChild = commands[1];
        fromChild = results[0];
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() {
        close(toChild);
        close(fromChild);
        waitpid(pid, nullptr, 0);
    }

    Times takeTurn() {
        Times times{};
        const char command = 't';
        if (write(toChild, &command, 1) != 1 ||
            !transferAll(read, fromChild, reinterpret_cast<char*>(&times), sizeof times)) {
            std::fprintf(stderr, "a measuring process failed\n");
            std::exit(1);
        }
        return times;
    }

private:
    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
};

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

// The child's side: generates the document, resets the high-water mark, renders once and
// prints how far the peak rose above the resident memory before the document existed, with
// the output and document sizes. VmHWM is read rather than getrusage's ru_maxrss because
// only VmHWM can be reset, and ru_maxrss after an exec still carries the parent's peak.
int reportPeak(const std::string& name) {
    const Workload* workload = kivbench::findWorkload(name);
    if (workload == nullptr)
        return 1;
    const long baseline = statusKilobytes("VmRSS:");
    const std::string document = workload->document(workload->fullSize);
    kiv::Global global;
    global.diagnostics = nullptr;
    workload->setGlobals(global);
    if (!resetPeak())
        return 1;
    size_t outputBytes = 0;
    {
        vantor::MString output =
            kiv::render(vantor::ZString(document.data(), document.size()), global);
        outputBytes = output.getLength();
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

Peak measurePeak(const Workload& workload) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    Peak peak;
    if (length <= 0)
        return peak;
    self[length] = '\0';
    const std::string command = std::string("'") + self + "' --peak '" + workload.name + "'";
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr)
        return peak;
    if (std::fscanf(child, "%ld %zu %zu", &peak.bytes, &peak.output, &peak.document) != 3)
        peak.bytes = -1;
    pclose(child);
    return peak;
}

// ---- report ----

struct Result {
    const Workload* workload = nullptr;
    size_t outputBytes = 0;
    // Medians, in seconds.
    double kiv = 0;
    double kivTenth = 0;
    double kivDiagnostics = 0; // only for the mixed workload
    double ctemplateParseAndRender = 0;
    double ctemplateRender = 0; // filling the dictionary and expanding
    double ctemplateFill = 0;
    double ctemplateExpand = 0;
    double memcpyWarm = 0;
    double memcpyNewPages = 0;
    std::string sameOutput;
    Peak peak;
};

// "yes", or where the outputs first differ.
std::string compareOutputs(const std::string& kiv, const std::string& other) {
    if (kiv == other)
        return "yes";
    const auto difference = std::mismatch(kiv.begin(), kiv.end(), other.begin(), other.end());
    return "no: sizes " + std::to_string(kiv.size()) + " and " + std::to_string(other.size()) +
           ", first difference at byte " + std::to_string(difference.first - kiv.begin());
}

// Every repetition runs each measurement once, so that a change in the load of the machine
// falls on all of them alike and the ratios stay fair.
Result measure(const Workload& workload) {
    const size_t size = workload.fullSize;
    const std::string document = workload.document(size);
    const std::string tenth = workload.document(size / 10);
    const bool diagnostics = std::strcmp(workload.name, "mixed") == 0;
    kivbench::NullBuffer discard;
    std::ostream nullStream(&discard);
    Ctemplate ct(workload, ctemplateForm(workload), size);

    // The workers start before anything is rendered here, in the heap as it is now.
    Worker kivWorker([&] {
        return Times{runKiv(workload, document, nullptr, nullptr),
                     runKiv(workload, tenth, nullptr, nullptr),
                     diagnostics ? runKiv(workload, document, &nullStream, nullptr) : 0};
    });
    Worker ctWorker([&] {
        double fillTime = 0, expandTime = 0;
        const double parseAndRenderTime = ct.runParseAndRender(nullptr);
        ct.runRender(fillTime, expandTime, nullptr);
        return Times{parseAndRenderTime, fillTime, expandTime};
    });

    std::string kivOutput, parsedOutput, renderedOutput;
    runKiv(workload, document, nullptr, &kivOutput);
    ct.runParseAndRender(&parsedOutput);
    double fill = 0, expand = 0;
    ct.runRender(fill, expand, &renderedOutput);
    std::vector<char> warm(kivOutput.size() + 1);

    std::vector<double> kiv, kivTenth, kivDiagnostics, parseAndRender, render, fills, expands,
        copyWarm, copyNewPages;
    for (int run = 0; run < repetitions; ++run) {
        const Times kivTimes = kivWorker.takeTurn();
        kiv.push_back(kivTimes[0]);
        kivTenth.push_back(kivTimes[1]);
        kivDiagnostics.push_back(kivTimes[2]);
        const Times ctTimes = ctWorker.takeTurn();
        parseAndRender.push_back(ctTimes[0]);
        fills.push_back(ctTimes[1]);
        expands.push_back(ctTimes[2]);
        render.push_back(ctTimes[1] + ctTimes[2]);
        copyWarm.push_back(runMemcpy(kivOutput, warm.data()));
        copyNewPages.push_back(runMemcpyToNewPages(kivOutput));
    }

    Result result;
    result.workload = &workload;
    result.outputBytes = kivOutput.size();
    result.kiv = median(kiv);
    result.kivTenth = median(kivTenth);
    result.kivDiagnostics = median(kivDiagnostics);
    result.ctemplateParseAndRender = median(parseAndRender);
    result.ctemplateRender = median(render);
    result.ctemplateFill = median(fills);
    result.ctemplateExpand = median(expands);
    result.memcpyWarm = median(copyWarm);
    result.memcpyNewPages = median(copyNewPages);
    result.sameOutput = compareOutputs(kivOutput, parsedOutput);
    if (result.sameOutput == "yes")
        result.sameOutput = compareOutputs(kivOutput, renderedOutput);
    return result;
}

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 10, "model name") == 0)
            return line.substr(line.find(':') + 2);
    }
    return "unknown CPU";
}

const char* compiler() {
#if defined(__clang__)
    return "clang++ " __clang_version__;
#else
    return "g++ " __VERSION__;
#endif
}

double milliseconds(double seconds) {
    return seconds * 1000;
}

void printRow(const char* label, const Result& result, double kiv) {
    std::printf("| %s | %zu | %.2f | %.2f | %.2f | %.3f | %.2f | %.2f | %.1f | %s |\n", label,
                result.outputBytes, milliseconds(kiv), milliseconds(result.ctemplateParseAndRender),
                milliseconds(result.ctemplateRender), milliseconds(result.memcpyWarm),
                kiv / result.ctemplateParseAndRender, kiv / result.ctemplateRender,
                kiv / result.memcpyWarm, result.sameOutput.c_str());
}

void printComparison(const std::vector<Result>& results) {
    std::printf("Machine: %s, %u logical CPUs, %s, Release build; medians of %d runs; "
                "thread CPU times in ms.\n\n",
                cpuModel().c_str(), std::thread::hardware_concurrency(), compiler(), repetitions);
    std::printf("| Workload | Output bytes | kiv | ctemplate parse+render | ctemplate render | "
                "memcpy | kiv / ct parse+render | kiv / ct render | kiv / memcpy | Same "
                "bytes |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|---|\n");
    for (const Result& result : results) {
        printRow(result.workload->name, result, result.kiv);
        if (result.kivDiagnostics > 0)
            printRow("mixed, diagnostics on", result, result.kivDiagnostics);
    }
    std::printf(
        "\nNotes: ctemplate is %s, templates given as strings to its TemplateCache, no "
        "escaping. \"ctemplate render\" fills the dictionary and expands a template parsed "
        "beforehand; \"parse+render\" parses it too. Loops are sections with one dictionary "
        "per row; the constant if/else is a pair of sections, one shown once on the top "
        "dictionary. The filtering workload uses STRIP_BLANK_LINES, which drops the "
        "whitespace-only lines while parsing, so its render alone copies text. memcpy copies "
        "the output into a buffer already touched. Each engine is timed in a process of its "
        "own, the two taking turns, so that neither renders in a heap the other shaped. "
        "\"mixed, diagnostics on\" sends kiv's "
        "diagnostic lines to a stream that discards them; every other kiv figure has them "
        "off.\n\n",
        KIV_CTEMPLATE_LIBRARY);
}

void printDetail(const std::vector<Result>& results) {
    std::printf("| Workload | kiv 1/10 | kiv full | Growth | ctemplate fill | ctemplate expand | "
                "memcpy, new pages | Peak MB | Output + document MB | Peak / (3 output + "
                "document) |\n");
    std::printf("|---|--:|--:|--:|--:|--:|--:|--:|--:|--:|\n");
    for (const Result& result : results) {
        const Peak& peak = result.peak;
        const double mb = 1e6;
        std::printf("| %s | %.2f | %.2f | %.1f | %.2f | %.2f | %.3f | %.1f | %.1f | %.2f |\n",
                    result.workload->name, milliseconds(result.kivTenth), milliseconds(result.kiv),
                    result.kiv / result.kivTenth, milliseconds(result.ctemplateFill),
                    milliseconds(result.ctemplateExpand), milliseconds(result.memcpyNewPages),
                    static_cast<double>(peak.bytes) / mb,
                    static_cast<double>(peak.output + peak.document) / mb,
                    static_cast<double>(peak.bytes) /
                        static_cast<double>(3 * peak.output + peak.document));
    }
    std::printf("\nGrowth: kiv's time at full size over its time at a tenth (linear: 10). "
                "Peak: the rise of resident memory (VmHWM) while rendering once in a fresh "
                "process, the document included, over the process before the document "
                "existed.\n");
}

const char* verdict(bool holds) {
    return holds ? "holds" : "**fails**";
}

// The targets: kiv at most half of ctemplate's parse plus render and no slower than its
// render alone; pass-through at most twice a memcpy; growth at most 12 for ten times the
// size; peak memory at most three times the output plus the document.
void printTargets(const std::vector<Result>& results) {
    std::printf("\n| Workload | kiv <= ct parse+render / 2 | kiv <= ct render | kiv <= 2 memcpy | "
                "Growth <= 12 | Peak <= 3 output + document |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (const Result& result : results) {
        const bool passThrough = std::strcmp(result.workload->name, "pass-through") == 0;
        const Peak& peak = result.peak;
        std::printf("| %s | %s | %s | %s | %s | %s |\n", result.workload->name,
                    verdict(result.kiv <= result.ctemplateParseAndRender / 2),
                    verdict(result.kiv <= result.ctemplateRender),
                    passThrough ? verdict(result.kiv <= 2 * result.memcpyWarm) : "-",
                    verdict(result.kiv <= 12 * result.kivTenth),
                    verdict(peak.bytes >= 0 &&
                            static_cast<size_t>(peak.bytes) <= 3 * peak.output + peak.document));
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--peak") == 0)
        return reportPeak(argv[2]);
    if (argc != 1) {
        std::fprintf(stderr, "usage: %s\n", argv[0]);
        return 2;
    }
    std::vector<Result> results;
    for (const Workload& workload : kivbench::workloads()) {
        std::fprintf(stderr, "measuring %s\n", workload.name);
        results.push_back(measure(workload));
        results.back().peak = measurePeak(workload);
    }
    printComparison(results);
    printDetail(results);
    printTargets(results);
    return 0;
}
