/*
 * Adds nothing to Tag here but processing the container during construction.
 */
#include "__mysql"

namespace kiv {

__mysql::__mysql(ElementSource source, vantor::MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    processContainer();
}

} // namespace kiv
