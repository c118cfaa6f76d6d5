#include "__continue"

#include "LoopExit"

namespace kiv {

const char* __continue::staticFault(const ElementShape& shape) {
    return shape.inLoop ? nullptr : "continue tag is not inside a loop.";
}

// It stands where a break may (see __break).
__continue::__continue(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (const char* fault = staticFault(shape()))
        fail(fault);
    if (evaluate)
        throw LoopExit{false};
}

} // namespace kiv
