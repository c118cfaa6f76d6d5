// kiv_threads: how rendering scales with threads.
//
// 1, 2, 4 and 8 threads render the mixed workload at once from one shared kiv::Document,
// every render with a store and an output of its own (a fresh Global each time, as a server
// renders a request), each thread rendering over and over for a fixed wall-clock time. The
// throughput is the renders finished per second by all threads together, the speed-up its
// ratio to one thread's in the same run. The same again with the plain call, every thread
// reading the one shared text, for comparison. Each run takes every measurement once, the
// ways and thread counts in turn, so that a change in the load of the machine falls on all
// alike; the tables give the medians over the runs and their spread (min-max), and the
// targets on the shared Document.
//
// Run it from a Release build, not pinned to a CPU (it wants 8 of them to itself):
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target kiv_threads
//   ./build-bench/bench/kiv_threads
//
// Usage: kiv_threads [--runs N] [--seconds S] [--smaller D]
//          --runs N      the medians and spreads of N runs (5)
//          --seconds S   the wall-clock time of each measurement (1)
//          --smaller D   the workload at a D-th of its size, for a quick try (1)
#include "../Vantor/Exception"
#include "../engine/Document"
#include "../engine/Render"
#include "machine.h"
#include "workloads.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::array<int, 4> threadCounts{1, 2, 4, 8};

// The targets: the speed-up of so many threads rendering from the one shared Document.
struct Target {
    int threads;
    double speedUp;
};
constexpr std::array<Target, 2> targets{{{8, 6.5}, {4, 3.6}}};

struct Settings {
    int runs = 5;
    double seconds = 1;
    size_t smaller = 1;
};

// One render of the workload into a fresh store, by one of the two ways.
using Render = std::function<vantor::MString(kiv::Global&)>;

// What the threads render and what each render must give.
struct Job {
    const kivbench::Workload& workload;
    const std::string& expected;
};

// One render of the workload by render, in a fresh store with the diagnostic lines off.
vantor::MString renderOnce(const kivbench::Workload& workload, const Render& render) {
    kiv::Global global;
    global.diagnostics = nullptr;
    workload.setGlobals(global);
    return render(global);
}

// One thread's part of a measurement.
struct Share {
    long renders = 0;
    Clock::time_point lastFinished;
    std::string fault; // the first wrong output, or the text of a fault; empty when none
};

// Renders until stop is set, each render with a fresh store; checks the first output byte
// for byte and the length of every other. Everything it writes is its own until it returns.
Share renderUntilStopped(const Job& job, const Render& render, const std::atomic<bool>& stop) {
    Share share;
    try {
        do {
            const vantor::MString output = renderOnce(job.workload, render);
            share.lastFinished = Clock::now();
            if (output.getLength() != job.expected.size() ||
                (share.renders == 0 && output.str() != job.expected)) {
                share.fault = "an output differs from the expected one";
                break;
            }
            ++share.renders;
        } while (!stop.load(std::memory_order_relaxed));
    } catch (const vantor::Exception& e) {
        share.fault = e.text;
    }
    return share;
}

// Renders per second of threads rendering at once for the given time: each thread's renders
// over the time from the common start to the end of its last render, summed.
double measureThroughput(const Job& job, const Render& render, int threads, double seconds) {
    std::atomic<bool> stop{false};
    std::latch start(threads + 1);
    std::vector<Share> shares(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (Share& share : shares) {
        workers.emplace_back([&] {
            start.arrive_and_wait();
            share = renderUntilStopped(job, render, stop);
        });
    }
    start.arrive_and_wait();
    const Clock::time_point started = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop.store(true, std::memory_order_relaxed);
    for (std::thread& worker : workers)
        worker.join();
    double throughput = 0;
    for (const Share& share : shares) {
        if (!share.fault.empty()) {
            std::fprintf(stderr, "a render failed: %s\n", share.fault.c_str());
            std::exit(1);
        }
        const std::chrono::duration<double> elapsed = share.lastFinished - started;
        throughput += static_cast<double>(share.renders) / elapsed.count();
    }
    return throughput;
}

// A way to render, and its throughputs: one list of runs for each thread count.
struct Way {
    const char* name;
    Render render;
    std::array<std::vector<double>, threadCounts.size()> throughputs;

    // The speed-ups of the thread count at index over one thread, run by run.
    std::vector<double> speedUps(size_t index) const {
        std::vector<double> ratios;
        for (size_t run = 0; run < throughputs[index].size(); ++run)
            ratios.push_back(throughputs[index][run] / throughputs[0][run]);
        return ratios;
    }
};

// The median and spread of values, as "median (min-max)".
struct Spread {
    double median;
    double min;
    double max;
};

Spread spreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values[values.size() / 2], values.front(), values.back()};
}

