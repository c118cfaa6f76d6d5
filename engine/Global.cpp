#include "Global"

using vantor::MString;
using vantor::ZString;

namespace kiv {

void Global::dump() {
    dump(std::cout);
}

void Global::dump(std::ostream& os) {
    for (const auto& [name, value] : variables)
        os << name << "=[" << value << "]" << std::endl;
}

MString& Global::value(const ZString& name) {
    auto found = variables.lower_bound(name);
    if (found == variables.end() || name < found->first) {
        found = variables.emplace_hint(found, MString(name), MString());
        if (Run* open = openRun())
            open->hold(static_cast<std::ptrdiff_t>(name.getLength()));
    }
    return found->second;
}

Run& Global::startRun(const ZString& document) {
    return lastRun.emplace(*this, document);
}

} // namespace kiv
