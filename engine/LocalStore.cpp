/*
 * Makes room for order, first in a block, then in heap arrays that double.
 */
#include "LocalStore"

namespace kiv {

void LocalStore::growOrder() {
    if (!block) {
        block = ::new (Blocks::take()) Block;
        order = block->order;
        capacity = blockSlots;
        return;
    }
    const std::uint32_t grown = capacity * 2;
    auto room = std::make_unique_for_overwrite<Entry*[]>(grown);
    std::copy(order, order + count, room.get());
    // Frees the previous heap array, so the entries must be copied first.
    grownOrder = std::move(room);
    order = grownOrder.get();
    capacity = grown;
}

} // namespace kiv
