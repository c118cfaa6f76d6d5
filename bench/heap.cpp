// kiv_heap: the heap that the heads workload's store holds for each global variable (its map
// node, name and value), as the allocator counts the bytes in use, chunk headers included.
#include "../engine/Render"
#include "workloads.h"

#include <cstdio>
#include <malloc.h>
#include <string>

int main() {
    const kivbench::Workload& heads = *kivbench::findWorkload("heads");
    const std::string document = heads.document(heads.fullSize);
    kiv::Global global;
    global.diagnostics = nullptr;
    heads.setGlobals(global);
    const size_t before = mallinfo2().uordblks;
    kiv::render(vantor::ZString(document.data(), document.size()), global);
    const size_t bytes = mallinfo2().uordblks - before;
    const size_t count = global.variables.size();
    std::printf("heads: %zu global variables hold %zu bytes of heap, %.1f bytes each\n", count,
                bytes, static_cast<double>(bytes) / static_cast<double>(count));
}
