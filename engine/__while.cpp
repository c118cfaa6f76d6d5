#include "__while"

#include "Condition"
#include "KeywordValue"
#include "Limits"

using vantor::ZString;

namespace kiv {

namespace {

using AttributeTexts = std::map<ZString, ZString, NameOrder>;

// Whether the condition holds with the attributes as they read now: their texts with the
// global references resolved.
bool holdsNow(const AttributeTexts& texts, Global& global, const ExpressionScope& scope) {
    Attributes attributes;
    for (const auto& [name, text] : texts)
        attributes.try_emplace(name, KeywordValue(text, global));
    return conditionHolds(attributes, scope, global.diagnostics);
}

} // namespace

const char* __while::staticFault(const ElementShape& shape) {
    return conditionFaultOf(shape.attributes);
}

__while::__while(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    checkCondition(variables, head.getData());
    if (!evaluate)
        return;

    AttributeTexts texts;
    for (const PreparedAttribute& attribute : rawAttributes())
        texts.insert_or_assign(ZString(attribute.name.data(), attribute.name.size()),
                               ZString(attribute.raw.data(), attribute.raw.size()));

    for (long passes = 0; holdsNow(texts, global, expressionScope()); ++passes) {
        checkWhilePasses(passes, head.getData());
        currentRun().countPass(head.getData());
        if (!processPass())
            return;
    }
}

} // namespace kiv
