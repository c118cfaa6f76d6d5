// Test helper: the same work on several threads at once, round after round.
#ifndef KIV_TESTS_THREADS_H
#define KIV_TESTS_THREADS_H

#include <atomic>
#include <functional>
#include <latch>
#include <thread>
#include <vector>

namespace kivtest {

// One round of a thread's work: whether it gave what it should.
using Round = std::function<bool(int thread, int round)>;

// Runs round rounds times on each of threads threads, which start together once all are
// ready, so that their rounds overlap; meanwhile, when given, runs on the calling thread turn
// after turn (0, 1, ...) for as long as any thread has rounds left. Joins every thread and
// returns, for each, how many of its rounds failed.
inline std::vector<int> failedRounds(int threads, int rounds, const Round& round,
                                     const std::function<void(int turn)>& meanwhile = {}) {
    std::vector<int> failed(threads, 0);
    std::latch ready(threads);
    std::atomic<int> running = threads;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            ready.arrive_and_wait();
            for (int r = 0; r < rounds; ++r)
                failed[t] += round(t, r) ? 0 : 1;
            --running;
        });
    }
    if (meanwhile) {
        for (int turn = 0; running > 0; ++turn)
            meanwhile(turn);
    }
    for (std::thread& worker : workers)
        worker.join();
    return failed;
}

} // namespace kivtest

#endif
