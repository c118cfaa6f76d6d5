/*
 * Raises the faults for exceeded limits at the place the caller passes, so that each message is
 * worded in one spot.
 */
#include "Limits"

#include "Fault"

#include <string>

namespace kiv {

void tagsNestedTooDeeply(const char* where) {
    raiseAt("Tags are nested too deeply.", where);
}

void whilePassesExceeded(const char* where) {
    const std::string text = "while tag exceeded " + std::to_string(maxWhilePasses) + " passes.";
    raiseAt(text.c_str(), where);
}

void includesNestedTooDeeply(const char* where) {
    raiseAt("Includes are nested too deeply.", where);
}

void expressionTooLong(const char* where) {
    raiseAt(expressionTooLongText, where);
}

void expressionNestedTooDeeply(const char* where) {
    raiseAt(expressionNestedTooDeeplyText, where);
}

void documentTooLarge(const char* where) {
    raiseAt("Document is too large.", where);
}

void dataNestedTooDeeply(std::string_view text, const char* where) {
    constexpr const char* message = "Data is nested too deeply.";
    // Data without a place is raised with the message alone; raiseAt must not return, or
    // raiseInData would run with a null where.
    if (where == nullptr)
        raiseAt(message, nullptr);
    raiseInData(message, text, where);
}

} // namespace kiv
