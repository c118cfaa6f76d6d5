#include "__while"

#include "Condition"
#include "KeywordValue"

#include <string>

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

__while::__while(ZString& in, vantor::MString& parent, Global& global)
    : Tag(in, parent, global, "") {
    checkCondition(variables, head.getData());
    if (!evaluate)
        return;

    AttributeTexts texts;
    ZString attributes = head;
    attributes.incrementCursor(vantor::toInt(1 + name.getLength()));
    readAttributes(attributes, head.getData(), [&](const ZString& attribute, const ZString& text) {
        texts.insert_or_assign(attribute, text);
    });

    for (long passes = 0; holdsNow(texts, global, expressionScope()); ++passes) {
        if (passes == maxWhilePasses) {
            std::string text = "while tag exceeded " + std::to_string(maxWhilePasses) + " passes.";
            fail(text.c_str());
        }
        currentRun().countPass(head.getData());
        container.reset();
        parseContainer(container);
    }
}

} // namespace kiv
