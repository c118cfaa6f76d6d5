// kiv_records: the records workload (records.h) with kiv, ctemplate, Jinja2 and Handlebars, in
// one run.
//
// Every engine renders the same HTML table from the same 100,000 records. kiv loads the JSON
// text with kiv::Data::fromJson and renders a template that filters, computes the amount and
// the total and joins the tags itself; it is timed loading and rendering, and rendering alone
// with the data loaded once. ctemplate, which cannot compute, expands the table from
// dictionaries filled before its timer with the rows and values computed here. Jinja2 and
// Handlebars run in scripts beside this program (records_jinja2.py, records_handlebars.js),
// each a child process that times itself: parsing the JSON text and rendering, and rendering
// alone. All of them are timed by wall time, as the scripts' interpreters do work on threads
// of their own. Every engine renders in a process of its own, and they take turns, each turn
// taken twice and the second timed. Every engine's table is checked against the table built
// here without any engine: its rows are counted and its normalized text hashed.
//
// Run it from a Release build, pinned to one CPU (the scripts inherit the pinning):
//   cmake --preset bench && cmake --build --preset bench --target kiv_records
//   taskset -c 3 ./build-bench/bench/kiv_records
//
// Usage: kiv_records [--runs N] [--records N]
//          --runs N      the medians of N runs (15)
//          --records N   N records (100000)
// A peer that cannot be run (ctemplate not built in, Jinja2 or Handlebars not installed: see
// bench/setup-peers) is reported as n/a.
#include "../Vantor/Exception"
#include "../engine/Data"
#include "../engine/Document"
#include "../engine/Global"
#include "../engine/Render"
#include "machine.h"
#include "records.h"
#include "turns.h"

#ifdef KIV_RECORDS_CTEMPLATE
#include <ctemplate/template.h>
#include <ctemplate/template_cache.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using kivbench::Record;
using kivbench::Worker;

struct Settings {
    int runs = 15;
    size_t records = kivbench::recordCount;
};

// Wall time, in seconds.
double now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

double milliseconds(double seconds) {
    return seconds * 1000;
}

// What one engine gave: its medians in seconds (negative where it has no such figure) and the
// table it rendered, or why it gave nothing.
struct Outcome {
    std::string engine;
    double loadAndRender = -1;
    double render = -1;
    double fill = -1;    // ctemplate: filling its dictionaries, before its timer
    std::string version; // the engine's and its interpreter's, as the script gives them
    std::string table;
    std::string missing; // empty when the engine ran
};

Outcome missingEngine(std::string engine, std::string why) {
    Outcome outcome;
    outcome.engine = std::move(engine);
    outcome.missing = std::move(why);
    return outcome;
}

// ---- kiv ----

// The table as a kiv template: escaping on for the whole of it, the filter a where, the
// amount and the running total of the amounts set by expressions, the joined tags computed in
// place.
std::string kivTemplate() {
    return std::string("<kiv escape=\"html\"><set name=\"total\" value=\"0\"/>")
        .append(kivbench::tableHead)
        .append("<foreach name=\"row\" in=\"records\" where=\"#[row.qty] > 0\">"
                "<set name=\"amount\" expr=\"fixed(#[row.qty] * #[row.price], 2)\"/>"
                "<set name=\"total\" expr=\"total + amount\"/>"
                "<tr><td>#[row.name]</td><td>#[row.qty]</td><td>#[row.price]</td>"
                "<td>$[amount]</td><td>$[= join(#[row.tags], ', ')]</td></tr>\n</foreach>")
        .append(kivbench::totalHead)
        .append("$[= fixed(total, 2)]")
        .append(kivbench::totalTail)
        .append("</kiv>");
}

struct KivTimes {
    double loadAndRender;
    double render;
};

// kiv on the records: the template prepared as a Document before any timer; the JSON text
// loaded by each load and render, and once for all the renders alone. A fresh store for each
// render; setting it up and destroying it, the data and the output are not timed.
class Kiv {
public:
    explicit Kiv(const std::string& json)
        : json(json), text(kivTemplate()), document(vantor::ZString(text.data(), text.size())) {}

