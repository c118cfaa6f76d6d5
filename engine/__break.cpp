#include "__break"

#include "LoopExit"

namespace kiv {

const char* __break::staticFault(const ElementShape& shape) {
    return shape.inLoop ? nullptr : "break tag is not inside a loop.";
}

// It must stand within the passes of a loop of its document: not in an included file for a
// loop around the include, nor in a loop's empty part for that loop.
__break::__break(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (const char* fault = staticFault(shape()))
        fail(fault);
    if (evaluate)
        throw LoopExit{true};
}

} // namespace kiv
