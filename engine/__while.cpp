#include "__while"

#include "Condition"
#include "Limits"

using vantor::ZString;

namespace kiv {

const char* __while::staticFault(const ElementShape& shape) {
    return conditionFaultOf(shape.attributes);
}

__while::__while(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    checkCondition(variables, head.getData());
    if (!evaluate)
        return;

    // The attributes as written, the last of each name by its place among them, whose
    // references are resolved anew before every pass: a pass may read more of the document
    // into the index that holds them, which moves them.
    std::map<ZString, size_t, NameOrder> written;
    const std::span<const PreparedAttribute> asWritten = rawAttributes();
    for (size_t at = 0; at < asWritten.size(); ++at)
        written.insert_or_assign(ZString(asWritten[at].name.data(), asWritten[at].name.size()), at);
    const auto holdsNow = [&] {
        Attributes attributes;
        for (const auto& [name, at] : written)
            attributes.try_emplace(name, resolvedValue(rawAttributes()[at]));
        return conditionHolds(attributes, expressionScope(), global.diagnostics);
    };

    for (long passes = 0; holdsNow(); ++passes) {
        checkWhilePasses(passes, head.getData());
        currentRun().countPass(head.getData());
        if (!processPass())
            return;
    }
}

} // namespace kiv
