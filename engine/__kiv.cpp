#include "__kiv"

namespace kiv {

__kiv::__kiv(vantor::ZString& in, vantor::MString& parent, Global& global)
    : Tag(in, parent, global, "") {
    processContainer(container);
}

} // namespace kiv
