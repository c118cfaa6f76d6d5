#include "__continue"

#include "LoopExit"

namespace kiv {

// It stands where a break may (see __break).
__continue::__continue(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (!insideLoopPass())
        fail("continue tag is not inside a loop.");
    if (evaluate)
        throw LoopExit{false};
}

} // namespace kiv
