#include "StackGuard"

#include "Limits"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstddef>

namespace kiv::stackGuard {

namespace {

// The stack that the main thread is taken to have under an unlimited RLIMIT_STACK.
constexpr std::size_t unlimitedMainStack = 8u << 20;

// The lowest address of the current thread's stack, or 0 when it cannot be found.
std::uintptr_t stackBottom() {
    pthread_attr_t attributes;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0)
        return 0;
    void* low = nullptr;
    std::size_t size = 0;
    const int found = pthread_attr_getstack(&attributes, &low, &size);
    pthread_attr_destroy(&attributes);
    if (found != 0)
        return 0;
    const auto bottom = reinterpret_cast<std::uintptr_t>(low);
    // The main thread's size follows RLIMIT_STACK; when that is unlimited, it is the room down
    // to the next mapping, which the stack need not be able to reach, so 8 MiB count.
    rlimit limit{};
    if (getpid() == gettid() && getrlimit(RLIMIT_STACK, &limit) == 0 &&
        limit.rlim_cur == RLIM_INFINITY && size > unlimitedMainStack)
        return bottom + (size - unlimitedMainStack);
    return bottom;
}

// The bottom of the current thread's stack, found on its first check.
constinit thread_local std::uintptr_t bottom = 0;

} // namespace

bool roomBelow(std::uintptr_t frame) {
    if (lowestFrame == UINTPTR_MAX) {
        bottom = stackBottom();
        lowestFrame = bottom == 0 ? 0 : bottom + stackReserve;
        if (frame >= lowestFrame)
            return true;
    }
    return frame < bottom; // a frame below the thread's stack is on another stack
}

} // namespace kiv::stackGuard
