#include "Log"
#include "File"

#include <cstdio>
#include <iterator>
#include <new>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace vantor {

std::atomic<LogListener*> Log::logListener{nullptr};
std::atomic<File*> Log::logFile{nullptr};
LineCount Log::seq;
std::mutex Log::mtx;
int Log::listenerLevels = LOG_NONE;
int Log::fileLevels = LOG_NONE;
std::atomic<int> Log::heardLevels{LOG_NONE};

namespace {

const struct {
    int level;
    std::string_view label;
} labels[] = {
    {LOG_NONE, "[NONE]  :"},       {LOG_INFO, "[INFO]  :"},        {LOG_WARN, "[WARN]  :"},
    {LOG_EXCEPT, "[EXCEPT]: "},    {LOG_DEBUG_1, "[DEBUG1]: "},    {LOG_DEBUG_2, "[DEBUG2]:  "},
    {LOG_DEBUG_3, "[DEBUG3]:   "}, {LOG_DEBUG_4, "[DEBUG4]:    "},
};
constexpr std::string_view undefinedLabel = "[?]     ?";

// The label that follows the thread id; the deeper debug levels indent their message.
std::string_view label(int level) {
    for (const auto& entry : labels)
        if (entry.level == level)
            return entry.label;
    return undefinedLabel;
}

// The counts of lines of the threads alive, and of those that have ended, under one lock
// that only a thread's first line, a thread's end and a reading of the count take.
struct ThreadLines;
std::mutex countsLock;
ThreadLines* liveCounts = nullptr;
unsigned endedThreadsLines = 0;

// This thread's count while the thread lives; after its end, lines go to the ended count.
thread_local ThreadLines* ownCount = nullptr;
thread_local bool ownCountEnded = false;

// True while this thread delivers a line, so that a line the sink writes is dropped.
thread_local bool delivering = false;

// One thread's count of lines, written by that thread only, listed for readers.
struct ThreadLines {
    ThreadLines() {
        const std::lock_guard<std::mutex> lock(countsLock);
        next = liveCounts;
        if (next != nullptr)
            next->previous = this;
        liveCounts = this;
        ownCount = this;
    }
    ~ThreadLines() {
        const std::lock_guard<std::mutex> lock(countsLock);
        endedThreadsLines += count.load(std::memory_order_relaxed);
        (previous != nullptr ? previous->next : liveCounts) = next;
        if (next != nullptr)
            next->previous = previous;
        ownCount = nullptr;
        ownCountEnded = true;
    }
    ThreadLines(const ThreadLines&) = delete;
    ThreadLines& operator=(const ThreadLines&) = delete;

    // A plain increment: readers only load the count, so no shared read-modify-write.
    void add() {
        count.store(count.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }

    std::atomic<unsigned> count{0};
    ThreadLines* next = nullptr;
    ThreadLines* previous = nullptr;
};

// Counts this thread's first line, or a line written after its count ended (by another
// thread-local object's destructor).
[[gnu::noinline]] void countFirstOrLateLine() {
    if (ownCountEnded) {
        const std::lock_guard<std::mutex> lock(countsLock);
        ++endedThreadsLines;
        return;
    }
    thread_local ThreadLines lines;
    lines.add();
}

} // namespace

LineCount::operator int() const {
    const std::lock_guard<std::mutex> lock(countsLock);
    unsigned total = endedThreadsLines;
    for (const ThreadLines* lines = liveCounts; lines != nullptr; lines = lines->next)
        total += lines->count.load(std::memory_order_relaxed);
    return static_cast<int>(total);
}

void Log::countUnheard() {
    if (ownCount != nullptr)
        ownCount->add();
    else
        countFirstOrLateLine();
}

// Called under mtx after a sink slot changed.
void Log::publishHeardLevels() {
    const int listener = logListener.load(std::memory_order_relaxed) ? listenerLevels : LOG_NONE;
    const int file = logFile.load(std::memory_order_relaxed) ? fileLevels : LOG_NONE;
    heardLevels.store(listener | file, std::memory_order_release);
}

Log::Log(LogListener* listener, int levels) {
    const std::lock_guard<std::mutex> lock(mtx);
    logListener.store(listener, std::memory_order_release);
    listenerLevels = levels;
    publishHeardLevels();
}

Log::Log(File* file, int levels) {
    const std::lock_guard<std::mutex> lock(mtx);
    logFile.store(file, std::memory_order_release);
    fileLevels = levels;
    publishHeardLevels();
}

// The seconds and zero-filled nanoseconds are formatted apart, so that the fill and width
// stay out of the message's stream; no allocation but the stream's own.
Log::Log(int level) : output(true), level(level) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char stamp[64];
    const int length =
        std::snprintf(stamp, sizeof stamp, "%lld.%09ld [%ld]", static_cast<long long>(now.tv_sec),
                      now.tv_nsec, static_cast<long>(syscall(SYS_gettid)));
    write(stamp, length);
    *this << label(level);
}

std::string_view Log::messageOf(std::string_view line) {
    line.remove_suffix(line.ends_with('\n') ? 1 : 0);
    const size_t threadEnd = line.find(']');
    if (threadEnd == std::string_view::npos)
        return line;
    line.remove_prefix(threadEnd + 1);
    for (const auto& entry : labels)
        if (line.starts_with(entry.label))
            return line.substr(entry.label.size());
    return line.substr(line.starts_with(undefinedLabel) ? undefinedLabel.size() : 0);
}

// Hands the finished line to the listener, then to the file, under the one delivery lock.
// Nothing that a sink or memory does can escape: a sink that throws has had its line, and
// a line that cannot be built is dropped.
void Log::deliver() noexcept {
    if (delivering || !hasSink(level) || bad())
        return;
    try {
        const std::string line = str() + "\n";
        const std::lock_guard<std::mutex> lock(mtx);
        delivering = true;
        LogListener* listener = logListener.load(std::memory_order_acquire);
        if (listener != nullptr && takes(listenerLevels, level)) {
            try {
                listener->receiveLine(line);
            } catch (...) {
            }
        }
        File* file = logFile.load(std::memory_order_acquire);
        if (file != nullptr && takes(fileLevels, level)) {
            try {
                file->write(line);
            } catch (...) {
            }
        }
        delivering = false;
    } catch (const std::bad_alloc&) {
    }
}

Log::~Log() {
    if (!output)
        return;
    deliver();
    countUnheard();
}

} // namespace vantor
