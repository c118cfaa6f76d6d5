#include "Exception"
#include "Log"

#include <utility>

namespace vantor {

// The record's log line is delivered before the constructor returns, so it is written
// whether or not the exception is caught.
Exception::Exception(std::string text, std::string file, int line, int errorNumber)
    : file(std::move(file)), line(line), text(std::move(text)),
      errorNumber(errorNumber == -1 ? errno : errorNumber) {
    log();
}

Exception::Exception(Unlogged, std::string text)
    : file("../Vantor/Exception"), line(exceptionDeclarationLine), text(std::move(text)),
      errorNumber(0) {}

Exception Exception::unlogged(std::string text) {
    return Exception(Unlogged{}, std::move(text));
}

void Exception::log() const noexcept {
    try {
        Log(LOG_EXCEPT) << text << "(" << file << ":" << line << ")";
    } catch (...) {
    }
}

} // namespace vantor
