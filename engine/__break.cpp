#include "__break"

#include "LoopExit"

namespace kiv {

// It must stand within the passes of a loop of its document: not in an included file for a
// loop around the include, nor in a loop's empty part for that loop.
__break::__break(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (!insideLoopPass())
        fail("break tag is not inside a loop.");
    if (evaluate)
        throw LoopExit{true};
}

} // namespace kiv
