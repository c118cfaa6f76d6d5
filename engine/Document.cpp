/*
 * Wraps an index that reads the whole text on construction. A document either refers to the
 * caller's text, which must then outlive it, or owns a copy.
 */
#include "Document"

#include "DocumentIndex"

#include <cstring>

namespace kiv {

Document::Document(vantor::ZString text)
    : read(new DocumentIndex(text, DocumentIndex::Reading::whole)) {}

Document Document::copyOf(std::string_view text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.data(), text.size());
    copy[text.size()] = '\0';
    Document document(vantor::ZString(copy.get(), text.size()));
    // Moving the pointer leaves the buffer in place, so the index's pointers stay valid.
    document.owned = std::move(copy);
    return document;
}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

vantor::ZString Document::text() const {
    return read->text;
}

} // namespace kiv