void printSpread(const char* format, const Spread& spread) {
    std::printf(format, spread.median);
    std::printf(" (");
    std::printf(format, spread.min);
    std::printf("-");
    std::printf(format, spread.max);
    std::printf(")");
}

void printTable(const std::vector<Way>& ways) {
    std::printf("| Threads |");
    for (const Way& way : ways)
        std::printf(" Renders/s, %s | Speed-up, %s |", way.name, way.name);
    std::printf("\n|--:|");
    for (size_t column = 0; column < ways.size(); ++column)
        std::printf("--:|--:|");
    std::printf("\n");
    for (size_t index = 0; index < threadCounts.size(); ++index) {
        std::printf("| %d |", threadCounts[index]);
        for (const Way& way : ways) {
            std::printf(" ");
            printSpread("%.1f", spreadOf(way.throughputs[index]));
            std::printf(" | ");
            printSpread("%.2f", spreadOf(way.speedUps(index)));
            std::printf(" |");
        }
        std::printf("\n");
    }
}

size_t indexOf(int threads) {
    return static_cast<size_t>(std::find(threadCounts.begin(), threadCounts.end(), threads) -
                               threadCounts.begin());
}

void printTargets(const Way& shared) {
    std::printf("\n| Target | Speed-up, median | Verdict |\n|---|--:|---|\n");
    for (const Target& target : targets) {
        const double speedUp = spreadOf(shared.speedUps(indexOf(target.threads))).median;
        std::printf("| %d threads from one Document >= %.1f x one thread | %.2f | %s |\n",
                    target.threads, target.speedUp, speedUp,
                    speedUp >= target.speedUp ? "holds" : "**fails**");
    }
}

// Reads the options into settings; false when they are not understood.
bool readSettings(int argc, char** argv, Settings& settings) {
    for (int index = 1; index + 1 < argc; index += 2) {
        const char* option = argv[index];
        const double value = std::atof(argv[index + 1]);
        if (value <= 0)
            return false;
        if (std::strcmp(option, "--runs") == 0)
            settings.runs = static_cast<int>(value);
        else if (std::strcmp(option, "--seconds") == 0)
            settings.seconds = value;
        else if (std::strcmp(option, "--smaller") == 0)
            settings.smaller = static_cast<size_t>(value);
        else
            return false;
    }
    return argc % 2 == 1 && settings.runs >= 1 && settings.smaller >= 1;
}

vantor::ZString viewOf(const std::string& text) {
    return vantor::ZString(text.data(), text.size());
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!readSettings(argc, argv, settings)) {
        std::fprintf(stderr, "usage: %s [--runs N] [--seconds S] [--smaller D]\n", argv[0]);
        return 2;
    }
    const kivbench::Workload& workload = *kivbench::findWorkload("mixed");
    const size_t size = workload.fullSize / settings.smaller;
    const std::string text = workload.document(size);
    const Render plain = [&](kiv::Global& store) { return kiv::render(viewOf(text), store); };
    const std::string expected = renderOnce(workload, plain).str();
    const Job job{workload, expected};

    // Made once, and rendered once before any measurement, so that every render finds
    // whatever a Document builds on its first use built already.
    const kiv::Document document(viewOf(text));
    const Render prepared = [&](kiv::Global& store) { return kiv::render(document, store); };
    if (renderOnce(workload, prepared).str() != expected) {
        std::fprintf(stderr, "the Document renders another output than the text\n");
        return 1;
    }
    std::vector<Way> ways{{"one Document", prepared, {}}, {"plain call", plain, {}}};

    for (int run = 0; run < settings.runs; ++run) {
        std::fprintf(stderr, "run %d of %d\n", run + 1, settings.runs);
        for (Way& way : ways) {
            for (size_t index = 0; index < threadCounts.size(); ++index)
                way.throughputs[index].push_back(
                    measureThroughput(job, way.render, threadCounts[index], settings.seconds));
        }
    }

    std::printf("Machine: %s; the mixed workload (%zu passes), each measurement %.1f s of "
                "wall-clock time; medians of %d runs (min-max).\n\n",
                kivbench::machine().c_str(), size, settings.seconds, settings.runs);
    printTable(ways);
    printTargets(ways[0]);
    return 0;
}
