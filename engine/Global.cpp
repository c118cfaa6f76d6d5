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
    auto found = variables.find(name);
    if (found == variables.end())
        found = variables.emplace(MString(name), MString()).first;
    return found->second;
}

void Global::checkOutput(size_t size) const {
    if (maxOutput != 0 && size > maxOutput)
        throw vantor::Exception("Output limit exceeded.");
}

void Global::countPass() {
    if (maxPasses != 0 && ++passes > maxPasses)
        throw vantor::Exception("Pass limit exceeded.");
}

} // namespace kiv
