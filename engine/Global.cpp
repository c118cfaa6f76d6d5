#include "Global"

#include "../Vantor/Exception"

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
    if (found == variables.end() || name < found->first)
        found = variables.emplace_hint(found, MString(name), MString());
    return found->second;
}

namespace {

[[noreturn]] void limitExceeded(const char* text, const char* where) {
    vantor::Exception exception(text);
    exception.where = where;
    throw exception;
}

} // namespace

void Global::outputLimitExceeded(const char* where) {
    limitExceeded("Output limit exceeded.", where);
}

void Global::passLimitExceeded(const char* where) {
    limitExceeded("Pass limit exceeded.", where);
}

} // namespace kiv
