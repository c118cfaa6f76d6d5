#include "__if"

#include "Condition"

namespace kiv {

__if::__if(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "else") {
    if (conditionHolds(variables, expressionScope(), global.diagnostics))
        processContainer();
    else if (hasContainer2)
        processContainer2();
}

} // namespace kiv
