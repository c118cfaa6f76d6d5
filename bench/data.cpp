// kiv_data: loading data. Data::fromJson on a generated JSON text of records (name, qty,
// price, a tag list) beside simdjson's own DOM parse of the same bytes, which is what loading
// must do at least; and the bytes the loaded trees take against their JSON texts.
//
// Both are timed in one process, in turns (the order swapped from run to run, so that neither
// always runs in the heap the other left), by the thread's CPU time, user and system (the
// kernel's work of giving fresh pages is a large part of both); each timed call makes what it
// needs, simdjson a parser of its own, as a program that loads one file does. The medians of
// the runs are reported with the targets.
//
// Run it from a Release build, pinned to one CPU:
//   cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release
//   cmake --build build-bench --target kiv_data
//   taskset -c 3 ./build-bench/bench/kiv_data
//
// Usage: kiv_data [--runs N] [--megabytes M]
//          --runs N       the medians of N runs (15)
//          --megabytes M  the size of the text of records, in MB (50)
#include "../engine/Data"
#include "machine.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct Settings {
    int runs = 15;
    size_t megabytes = 50;
};

// The targets: load time over the parser's, and tree bytes over JSON bytes, of the records.
constexpr double loadTarget = 2.0;
constexpr double memoryTarget = 3.0;

double threadMilliseconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) * 1e3 + static_cast<double>(time.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A small generator of the same numbers in every run and build.
struct Random {
    unsigned next(unsigned bound) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<unsigned>(state >> 33) % bound;
    }
    unsigned long long state = 42;
};

// {"items":[{"name":"item 1","qty":17,"price":12.50,"tags":["red","sale"]},...]} of about
// bytes bytes; the records' count in records.
std::string recordsJson(size_t bytes, size_t& records) {
    static const char* const tags[] = {"red", "green", "blue", "sale", "new", "old", "big"};
    Random random;
    std::string json = "{\"items\":[";
    for (records = 0; json.size() < bytes; ++records) {
        if (records > 0)
            json += ',';
        json += "{\"name\":\"item " + std::to_string(records) +
                "\",\"qty\":" + std::to_string(1 + random.next(100)) + ",\"price\":";
        const unsigned cents = random.next(100000);
        char price[16];
        std::snprintf(price, sizeof price, "%u.%02u", cents / 100, cents % 100);
        json += price;
        json += ",\"tags\":[";
        const unsigned count = 1 + random.next(3);
        for (unsigned tag = 0; tag < count; ++tag)
            json += std::string(tag > 0 ? "," : "") + '"' + tags[random.next(7)] + '"';
        json += "]}";
    }
    return json + "]}";
}

// {"items":[{"v":0},{"v":1},...]} of about bytes bytes: records of one field each.
std::string oneFieldJson(size_t bytes) {
    std::string json = "{\"items\":[";
    for (size_t record = 0; json.size() < bytes; ++record)
        json += (record > 0 ? ",{\"v\":" : "{\"v\":") + std::to_string(record) + "}";
    return json + "]}";
}

// The records that simdjson's DOM of json holds, parsed by a parser made for it from the bytes
// as Data::fromJson takes them: a view, which the parser copies into a buffer with the room
// past the end that it reads.
size_t parseWithSimdjson(const std::string& json) {
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    if (parser.parse(json.data(), json.size()).get(root))
        std::abort();
    return root["items"].get_array().size();
}

size_t loadWithKiv(const std::string& json) {
    return kiv::Data::fromJson(json)->root().find("items").size();
}

bool parseArguments(int argc, char** argv, Settings& settings) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value <= 0)
            return false;
        if (std::strcmp(argv[i], "--runs") == 0)
            settings.runs = static_cast<int>(value);
        else if (std::strcmp(argv[i], "--megabytes") == 0)
            settings.megabytes = static_cast<size_t>(value);
        else
            return false;
    }
    return argc % 2 == 1;
}

const char* verdict(bool met) {
    return met ? "yes" : "no";
}

} // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parseArguments(argc, argv, settings)) {
        std::fprintf(stderr, "usage: kiv_data [--runs N] [--megabytes M]\n");
        return 2;
    }
    size_t records = 0;
    const std::string json = recordsJson(settings.megabytes * 1000000, records);
    const std::string oneField = oneFieldJson(settings.megabytes * 1000000 / 5);

    std::vector<double> simdjsonTimes, kivTimes;
    for (int run = 0; run < settings.runs; ++run) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool kivTurn = (turn == 0) == (run % 2 == 0);
            const double start = threadMilliseconds();
            const size_t loaded = kivTurn ? loadWithKiv(json) : parseWithSimdjson(json);
            (kivTurn ? kivTimes : simdjsonTimes).push_back(threadMilliseconds() - start);
            if (loaded != records)
                std::abort();
        }
    }
    const double simdjsonMs = median(simdjsonTimes);
    const double kivMs = median(kivTimes);
    const double recordBytes = static_cast<double>(kiv::Data::fromJson(json)->bytesUsed()) /
                               static_cast<double>(json.size());
    const double oneFieldBytes = static_cast<double>(kiv::Data::fromJson(oneField)->bytesUsed()) /
                                 static_cast<double>(oneField.size());

    std::printf("Machine: %s; medians of %d runs; thread CPU times in ms.\n\n",
                kivbench::machine().c_str(), settings.runs);
    std::printf("| Text | JSON bytes | Records | simdjson DOM | Data::fromJson | fromJson / "
                "simdjson | Tree bytes / JSON bytes |\n");
    std::printf("| --- | --: | --: | --: | --: | --: | --: |\n");
    std::printf("| records | %zu | %zu | %.1f | %.1f | %.2f | %.2f |\n", json.size(), records,
                simdjsonMs, kivMs, kivMs / simdjsonMs, recordBytes);
    std::printf("| one-field records | %zu | | | | | %.2f |\n\n", oneField.size(), oneFieldBytes);
    std::printf("| Target | Ratio | Target | Measured | Met |\n| --- | --- | --: | --: | --- |\n");
    std::printf(
        "| loading at most twice the parse | fromJson / simdjson DOM | <= %.1f | %.2f | %s |\n",
        loadTarget, kivMs / simdjsonMs, verdict(kivMs / simdjsonMs <= loadTarget));
    std::printf(
        "| a table's tree at most three times its JSON | tree bytes / JSON bytes | <= %.1f | "
        "%.2f | %s |\n",
        memoryTarget, recordBytes, verdict(recordBytes <= memoryTarget));
}
