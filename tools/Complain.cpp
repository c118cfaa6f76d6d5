/*
 * Prints messages to standard error behind "kiv: " and returns false, so callers can return the
 * call itself.
 */
#include "Complain"

#include <cstring>
#include <iostream>

namespace kiv::tools {

bool complain(const std::string& message) {
    std::cerr << "kiv: " << message << '\n';
    return false;
}

bool complain(const std::string& message, int error) {
    return complain(message + ": " + std::strerror(error));
}

} // namespace kiv::tools
