#include "__comment"

namespace kiv {

const char* __comment::staticFault(const ElementShape& shape) {
    return shape.hasContainer ? nullptr : "comment must have a container.";
}

__comment::__comment(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (const char* fault = staticFault(shape()))
        fail(fault);
    output = false;
}

} // namespace kiv
