#include "__block"

#include <utility>

using vantor::MString;
using namespace std::string_view_literals;

namespace kiv {

const char* __block::staticFault(const ElementShape& shape) {
    return shape.has("name"sv) ? nullptr : "block tag must have name defined.";
}

__block::__block(ElementSource source, MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (const char* fault = staticFault(shape()))
        fail(fault);
    const auto name = variables.find("name"sv);
    if (OpenElement* receiver = openElement().partsReceiver())
        give(*receiver, name->second);
    else
        take(name->second);
}

// The processed container (as written, when evaluation is off) becomes the receiver's part, as
// the element would hand it on: without its blank lines under filterblanklines.
void __block::give(OpenElement& receiver, const MString& name) {
    output = false;
    processContainer();
    MString part = evaluate ? std::move(out) : MString(container);
    out = MString();
    if (filterBlankLines)
        filterInPlace(part);
    receiver.givePart({name.getCursor(), name.getLength()}, std::move(part), head.getData());
}

void __block::take(const MString& name) {
    if (!evaluate)
        return;
    const LocalStore::Entry* part = openElement().givenPart({name.getCursor(), name.getLength()});
    if (!part)
        return processContainer();
    const MString& text = part->second;
    currentRun().checkText(out.getLength() + text.getLength(), head.getData());
    out.write(text.getCursor(), text.getLength());
}

} // namespace kiv
