// Every allocation of a program that links this goes through these. They stay out of line, so
// that the compiler does not pair an inlined malloc or free with new or delete.
#include "allocations.h"

#include <cstdlib>
#include <new>

[[gnu::noinline]] void* operator new(std::size_t size) {
    ++kivtest::allocations;
    void* block = kivtest::failAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete(void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
[[gnu::noinline]] void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}
