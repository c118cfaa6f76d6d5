#include "__kiv"

namespace kiv {

__kiv::__kiv(vantor::ZString& in, vantor::MString& parent, Global& global)
    : Tag(in, parent, global, "") {
    processContainer(container);
}

__kiv::__kiv(ImplicitRoot, vantor::ZString& document, vantor::MString& parent, Global& global,
             DocumentIndex* growingIndex)
    : Tag(implicitRoot, document, parent, global, growingIndex) {
    processContainer(container);
}

__kiv::__kiv(ImplicitRoot, const DocumentIndex& document, vantor::MString& parent, Global& global)
    : Tag(implicitRoot, document, parent, global) {
    processContainer(container);
}

} // namespace kiv
