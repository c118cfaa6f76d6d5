// Turns: measurements taken in turns by worker processes, and the medians of what they took.
#ifndef KIV_BENCH_TURNS_H
#define KIV_BENCH_TURNS_H

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace kivbench {

// The median of one field over samples.
template <typename Sample>
double median(const std::vector<Sample>& samples, double Sample::*field) {
    std::vector<double> values;
    for (const Sample& sample : samples)
        values.push_back(sample.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of every field over samples, a struct of doubles.
template <typename Sample, typename... Fields>
Sample medians(const std::vector<Sample>& samples, Fields... fields) {
    Sample result{};
    ((result.*fields = median(samples, fields)), ...);
    return result;
}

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

// A child process that takes a turn of measurements each time it is asked, and sends back
// its Times. Each engine is timed in a process of its own, so that neither works in a C heap
// that the other shaped: whether glibc maps a large block afresh (and the engine pays for
// clearing its pages) depends on the blocks freed before. What the child prepares (a kiv
// Document, say) is made in the child, before its first turn. The workers take turns, so
// that a change in the load of the machine falls on all alike. A worker started later holds
// copies of the pipe ends of those before it, so workers end in the reverse order of their
// start, as locals do.
template <typename Times> class Worker {
    static_assert(std::is_trivially_copyable_v<Times>);

public:
    explicit Worker(const std::function<std::function<Times()>()>& prepare) {
        int commands[2], results[2];
        // Closed on exec, so that a program started later holds no end of them.
        if (pipe2(commands, O_CLOEXEC) != 0 || pipe2(results, O_CLOEXEC) != 0)
            std::exit(1);
        std::fflush(nullptr);
        pid = fork();
        if (pid < 0)
            std::exit(1);
        if (pid == 0) {
            close(commands[1]);
            close(results[0]);
            serve(prepare(), commands[0], results[1]);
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
    // The child's side: a turn for every command, until the parent closes its end. Each turn
    // is taken twice and the second sent: the first runs in the caches and branch predictors
    // that the other workers' turns left on the CPU (the first render of a turn took about
    // 12 % longer than the second), so that every figure is one of an engine rendering again.
    static void serve(const std::function<Times()>& turn, int commands, int results) {
        char command = 0;
        while (read(commands, &command, 1) == 1) {
            turn();
            const Times times = turn();
            if (!transferAll(write, results, reinterpret_cast<const char*>(&times), sizeof times))
                break;
        }
    }

    pid_t pid = -1;
    int toChild = -1;
    int fromChild = -1;
};

} // namespace kivbench

#endif
