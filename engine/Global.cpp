#include "Global"

#include "Fault"

#include <string>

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
    return entry(name).second;
}

// find for a name that the run has not found yet.
const MString* Global::findInStore(std::string_view name) {
    const auto found = variables.find(name);
    if (found == variables.end())
        return nullptr;
    if (Run* open = openRun())
        open->rememberGlobal(found->first, found->second);
    return &found->second;
}

// read for a name that the run has not found yet.
const MString& Global::readFromStore(const ZString& name, const char* where) {
    const auto& found = strict ? definedEntry(name, where) : entry(name);
    if (Run* open = openRun())
        open->rememberGlobal(found.first, found.second);
    return found.second;
}

// The entry of name, made empty when there is none.
std::pair<const MString, MString>& Global::entry(const ZString& name) {
    auto found = variables.lower_bound(name);
    if (found == variables.end() || name < found->first) {
        found = variables.emplace_hint(found, MString(name), MString());
        if (Run* open = openRun())
            open->hold(static_cast<std::ptrdiff_t>(name.getLength()));
    }
    return *found;
}

// The entry of name, which a read in strict mode at where requires.
const std::pair<const MString, MString>& Global::definedEntry(const ZString& name,
                                                              const char* where) {
    const auto found = variables.find(name);
    if (found == variables.end())
        undefinedVariable(std::string_view(name.getCursor(), name.getLength()), false, where);
    return *found;
}

void Global::undefinedVariable(std::string_view name, bool local, const char* where) {
    const std::string text =
        (local ? "Local variable " : "Variable ") + quotedForMessage(name) + " is not defined.";
    raiseAt(text.c_str(), where);
}

Run& Global::startRun(const ZString& document, std::string_view name) {
    return lastRun.emplace(*this, document, std::string(name));
}

} // namespace kiv
