/*
 * Decides whether a tag's condition attributes are well formed and whether the condition they make
 * is true. Both entry points that take attributes first gather pointers to the four relevant ones,
 * then pass which are present, with the type's text, to conditionFault, whose message goes to
 * raiseAt. Evaluation comes strictly after that check, because it dereferences the pointers
 * without testing them again.
 */
#include "Condition"

#include "Expression"
#include "Fault"
#include "Number"

using vantor::MString;
using vantor::ZString;

namespace kiv {

namespace {

// A comparison name and whether it holds for an order of value1 against value2.
struct ComparisonType {
    const char* name;
    // Only the sign of order counts: for -1, ne, lt and le hold; for 0, eq, le and ge do.
    bool (*holds)(int order);
};

const ComparisonType comparisonTypes[] = {
    {"eq", [](int order) { return order == 0; }}, {"ne", [](int order) { return order != 0; }},
    {"lt", [](int order) { return order < 0; }},  {"le", [](int order) { return order <= 0; }},
    {"gt", [](int order) { return order > 0; }},  {"ge", [](int order) { return order >= 0; }},
};

const ComparisonType* findComparisonType(const ZString& type) {
    for (const ComparisonType& comparison : comparisonTypes) {
        if (type.equals(comparison.name))
            return &comparison;
    }
    return nullptr;
}

} // namespace

// Returns the message of the first rule broken, or null when there is none. Neither value1 nor
// expr is no fault, even if value2 or type stands alone; such a condition evaluates to false.
const char* conditionFault(const ConditionShape& condition) {
    if (condition.value1) {
        if (condition.expr)
            return "Either value1 or expr can be specified but not both.";
        if (!condition.value2)
            return "value2 required if value1 specified.";
        if (!condition.type)
            return "type expected if value1 and value2 specified.";
        // A null typeText means that the type is present but its text is not given, so the name
        // goes unchecked here.
        if (condition.typeText &&
            !findComparisonType(ZString(condition.typeText->data(), condition.typeText->size())))
            return "type must be one of eq, ne, lt, le, gt, ge.";
    } else if (condition.expr) {
        if (condition.value2)
            return "value2 should not be specified with expr.";
        if (condition.type)
            return "type should not be specified with expr.";
    }
    return nullptr;
}

namespace {

// The attributes that make a condition, each null when the tag has none of that name.
struct ConditionAttributes {
    const MString* value1 = nullptr;
    const MString* value2 = nullptr;
    const MString* type = nullptr;
    const MString* expr = nullptr;
};

// One walk of the store, whose few entries cost less to walk than to search for each name.
ConditionAttributes findConditionAttributes(const Attributes& attributes) {
    // The pointers lead into attributes, so the result must not outlive the store or a change to
    // its entries.
    ConditionAttributes found;
    for (const auto& entry : attributes) {
        const std::string_view name = entry.first;
        if (name == "value1")
            found.value1 = &entry.second;
        else if (name == "value2")
            found.value2 = &entry.second;
        else if (name == "type")
            found.type = &entry.second;
        else if (name == "expr")
            found.expr = &entry.second;
    }
    return found;
}

void checkCondition(const ConditionAttributes& condition, const char* where) {
    // An absent type gives an empty view, which conditionFault does not read: with value1 it has
    // already reported the missing type, and otherwise it looks only at the presence flag.
    const std::string_view type =
        condition.type ? std::string_view(condition.type->getCursor(), condition.type->getLength())
                       : std::string_view();
    if (const char* fault =
            conditionFault({condition.value1 != nullptr, condition.value2 != nullptr,
                            condition.type != nullptr, condition.expr != nullptr, &type}))
        raiseAt(fault, where);
}

// Whether the condition holds: the comparison, the result of expr taken as a truth, or false
// without either.
bool holds(const ConditionAttributes& condition, const ExpressionScope& scope,
           std::ostream* diagnostics) {
    if (condition.value1) {
        // The check has ensured that type and value2 are present and that the name is in the
        // table, so neither pointer is null here.
        const ComparisonType* type = findComparisonType(*condition.type);
        return type->holds(compareValues(*condition.value1, *condition.value2));
    }
    if (condition.expr) {
        ZString text(*condition.expr);
        return Expression(text, scope, diagnostics).boolValue();
    }
    return false;
}

} // namespace

void checkCondition(const Attributes& attributes, const char* where) {
    checkCondition(findConditionAttributes(attributes), where);
}

bool conditionHolds(const Attributes& attributes, const ExpressionScope& scope,
                    std::ostream* diagnostics) {
    const ConditionAttributes condition = findConditionAttributes(attributes);
    // Must precede holds, even for a tag that checkCondition has passed before, since the
    // attributes are gathered anew.
    checkCondition(condition, scope.where);
    return holds(condition, scope, diagnostics);
}

} // namespace kiv
