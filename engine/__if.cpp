/*
 * Tests the condition once, during construction, and processes the first container if it holds,
 * otherwise the second if there is one.
 */
#include "__if"

#include "Condition"

namespace kiv {

__if::__if(vantor::ZString& in, vantor::MString& parent, Global& global)
    : Tag(in, parent, global, "else") {
    if (conditionHolds(variables, expressionScope(), global.diagnostics))
        processContainer(container);
    else if (hasContainer2)
        processContainer(container2);
}

} // namespace kiv