    double loadAndRender(std::string* output) const {
        kiv::Global global;
        global.diagnostics = nullptr;
        const double start = now();
        global.data = kiv::Data::fromJson(json);
        const vantor::MString table = kiv::render(document, global);
        const double time = now() - start;
        if (output)
            *output = table.str();
        return time;
    }

    double render(const std::shared_ptr<const kiv::Data>& data) const {
        kiv::Global global;
        global.diagnostics = nullptr;
        global.data = data;
        const double start = now();
        const vantor::MString table = kiv::render(document, global);
        return now() - start;
    }

    // What a worker's turn does: loads the data for the renders alone in the worker, and
    // returns the turn.
    std::function<KivTimes()> turns() const {
        std::shared_ptr<const kiv::Data> data = kiv::Data::fromJson(json);
        return [this, data] { return KivTimes{loadAndRender(nullptr), render(data)}; };
    }

private:
    const std::string& json;
    const std::string text;
    const kiv::Document document;
};

// ---- ctemplate ----

#ifdef KIV_RECORDS_CTEMPLATE

constexpr const char* templateKey = "records";

// The table as a ctemplate template: auto-escaped as HTML, a section dictionary per row and
// per tag, the tags' separator a section of its own.
std::string ctemplateText() {
    return std::string("{{%AUTOESCAPE context=\"HTML\"}}")
        .append(kivbench::tableHead)
        .append("{{#ROW}}<tr><td>{{name}}</td><td>{{qty}}</td><td>{{price}}</td><td>{{amount}}"
                "</td><td>{{#TAG}}{{tag}}{{#TAG_separator}}, {{/TAG_separator}}{{/TAG}}</td></tr>\n"
                "{{/ROW}}")
        .append(kivbench::totalHead)
        .append("{{total}}")
        .append(kivbench::totalTail);
}

// The rows that pass the table's filter, each with its computed amount, and the total.
void fill(ctemplate::TemplateDictionary& dictionary, const std::vector<Record>& records) {
    for (const Record& record : records) {
        if (!kivbench::hasRow(record))
            continue;
        ctemplate::TemplateDictionary* row = dictionary.AddSectionDictionary("ROW");
        row->SetValue("name", record.name);
        row->SetIntValue("qty", record.qty);
        row->SetValue("price", record.price);
        row->SetValue("amount", kivbench::amountOf(record));
        for (const std::string_view tag : record.tags)
            row->AddSectionDictionary("TAG")->SetValue(
                "tag", ctemplate::TemplateString(tag.data(), tag.size()));
    }
    dictionary.SetValue("total", kivbench::totalOf(records));
}

struct CtemplateTimes {
    double fill;
    double expand;
};

// ctemplate on the records: the template parsed beforehand, a dictionary filled before the
// timer of each expand.
struct Ctemplate {
    const std::vector<Record>& records;
    ctemplate::TemplateCache parsed;

    explicit Ctemplate(const std::vector<Record>& records) : records(records) {
        if (!parsed.StringToTemplateCache(templateKey, ctemplateText(), ctemplate::DO_NOT_STRIP)) {
            std::fprintf(stderr, "kiv_records: ctemplate could not parse its template\n");
            std::exit(1);
        }
    }

    CtemplateTimes run(std::string* output) {
        auto dictionary = std::make_unique<ctemplate::TemplateDictionary>("records");
        std::string expanded;
        const double start = now();
        fill(*dictionary, records);
        const double filled = now();
        if (!parsed.ExpandWithData(templateKey, ctemplate::DO_NOT_STRIP, dictionary.get(), nullptr,
                                   &expanded)) {
            std::fprintf(stderr, "kiv_records: ctemplate could not expand its template\n");
            std::exit(1);
        }
        const CtemplateTimes times{filled - start, now() - filled};
        if (output)
            *output = std::move(expanded);
        return times;
    }

    std::function<CtemplateTimes()> turns() {
        return [this] { return run(nullptr); };
    }
};

#endif

// ---- the scripts ----

// The directory of this program's sources, where the scripts and bench/node_modules are.
constexpr const char* benchDirectory = KIV_BENCH_DIRECTORY;

// The rest of line after label and a blank, or nothing when line does not begin so.
std::optional<std::string> after(const std::string& line, std::string_view label) {
    if (line.size() > label.size() && line.compare(0, label.size(), label) == 0 &&
        line[label.size()] == ' ')
        return line.substr(label.size() + 1);
    return std::nullopt;
}

