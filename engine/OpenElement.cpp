/*
 * Puts a block's text into the element's store as an output part and raises a fault when the name
 * is already stored.
 */
#include "OpenElement"

#include <string>

namespace kiv {

void OpenElement::givePart(std::string_view name, vantor::MString part, const char* where) {
    if (store.find(name) != store.end()) {
        const std::string text = "block " + quotedForMessage(name) + " is given twice.";
        raiseAt(text.c_str(), where);
    }
    // Measured first, since the move below gives part away.
    const size_t bytes = part.getLength();
    LocalStore::Entry& entry = *store.try_emplace(run.keptName(name), std::move(part)).first;
    entry.isOutput = true;
    entry.isPart = true;
    hold(bytes, where);
}

} // namespace kiv
