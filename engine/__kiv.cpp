/*
 * Processes its content while being constructed, whether that comes from a written element or from
 * a document under an implicit root; no attribute is checked here first.
 */
#include "__kiv"

namespace kiv {

__kiv::__kiv(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    processContainer();
}

__kiv::__kiv(ImplicitRoot root, vantor::ZString& document, vantor::MString& parent, Global& global)
    : Tag(root, document, parent, global) {
    processContainer();
}

__kiv::__kiv(ImplicitRoot root, const DocumentIndex& document, vantor::MString& parent,
             Global& global)
    : Tag(root, document, parent, global) {
    processContainer();
}

} // namespace kiv
