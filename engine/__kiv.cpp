/*
 * Processes the whole container during construction, whether the element is read from a tag or
 * stands as the implicit root over a document's text or its index.
 */
#include "__kiv"

namespace kiv {

__kiv::__kiv(vantor::ZString& in, vantor::MString& parent, Global& global)
    : Tag(in, parent, global, "") {
    processContainer(container);
}

__kiv::__kiv(ImplicitRoot root, vantor::ZString& document, vantor::MString& parent, Global& global,
             DocumentIndex* growingIndex)
    : Tag(root, document, parent, global, growingIndex) {
    processContainer(container);
}

__kiv::__kiv(ImplicitRoot root, const DocumentIndex& document, vantor::MString& parent,
             Global& global)
    : Tag(root, document, parent, global) {
    processContainer(container);
}

} // namespace kiv
