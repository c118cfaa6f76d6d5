#include "__render"

#include "../Vantor/Exception"

#include <string>

using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

namespace {

// The text of the container of a macro's define element; empty for one without a container.
ZString macroText(const Macro& macro) {
    const PreparedElement& element = macro.index->elements[macro.element];
    if (element.headEnd != HeadEnd::container)
        return {};
    const char* start = element.head + element.headLength;
    return ZString(start, static_cast<size_t>(element.endTag - start));
}

} // namespace

const char* __render::staticFault(const ElementShape& shape) {
    if (!shape.has("macro"sv))
        return "render tag must have macro defined.";
    if (shape.hasContainer && shape.has("body"sv))
        return "render tag cannot have both a body attribute and a container.";
    return nullptr;
}

__render::__render(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (const char* fault = staticFault(shape()))
        fail(fault);
    const auto name = variables.find("macro"sv);
    const Macro* found =
        currentRun().macroNamed({name->second.getCursor(), name->second.getLength()});
    if (!found) {
        const std::string text =
            "Macro " + quotedForMessage(name->second.str()) + " is not defined.";
        fail(text.c_str());
    }
    const Macro macro = *found; // a copy: the macro may define its name anew as it is processed
    currentRun().countPass(head.getData());
    const ZString text = macroText(macro);
    if (!evaluate) {
        container = text;
        return;
    }
    processContainerAsBody();
    processMacro(macro, text);
}

// The define element's attributes but its name, under the names that this element's store does
// not hold, their references resolved now; of two of one name, the later.
void __render::storeDefaults(const Macro& macro) {
    const PreparedElement& element = macro.index->elements[macro.element];
    const std::uint32_t first = element.firstAttribute;
    size_t bytes = 0;
    for (std::uint32_t at = first + element.attributeCount; at-- != first;) {
        const PreparedAttribute attribute = macro.index->attributes[at];
        if (attribute.name == "macro"sv || variableDefined(attribute.name))
            continue;
        bytes += storeAttributeOf(*macro.index, attribute).getLength();
    }
    holdText(bytes);
}

// Stores the defaults and processes the macro's container as this element's content. A fault
// in either notes the includes and renders that were open, so that its place (in the macro's
// document) can be told with the chain of their sites.
void __render::processMacro(const Macro& macro, const ZString& text) {
    RunDocuments& documents = currentRun().documents();
    const OpenSite open(documents, head.getData(), nullptr);
    lendParts();
    try {
        storeDefaults(macro);
        if (macro.content.isRead())
            processRegion(*macro.read, macro.content, text);
    } catch (const vantor::Exception& e) {
        documents.noteFault(e.where);
        throw;
    }
}

} // namespace kiv
