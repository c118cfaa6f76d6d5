// kiv_bench: bytes of output per second for each workload, at a tenth and at full size.
//
// Documents are rendered as an embedding program renders them, with the diagnostic lines
// switched off; one further benchmark keeps them on for the mixed workload, whose if and
// for elements write them, and sends them to a stream that discards them. Another renders
// the substitution workload with HTML escaping over the whole run: its values hold no byte
// to escape, so its output is the same and the difference is the cost of the test.
// The expression workload and the evaluation of its condition alone give the cost of an
// expression.
#include "../engine/Expression"
#include "../engine/Render"
#include "../engine/Tag"
#include "workloads.h"

#include <benchmark/benchmark.h>

#include <iterator>
#include <memory>
#include <ostream>
#include <string>

namespace {

using kivbench::Workload;

// How a benchmark renders its workload.
struct Variant {
    bool diagnostics = false;
    kiv::Escape escape = kiv::Escape::none;
};

void renderWorkload(benchmark::State& state, const Workload* workload, Variant variant) {
    const std::string document = workload->document(static_cast<size_t>(state.range(0)));
    kivbench::NullBuffer discard;
    std::ostream nullStream(&discard);
    size_t outputBytes = 0;
    for (auto _ : state) {
        // Setting up the store and destroying it and the output are not timed.
        state.PauseTiming();
        auto global = std::make_unique<kiv::Global>();
        global->diagnostics = variant.diagnostics ? &nullStream : nullptr;
        global->escape = variant.escape;
        workload->setGlobals(*global);
        state.ResumeTiming();
        auto output = std::make_unique<vantor::MString>(
            kiv::render(vantor::ZString(document.data(), document.size()), *global));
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
    vantor::MString& i = store[vantor::ZString("i")];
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

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    for (const Workload& workload : kivbench::workloads())
        registerWorkload(workload.name, workload);
    registerWorkload("mixed/diagnostics", *kivbench::findWorkload("mixed"), {.diagnostics = true});
    registerWorkload("substitution/escaped", *kivbench::findWorkload("substitution"),
                     {.escape = kiv::Escape::html});
    registerWorkload(kivbench::expressionWorkload().name, kivbench::expressionWorkload());
    benchmark::RegisterBenchmark("expression", evaluateCondition)->Unit(benchmark::kNanosecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
