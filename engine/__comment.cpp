/*
 * Keeps a container's text out of the parent.
 */
#include "__comment"

namespace kiv {

__comment::__comment(vantor::ZString& in, vantor::MString& parent, Global& global)
    : Tag(in, parent, global, "") {
    if (!hasContainer)
        fail("comment must have a container.");
    // emit, called by ~Tag, then returns at once.
    output = false;
}

} // namespace kiv
