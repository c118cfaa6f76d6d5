#include "Log"
#include "File"

#include <atomic>
#include <iomanip>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace vantor {

LogListener* Log::logListener = nullptr;
File* Log::logFile = nullptr;
int Log::seq = 0;
std::mutex Log::mtx;

namespace {

// The label that follows the thread id; the deeper debug levels indent their message.
const char* label(int level) {
    switch (level) {
    case LOG_NONE:
        return "[NONE]  :";
    case LOG_INFO:
        return "[INFO]  :";
    case LOG_WARN:
        return "[WARN]  :";
    case LOG_EXCEPT:
        return "[EXCEPT]: ";
    case LOG_DEBUG_1:
        return "[DEBUG1]: ";
    case LOG_DEBUG_2:
        return "[DEBUG2]:  ";
    case LOG_DEBUG_3:
        return "[DEBUG3]:   ";
    case LOG_DEBUG_4:
        return "[DEBUG4]:    ";
    default:
        return "[?]     ?";
    }
}

// Seconds and zero-filled nanoseconds of the real-time clock, formatted apart so that the
// fill and width stay out of the message's stream.
std::string timestamp() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::ostringstream scratch;
    scratch << now.tv_sec << '.' << std::setfill('0') << std::setw(9) << now.tv_nsec;
    return scratch.str();
}

} // namespace

Log::Log(LogListener* listener) {
    logListener = listener;
}

Log::Log(File* file) {
    logFile = file;
}

Log::Log(int level) : output(true) {
    *this << timestamp() << " [" << syscall(SYS_gettid) << "]" << label(level);
}

// seq is a plain int that every writer advances atomically, without taking the delivery
// lock when there is nothing to deliver.
void Log::countUnheard() {
    std::atomic_ref<int>(seq).fetch_add(1, std::memory_order_relaxed);
}

// Hands the finished line to the listener, then to the file, under the one delivery lock.
Log::~Log() {
    if (!output) {
        return;
    }
    const std::string line = str() + "\n";
    const std::lock_guard<std::mutex> lock(mtx);
    if (logListener != nullptr) {
        logListener->receiveLine(line);
    }
    if (logFile != nullptr) {
        logFile->write(line);
    }
    std::atomic_ref<int>(seq).fetch_add(1, std::memory_order_relaxed);
}

} // namespace vantor
