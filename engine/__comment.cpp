#include "__comment"

namespace kiv {

__comment::__comment(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (!hasContainer)
        fail("comment must have a container.");
    output = false;
}

} // namespace kiv
