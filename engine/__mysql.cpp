/*
 * Processes its container during construction and does nothing else with it.
 */
#include "__mysql"

namespace kiv {

__mysql::__mysql(vantor::ZString& in, vantor::MString& parent, Global& global)
    : Tag(in, parent, global, "") {
    processContainer(container);
}

} // namespace kiv
