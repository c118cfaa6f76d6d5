// kiv_bench: bytes of output per second for each workload, at a tenth and at full size.
//
// Documents are rendered as an embedding program renders them, with the diagnostic lines
// switched off: with the plain call, which reads the text as it goes, and (the benchmarks
// named W/prepared) from a kiv::Document made once before the timer. One further benchmark
// keeps the diagnostic lines on for the mixed workload, whose if and for elements write
// them, and sends them to a stream that discards them. Another renders the substitution
// workload with HTML escaping over the whole run: its values hold no byte to escape, so its
// output is the same and the difference is the cost of the test. The expression workload
// and the evaluation of its condition alone give the cost of an expression. The foreach
// workload renders the counted loop's output from a list of items. The depth pair
// renders the same text inside one kiv element and inside 250 nested ones.
//
// Run it from a Release build, pinned to one CPU; it prints a Markdown table (Google
// Benchmark's --benchmark_out=FILE still writes JSON):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target kiv_bench
//   taskset -c 3 ./build-bench/bench/kiv_bench
#include "../engine/Expression"
#include "../engine/Render"
#include "../engine/Tag"
#include "machine.h"
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using kivbench::Workload;

// How a benchmark renders its workload.
struct Variant {
    bool prepared = false; // from a kiv::Document, not with the plain call
    bool diagnostics = false;
    kiv::Escape escape = kiv::Escape::none;
};

// A fresh store for one render, with the workload's globals, as variant asks.
std::unique_ptr<kiv::Global> storeFor(const Workload& workload, Variant variant,
                                      std::ostream& nullStream) {
    auto global = std::make_unique<kiv::Global>();
    global->diagnostics = variant.diagnostics ? &nullStream : nullptr;
    global->escape = variant.escape;
    workload.setGlobals(*global);
    return global;
}

void renderWorkload(benchmark::State& state, const Workload* workload, Variant variant) {
    const std::string document = workload->document(static_cast<size_t>(state.range(0)));
    const vantor::ZString text(document.data(), document.size());
    kivbench::NullBuffer discard;
    std::ostream nullStream(&discard);
    std::optional<kiv::Document> prepared;
    if (variant.prepared)
        prepared.emplace(text);
    const auto render = [&](kiv::Global& global) {
        return prepared ? kiv::render(*prepared, global) : kiv::render(text, global);
    };
    // One render before the timer, either way, as in a program that renders many times: the
    // heap is shaped by a render already, and a Document has built what it builds on first use.
    render(*storeFor(*workload, variant, nullStream));
    size_t outputBytes = 0;
    for (auto _ : state) {
        // Setting up the store and destroying it and the output are not timed.
        state.PauseTiming();
        std::unique_ptr<kiv::Global> global = storeFor(*workload, variant, nullStream);
        state.ResumeTiming();
        auto output = std::make_unique<vantor::MString>(render(*global));
        state.PauseTiming();
        outputBytes = output->getLength();
        benchmark::DoNotOptimize(output->getData());
        output.reset();
        global.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * outputBytes));
    state.counters["output_bytes"] = static_cast<double>(outputBytes);
    state.counters["document_bytes"] = static_cast<double>(document.size());
}

void registerWorkload(const std::string& name, const Workload& workload, Variant variant = {}) {
    const auto size = static_cast<int64_t>(workload.fullSize);
    benchmark::RegisterBenchmark(name.c_str(), renderWorkload, &workload, variant)
        ->Arg(size / 10)
        ->Arg(size)
        ->Unit(benchmark::kMillisecond);
}

// A workload rendered both ways: W with the plain call, W/prepared from a Document.
void registerBothWays(const Workload& workload) {
    registerWorkload(workload.name, workload);
    registerWorkload(std::string(workload.name) + "/prepared", workload, {.prepared = true});
}

// Nanoseconds an evaluation of loopCondition, the expression alone: read from a store that
// holds i, as an if inside a for reads it, with i stepping through a few values set in
// advance, as the for tag sets it.
void evaluateCondition(benchmark::State& state) {
    kiv::Global global;
    global.diagnostics = nullptr;
    const std::string document = "<kiv/>";
    kiv::Attributes store;
    kiv::OpenElement element(global, kiv::implicitRoot,
                             vantor::ZString(document.data(), document.size()), store);
    vantor::MString& i = store.try_emplace(vantor::ZString("i")).first->second;
    const vantor::ZString values[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
    kiv::ExpressionScope scope{&global, &element.run, &element, nullptr};
    const std::string condition = kivbench::loopCondition;
    size_t pass = 0;
    for (auto _ : state) {
        i = values[++pass % std::size(values)];
        vantor::ZString text(condition.data(), condition.size());
        kiv::Expression value(text, scope, nullptr);
        benchmark::DoNotOptimize(value.getData());
    }
    state.SetItemsProcessed(state.iterations());
}

// Prints the results as a Markdown table, a row for each benchmark (and for each aggregate
// of its repetitions): its time per iteration, wall-clock and CPU, and its bytes of output
// per second. Google Benchmark's own account of the machine goes to the error stream.
class MarkdownReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override {
        PrintBasicContext(&GetErrorStream(), context);
        GetOutputStream() << "Machine: " << kivbench::machine() << "; time per iteration.\n\n"
                          << "| Benchmark | Time | CPU | Output MB/s | Iterations |\n"
                          << "|---|--:|--:|--:|--:|\n";
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            printRow(run);
    }

private:
    void printRow(const Run& run) {
        std::ostream& out = GetOutputStream();
        out << "| " << run.benchmark_name() << " | ";
        if (run.error_occurred) {
            out << "error: " << run.error_message << " | | | |\n";
            return;
        }
        char row[200];
        const auto bytesPerSecond = run.counters.find("bytes_per_second");
        const bool hasRate = bytesPerSecond != run.counters.end();
        if (run.aggregate_unit == benchmark::kPercentage) {
            // The coefficient of variation of repetitions: fractions, not times or rates.
            std::snprintf(row, sizeof row, "%.2f %% | %.2f %% | ", 100 * run.real_accumulated_time,
                          100 * run.cpu_accumulated_time);
            out << row;
            std::snprintf(row, sizeof row, hasRate ? "%.2f %%" : "-",
                          hasRate ? 100 * bytesPerSecond->second.value : 0.0);
        } else {
            const char* unit = benchmark::GetTimeUnitString(run.time_unit);
            std::snprintf(row, sizeof row, "%.3f %s | %.3f %s | ", run.GetAdjustedRealTime(), unit,
                          run.GetAdjustedCPUTime(), unit);
            out << row;
            std::snprintf(row, sizeof row, hasRate ? "%.1f" : "-",
                          hasRate ? bytesPerSecond->second.value / 1e6 : 0.0);
        }
        out << row << " | " << run.iterations << " |\n";
    }
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const Workload& workload : kivbench::workloads())
        registerBothWays(workload);
    registerWorkload("mixed/diagnostics", *kivbench::findWorkload("mixed"), {.diagnostics = true});
    registerWorkload("substitution/escaped", *kivbench::findWorkload("substitution"),
                     {.escape = kiv::Escape::html});
    registerBothWays(kivbench::expressionWorkload());
    registerBothWays(kivbench::foreachWorkload());
    registerBothWays(kivbench::shallowWorkload());
    registerBothWays(kivbench::deepWorkload());
    benchmark::RegisterBenchmark("expression", evaluateCondition)->Unit(benchmark::kNanosecond);
    MarkdownReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
