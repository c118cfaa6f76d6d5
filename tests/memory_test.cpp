// Memory: the heap that the store holds for each global variable.
#include "../engine/Global"
#include "../engine/Render"

#include <gtest/gtest.h>

#include <functional>
#include <malloc.h>
#include <string>

using vantor::ZString;

namespace {

constexpr size_t globals = 10000;
// Heap bytes per variable of a short name and value: its map node, name and value.
constexpr double mostPerGlobal = 320;

// Appended rather than joined with +, which g++ 12 at -O3 wrongly warns of (-Wrestrict).
std::string nameOf(size_t index) {
    std::string name = "v";
    return name.append(std::to_string(index));
}

std::string valueOf(size_t index) {
    std::string value = "value ";
    return value.append(std::to_string(index));
}

// The heap that fill leaves in use, per variable of the store it fills: the allocator's
// count of bytes in use, its chunk headers included, in every arena.
double heapPerGlobal(const std::function<void(kiv::Global&)>& fill) {
    kiv::Global global;
    global.diagnostics = nullptr;
    const size_t before = mallinfo2().uordblks;
    fill(global);
    const size_t after = mallinfo2().uordblks;
    EXPECT_EQ(global.variables.size(), globals);
    return static_cast<double>(after - before) / static_cast<double>(globals);
}

TEST(StoreMemory, ShortGlobalsTakeLittleHeap) {
#ifdef KIV_SANITIZED
    GTEST_SKIP() << "the sanitizers' allocators count their own way";
#endif
    std::string document;
    for (size_t index = 0; index < globals; ++index)
        document += "<set name=\"" + nameOf(index) + "\" value=\"" + valueOf(index) +
                    "\" scope=\"global\" />";
    struct Case {
        const char* how;
        std::function<void(kiv::Global&)> fill;
    };
    const Case cases[] = {
        {"set elements",
         [&](kiv::Global& global) {
             kiv::render(ZString(document.data(), document.size()), global);
         }},
        {"a program's assignments",
         [](kiv::Global& global) {
             for (size_t index = 0; index < globals; ++index)
                 global.value(ZString(nameOf(index).c_str())) = valueOf(index);
         }},
    };
    for (const Case& c : cases)
        EXPECT_LE(heapPerGlobal(c.fill), mostPerGlobal) << c.how;
}

} // namespace