std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A peer's script in a child process, which takes a turn each time it is asked, as the workers
// do (the heads of records_jinja2.py and records_handlebars.js describe the exchange): started
// on the data file, it renders once, writes its table and gives its version; a turn is a line
// to its standard input, answered by a line; at the end of its input it prints its medians.
// A script that cannot be run, or stops answering, gives an outcome without figures.
class Script {
public:
    Script(std::string engine, std::vector<std::string> command, const std::string& data,
           const std::string& directory)
        : engine(std::move(engine)), table(directory + "/" + this->engine + ".html") {
        command.push_back(data);
        command.push_back(table);
        start(command);
        const std::optional<std::string> line = readLine();
        if (!line || !after(*line, "version"))
            stop();
        else
            version = *after(*line, "version");
    }
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;
    ~Script() {
        stop();
        std::remove(table.c_str());
    }

    void takeTurn() {
        if (!toScript)
            return;
        const std::optional<std::string> answer =
            std::fputs("turn\n", toScript) >= 0 && std::fflush(toScript) == 0 ? readLine()
                                                                              : std::nullopt;
        if (!answer || !after(*answer, "turn"))
            stop();
    }

    // Ends the script's input and reads its medians and table.
    Outcome finish() {
        if (!toScript)
            return missingEngine(engine, "its script did not run (see bench/setup-peers)");
        std::fclose(std::exchange(toScript, nullptr));
        Outcome outcome;
        outcome.engine = engine;
        outcome.version = version;
        while (const std::optional<std::string> line = readLine()) {
            if (std::optional<std::string> ms = after(*line, "load+render"))
                outcome.loadAndRender = std::atof(ms->c_str()) / 1000;
            else if (std::optional<std::string> ms = after(*line, "render"))
                outcome.render = std::atof(ms->c_str()) / 1000;
        }
        if (!stop() || outcome.loadAndRender < 0 || outcome.render < 0)
            return missingEngine(engine, "its script gave no figures");
        outcome.table = fileText(table);
        return outcome;
    }

private:
    void start(const std::vector<std::string>& command) {
        std::vector<char*> argv;
        for (const std::string& argument : command)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return;
        if (pipe2(output, O_CLOEXEC) != 0) {
            close(input[0]);
            close(input[1]);
            return;
        }
        std::fflush(nullptr);
        pid = fork();
        if (pid == 0) {
            // Only async-signal-safe calls after the fork; dup2 leaves the copies open on exec.
            if (dup2(input[0], STDIN_FILENO) >= 0 && dup2(output[1], STDOUT_FILENO) >= 0)
                execv(argv[0], argv.data());
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        if (pid < 0) {
            close(input[1]);
            close(output[0]);
            return;
        }
        toScript = fdopen(input[1], "w");
        fromScript = fdopen(output[0], "r");
    }

    // The next line of the script's output without its line feed, or nothing at its end.
    std::optional<std::string> readLine() {
        if (!fromScript)
            return std::nullopt;
        std::string line;
        int c;
        while ((c = std::fgetc(fromScript)) != EOF && c != '\n')
            line += static_cast<char>(c);
        if (c == EOF && line.empty())
            return std::nullopt;
        return line;
    }

    // Closes the pipes and waits for the script; whether it exited with status 0.
    bool stop() {
        if (toScript)
            std::fclose(std::exchange(toScript, nullptr));
        if (fromScript)
            std::fclose(std::exchange(fromScript, nullptr));
        if (pid <= 0)
            return false;
        const pid_t child = std::exchange(pid, -1);
        int status = 0;
        pid_t waited;
        while ((waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    std::string engine;
    std::string table;
    std::string version;
    pid_t pid = -1;
    std::FILE* toScript = nullptr;
    std::FILE* fromScript = nullptr;
};

// ---- the run ----

// A directory of its own for the data file and the scripts' tables, removed with it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        char name[] = "/tmp/kiv_records.XXXXXX";
        if (mkdtemp(name) == nullptr) {
            std::perror("kiv_records: mkdtemp");
            std::exit(1);
        }
        path = name;
    }
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    ~ScratchDirectory() { rmdir(path.c_str()); }

    std::string path;
};

// The file at path holding text, removed with it.
class ScratchFile {
public:
    ScratchFile(std::string path, const std::string& text) : path(std::move(path)) {
        std::ofstream file(this->path, std::ios::binary);
        file << text;
        if (!file.good()) {
            std::fprintf(stderr, "kiv_records: cannot write %s\n", this->path.c_str());
            std::exit(1);
        }
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { std::remove(path.c_str()); }

    std::string path;
};

std::string scriptPath(const char* script) {
    return std::string(benchDirectory) + "/" + script;
}

// Every engine, each in a process of its own, all taking turns, so that a change in the load
// of the machine falls on all alike: kiv and ctemplate in workers, Jinja2 and Handlebars in
// their scripts (started after the workers, so that the workers hold no end of their pipes).
// kiv's and ctemplate's tables are rendered here, after their workers have started.
std::vector<Outcome> measure(const std::vector<Record>& records, const std::string& json,
                             const std::string& data, const std::string& directory,
                             const Settings& settings) {
    std::fprintf(stderr, "starting the engines\n");
    const Kiv kiv(json);
    Worker<KivTimes> kivWorker([&] { return kiv.turns(); });
#ifdef KIV_RECORDS_CTEMPLATE
    Ctemplate ct(records);
    Worker<CtemplateTimes> ctWorker([&] { return ct.turns(); });
#endif
    // Debian's Python, which bench/setup-peers gives Jinja2; Node.js from the PATH.
    Script jinja2("Jinja2", {"/usr/bin/python3", scriptPath("records_jinja2.py")}, data, directory);
    Script handlebars("Handlebars", {"/usr/bin/env", "node", scriptPath("records_handlebars.js")},
                      data, directory);

    std::vector<Outcome> outcomes(2);
    Outcome& kivOutcome = outcomes[0];
    kivOutcome.engine = "kiv";
    try {
        kiv.loadAndRender(&kivOutcome.table);
    } catch (const vantor::Exception& fault) {
        std::fprintf(stderr, "kiv_records: kiv failed: %s\n", fault.text.c_str());
        std::exit(1);
    }
#ifdef KIV_RECORDS_CTEMPLATE
    Outcome& ctOutcome = outcomes[1];
    ctOutcome.engine = "ctemplate";
    ct.run(&ctOutcome.table);
    std::vector<CtemplateTimes> ctTimes;
#else
    (void)records;
    outcomes[1] = missingEngine("ctemplate", "kiv_records was built without ctemplate");
#endif

    std::vector<KivTimes> kivTimes;
    for (int run = 0; run < settings.runs; ++run) {
        std::fprintf(stderr, "run %d of %d\n", run + 1, settings.runs);
        kivTimes.push_back(kivWorker.takeTurn());
#ifdef KIV_RECORDS_CTEMPLATE
        ctTimes.push_back(ctWorker.takeTurn());
#endif
        jinja2.takeTurn();
        handlebars.takeTurn();
    }
    const KivTimes kivMedians =
        kivbench::medians(kivTimes, &KivTimes::loadAndRender, &KivTimes::render);
    kivOutcome.loadAndRender = kivMedians.loadAndRender;
    kivOutcome.render = kivMedians.render;
#ifdef KIV_RECORDS_CTEMPLATE
    const CtemplateTimes ctMedians =
        kivbench::medians(ctTimes, &CtemplateTimes::fill, &CtemplateTimes::expand);
    ctOutcome.render = ctMedians.expand;
    ctOutcome.fill = ctMedians.fill;
#endif
    outcomes.push_back(jinja2.finish());
    outcomes.push_back(handlebars.finish());
    return outcomes;
}

// ---- report ----

std::string millisecondsText(double seconds) {
    if (seconds < 0)
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", milliseconds(seconds));
    return text;
}

// How an engine's table compares with the expected one.
std::string sameTable(const Outcome& outcome, const std::string& expected) {
    if (outcome.table == expected)
        return "yes";
    if (kivbench::normalizedTable(outcome.table) == kivbench::normalizedTable(expected))
        return "yes, normalized";
    return "**no**";
}

// The columns that check an engine's table: its rows, the hash of its normalized text and
// whether it is the expected table.
std::string checkColumns(const Outcome& outcome, const std::string& expected) {
    const std::string normalized = kivbench::normalizedTable(outcome.table);
    char hash[20];
    std::snprintf(hash, sizeof hash, "%016llx", kivbench::hashOf(normalized));
    return std::to_string(kivbench::countRows(normalized)) + " | " + hash + " | " +
           sameTable(outcome, expected);
}

// kiv's figure over another's, as text, or n/a where either is missing.
std::string ratioText(double kiv, double other) {
    if (kiv < 0 || other < 0)
        return "n/a";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", kiv / other);
    return text;
}

// The rows of an engine: its load and render (unless loadAndRender is null) and its render
// alone, each with kiv's figure of the same kind over it (but kiv's own), and ctemplate's
// filling.
void printEngineRows(const Outcome& outcome, const Outcome& kiv, const char* loadAndRender,
                     const char* render, const std::string& expected) {
    const auto ratio = [&](double kivFigure, double figure) {
        return &outcome == &kiv ? std::string("-") : ratioText(kivFigure, figure);
    };
    if (!outcome.missing.empty()) {
        std::printf("| %s | - | n/a | n/a | n/a | n/a | n/a |\n", outcome.engine.c_str());
        return;
    }
    const std::string check = checkColumns(outcome, expected);
    if (loadAndRender != nullptr)
        std::printf("| %s | %s | %s | %s | %s |\n", outcome.engine.c_str(), loadAndRender,
                    millisecondsText(outcome.loadAndRender).c_str(),
                    ratio(kiv.loadAndRender, outcome.loadAndRender).c_str(), check.c_str());
    std::printf("| %s | %s | %s | %s | %s |\n", outcome.engine.c_str(), render,
                millisecondsText(outcome.render).c_str(), ratio(kiv.render, outcome.render).c_str(),
                check.c_str());
    if (outcome.fill >= 0)
        std::printf("| %s | filling the dictionaries, in no ratio | %s | | | | |\n",
                    outcome.engine.c_str(), millisecondsText(outcome.fill).c_str());
}

const Outcome& outcomeOf(const std::vector<Outcome>& outcomes, std::string_view engine) {
    for (const Outcome& outcome : outcomes) {
        if (outcome.engine == engine)
            return outcome;
    }
    std::fprintf(stderr, "kiv_records: no outcome of %s\n", std::string(engine).c_str());
    std::exit(1);
}

// A target on kiv's figure over a peer's, with whether this run met it; n/a for a peer that
// is missing.
void printTarget(const char* what, const char* ratio, double kiv, double peer, double target) {
    const std::string measured = ratioText(kiv, peer);
    const char* verdict = measured == "n/a" ? "n/a" : kiv <= target * peer ? "holds" : "**fails**";
    std::printf("| %s | %s | <= %.1f | %s | %s |\n", what, ratio, target, measured.c_str(),
                verdict);
}

void printTargets(const std::vector<Outcome>& outcomes, size_t dataBytes, size_t jsonBytes) {
    const Outcome& kiv = outcomeOf(outcomes, "kiv");
    std::printf("| Target | Ratio | Target | Measured | Verdict |\n");
    std::printf("|---|---|--:|--:|---|\n");
    printTarget("kiv loads and renders in at most 0.1 of Jinja2's time",
                "kiv load+render / Jinja2 json.loads+render", kiv.loadAndRender,
                outcomeOf(outcomes, "Jinja2").loadAndRender, 0.1);
    printTarget("kiv loads and renders in at most half of Handlebars' time",
                "kiv load+render / Handlebars JSON.parse+render", kiv.loadAndRender,
                outcomeOf(outcomes, "Handlebars").loadAndRender, 0.5);
    printTarget("kiv renders in at most ctemplate's expand time", "kiv render / ctemplate expand",
                kiv.render, outcomeOf(outcomes, "ctemplate").render, 1);
    printTarget("kiv's tree of the records at most 3 times their JSON text",
                "Data bytes / JSON bytes", static_cast<double>(dataBytes),
                static_cast<double>(jsonBytes), 3);
}

void printReport(const std::vector<Outcome>& outcomes, const std::vector<Record>& records,
                 const std::string& json, const std::string& expected, size_t dataBytes,
                 const Settings& settings) {
    const std::string normalized = kivbench::normalizedTable(expected);
    std::printf("Machine: %s; %zu records (%zu rows), %zu bytes of JSON, %zu bytes of table; "
                "medians of %d runs; wall time in ms.\n\n",
                kivbench::machine().c_str(), records.size(), kivbench::countRows(normalized),
                json.size(), expected.size(), settings.runs);
    const Outcome& kiv = outcomeOf(outcomes, "kiv");
    std::printf("| Engine | Timed | ms | kiv / this | Rows | Hash of the normalized table | "
                "Same table |\n");
    std::printf("|---|---|--:|--:|--:|---|---|\n");
    printEngineRows(kiv, kiv, "Data::fromJson + render", "render, data loaded once", expected);
    printEngineRows(outcomeOf(outcomes, "Jinja2"), kiv, "json.loads + render",
                    "render, data loaded once", expected);
    printEngineRows(outcomeOf(outcomes, "Handlebars"), kiv, "JSON.parse + render",
                    "render, data parsed once", expected);
    printEngineRows(outcomeOf(outcomes, "ctemplate"), kiv, nullptr,
                    "expand, dictionaries filled before", expected);
    std::printf("\n");
    for (const Outcome& outcome : outcomes) {
        if (!outcome.missing.empty())
            std::printf("%s: n/a, %s.\n", outcome.engine.c_str(), outcome.missing.c_str());
        else if (!outcome.version.empty())
            std::printf("%s: %s.\n", outcome.engine.c_str(), outcome.version.c_str());
    }
    std::printf(
        "\nkiv / this: kiv's figure of the same kind (load and render, or render alone) over "
        "this one. The expected table (%zu rows, hash %016llx) is built by this program without "
        "any engine; \"yes\" is the same bytes, \"yes, normalized\" the same lines without "
        "their outer blanks and without empty lines. kiv: a Document made before the timer, "
        "escape=\"html\", the filter a where, the amount and the running total of the amounts set "
        "by "
        "expressions, the tags (joined by join()) computed in place. Jinja2: autoescape, the "
        "filter a for-loop "
        "condition, the total "
        "in a namespace. Handlebars: helpers for the filter, the amount and the total; its "
        "{{value}} escapes. ctemplate: auto-escaped as HTML, its dictionaries filled with the "
        "rows that pass the filter and the amounts and the total computed here, before its "
        "timer; libctemplate_nothreads where there is one.\n\n",
        kivbench::countRows(normalized), kivbench::hashOf(normalized));
    printTargets(outcomes, dataBytes, json.size());
}

// Whether every engine that ran rendered the expected table, as far as normalizing goes.
bool allTablesExpected(const std::vector<Outcome>& outcomes, const std::string& expected) {
    const std::string normalized = kivbench::normalizedTable(expected);
    for (const Outcome& outcome : outcomes) {
        if (outcome.missing.empty() && kivbench::normalizedTable(outcome.table) != normalized)
            return false;
    }
    return true;
}

bool readSettings(int argc, char** argv, Settings& settings) {
    if (argc % 2 == 0)
        return false;
    for (int index = 1; index + 1 < argc; index += 2) {
        const long value = std::atol(argv[index + 1]);
        if (value < 1)
            return false;
        if (std::strcmp(argv[index], "--runs") == 0)
            settings.runs = static_cast<int>(value);
        else if (std::strcmp(argv[index], "--records") == 0)
            settings.records = static_cast<size_t>(value);
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // A script that has ended fails the write of its next turn, rather than ending this program.
    std::signal(SIGPIPE, SIG_IGN);
    Settings settings;
    if (!readSettings(argc, argv, settings)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--records N]\n", argv[0]);
        return 2;
    }
    const std::vector<Record> records = kivbench::generateRecords(settings.records);
    const std::string json = kivbench::recordsJson(records);
    const std::string expected = kivbench::expectedTable(records);

    const ScratchDirectory directory;
    std::vector<Outcome> outcomes;
    {
        const ScratchFile data(directory.path + "/records.json", json);
        outcomes = measure(records, json, data.path, directory.path, settings);
    }
    // After every measurement, so that no worker starts in a heap that held a tree.
    const size_t dataBytes = kiv::Data::fromJson(json)->bytesUsed();
    printReport(outcomes, records, json, expected, dataBytes, settings);
    return allTablesExpected(outcomes, expected) ? 0 : 1;
}
