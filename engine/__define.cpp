#include "__define"

using namespace std::string_view_literals;

namespace kiv {

const char* __define::staticFault(const ElementShape& shape) {
    return shape.has("macro"sv) ? nullptr : "define tag must have macro defined.";
}

__define::__define(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "", AttributeValues::defaults) {
    output = false;
    if (const char* fault = staticFault(shape()))
        fail(fault);
    const vantor::MString& name = variables.find("macro"sv)->second;
    currentRun().define({name.getCursor(), name.getLength()}, entryIndex(), entry());
}

} // namespace kiv
