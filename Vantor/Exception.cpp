#include "Exception"
#include "Log"

#include <utility>

namespace vantor {

// The record's log line is delivered before the constructor returns, so it is written
// whether or not the exception is caught.
Exception::Exception(std::string text, std::string file, int line, int errorNumber)
    : file(std::move(file)), line(line), text(std::move(text)),
      errorNumber(errorNumber == -1 ? errno : errorNumber) {
    Log(LOG_EXCEPT) << this->text << "(" << this->file << ":" << this->line << ")";
}

} // namespace vantor
