#include "Log"
#include "File"

#include <cstdio>
#include <iterator>
#include <new>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace vantor {

AloneOnCacheLine<LogListener*> Log::logListener{nullptr};
AloneOnCacheLine<File*> Log::logFile{nullptr};
AloneOnCacheLine<int> Log::seq{0};
std::mutex Log::mtx;
int Log::listenerLevels = LOG_NONE;
int Log::fileLevels = LOG_NONE;
AloneOnCacheLine<int> Log::heardLevels{LOG_NONE};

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

// True while this thread delivers a line, so that a line the sink writes is dropped.
thread_local bool delivering = false;

// This thread's lines finished unheard and not yet added to seq.
thread_local unsigned unheardLines = 0;

// Whether this thread's count is added to seq when the thread ends: not until its first
// unheard line arms the fold, and no more once the fold has run (a line counted later, by
// another thread-local object's destructor, is added to seq at once).
enum class ThreadEndFold : unsigned char { unarmed, armed, done };
thread_local ThreadEndFold threadEndFold = ThreadEndFold::unarmed;

// Adds the thread's count to seq when the thread ends.
struct FoldAtThreadEnd {
    ~FoldAtThreadEnd() {
        Log::foldUnheard();
        threadEndFold = ThreadEndFold::done;
    }
};

// Arms the fold at this thread's end, or folds a line counted after it.
[[gnu::noinline]] void armThreadEndFold() {
    if (threadEndFold == ThreadEndFold::done) {
        Log::foldUnheard();
        return;
    }
    thread_local FoldAtThreadEnd fold; // its first use registers the destructor
    threadEndFold = ThreadEndFold::armed;
}

} // namespace

void Log::countUnheard() {
    ++unheardLines;
    if (threadEndFold != ThreadEndFold::armed) [[unlikely]]
        armThreadEndFold();
}

void Log::foldUnheard() {
    if (unheardLines == 0)
        return;
    seq.fetch_add(static_cast<int>(unheardLines), std::memory_order_relaxed);
    unheardLines = 0;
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

// Hands the finished line to the listener, then to the file, and counts it in seq, under
// the one delivery lock; returns whether it did. Nothing that a sink or memory does can
// escape: a sink that throws has had its line, and a line that cannot be built is dropped.
bool Log::deliverAndCount() noexcept {
    if (delivering || !hasSink(level) || bad())
        return false;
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
        seq.fetch_add(1, std::memory_order_relaxed);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// The thread's unheard lines came first, so they are counted before this one.
Log::~Log() {
    if (!output)
        return;
    foldUnheard();
    if (!deliverAndCount())
        seq.fetch_add(1, std::memory_order_relaxed);
}

} // namespace vantor
