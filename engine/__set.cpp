#include "__set"

#include "Expression"

#include <utility>

using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

const char* __set::staticFault(const ElementShape& shape) {
    const bool hasValue = shape.has("value"sv);
    const bool hasExpr = shape.has("expr"sv);
    const bool hasContainer = shape.hasContainer;
    if (!shape.has("name"sv))
        return "set tag must have name defined.";
    if (hasValue && hasContainer && !hasExpr)
        return "set tag cannot have both value and a container.";
    if (hasExpr && hasContainer && !hasValue)
        return "set tag cannot have both expr and a container.";
    if (hasExpr && hasValue && !hasContainer)
        return "set tag cannot have both expr and value.";
    if (!hasExpr && !hasValue && !hasContainer)
        return "set tag must have a value, expr or a container.";
    return nullptr;
}

// The container runs (nested tags included) before any check, and a scope other than
// "global" stores nothing; of the sources, expr wins over the container, the container
// over value.
__set::__set(ElementSource source, MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    output = false;
    processContainer();

    if (const char* fault = staticFault(shape()))
        fail(fault);
    const bool hasExpr = variableDefined("expr"sv);

    auto scope = variables.find("scope"sv);
    if (scope != variables.end() && !scope->second.equals("global"))
        return;

    if (hasExpr && variableDefined("eval"sv))
        fail("Cannot use eval with expr.");
    // The expression is evaluated before the name is defined, as it reads the store. A text
    // that the evaluation built moves into the store without a copy.
    MString result;
    if (hasExpr) {
        ZString text(variables.find("expr"sv)->second);
        result = Expression(text, expressionScope(), global.diagnostics);
    }
    MString& target = global.value(variables.find("name"sv)->second);
    const size_t before = target.getLength();
    if (hasExpr) {
        target = std::move(result);
    } else if (hasContainer) {
        target = evaluate ? out : container;
    } else {
        // The attribute's value is read no more: its buffer moves into the store.
        target = std::move(variables.find("value"sv)->second);
    }
    currentRun().changed(before, target.getLength(), head.getData());
}

} // namespace kiv
