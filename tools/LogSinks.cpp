/*
 * Each sink hands itself to vantor::Log on construction and a null listener on destruction, and
 * writes what it receives to standard error, either unchanged or as a warning under a given name.
 */
#include "LogSinks"

#include <iostream>
#include <utility>

namespace kiv::tools {

StandardErrorLog::StandardErrorLog() {
    vantor::Log{static_cast<vantor::LogListener*>(this)};
}

StandardErrorLog::~StandardErrorLog() {
    vantor::Log{static_cast<vantor::LogListener*>(nullptr)};
}

// The line goes out as received; no line end is added.
void StandardErrorLog::receiveLine(std::string line) {
    std::cerr << line;
}

WarningLog::WarningLog(std::string name) : name(std::move(name)) {
    vantor::Log(static_cast<vantor::LogListener*>(this), vantor::LOG_WARN);
}

WarningLog::~WarningLog() {
    vantor::Log{static_cast<vantor::LogListener*>(nullptr)};
}

void WarningLog::receiveLine(std::string line) {
    std::cerr << name << ": warning: " << vantor::Log::messageOf(line) << '\n';
}

} // namespace kiv::tools
