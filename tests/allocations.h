// Test helper: the operator new of the test programs that link allocations.cpp, which counts the
// allocations of each thread and fails them while the thread asks it to.
#ifndef KIV_TESTS_ALLOCATIONS_H
#define KIV_TESTS_ALLOCATIONS_H

#include <cstddef>

namespace kivtest {

// The allocations that this thread has made.
inline constinit thread_local std::size_t allocations = 0;

// While set, every allocation of this thread fails, as when memory has run out.
inline constinit thread_local bool failAllocations = false;

} // namespace kivtest

#endif
