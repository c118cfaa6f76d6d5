#include "__if"

#include "Condition"

namespace kiv {

const char* __if::staticFault(const ElementShape& shape) {
    return conditionFaultOf(shape.attributes);
}

__if::__if(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, splitsOf("if")) {
    if (conditionHolds(variables, expressionScope(), global.diagnostics)) {
        processContainer();
        return;
    }
    if (!evaluate) // nothing is processed, and no elif is read
        return;
    const std::span<const PreparedSplit> splits = splitTags();
    for (std::uint32_t split = 0; split < splits.size(); ++split) {
        if (!splits[split].conditional || conditionOfSplitHolds(splits[split], global)) {
            processSplitPart(split);
            return;
        }
    }
}

// The condition of an elif: its attributes, their references resolved when it is
// reached, checked and evaluated as the element's own, its faults located at the elif.
bool __if::conditionOfSplitHolds(const PreparedSplit& split, Global& global) {
    Attributes attributes;
    storeAttributes(rawAttributes(split), attributes);
    return conditionHolds(attributes, expressionScope(split.tag, exprProgram(split)),
                          global.diagnostics);
}

} // namespace kiv
