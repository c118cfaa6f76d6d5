/*
 * Prints faults to standard error as name:line:column: error: text, without the position when none
 * is known. Given a Global, it looks the places up in the documents of its run.
 */
#include "FaultReport"

#include <iostream>
#include <vector>

namespace kiv::tools {

void reportFault(std::string_view name, std::string_view text) {
    std::cerr << name << ": error: " << text << '\n';
}

void reportFault(std::string_view name, kiv::Position position, std::string_view text) {
    std::cerr << name << ':' << position.line << ':' << position.column << ": error: " << text
              << '\n';
}

void reportFault(std::string_view name, kiv::Global& global, const char* where,
                 std::string_view text) {
    const kiv::Run* run = global.run();
    // Without a run the list stays empty, which leads to the report without a position.
    const std::vector<kiv::Place> places =
        run ? run->documents().placesOf(where) : std::vector<kiv::Place>();
    if (places.empty())
        return reportFault(name, text);
    // One fault can print several lines, in the order of placesOf; a place without a document name
    // takes the caller's.
    for (const kiv::Place& place : places) {
        std::cerr << (place.document.empty() ? name : place.document) << ':' << place.position.line
                  << ':' << place.position.column;
        switch (place.kind) {
        case kiv::Place::Kind::where:
            std::cerr << ": error: " << text << '\n';
            break;
        case kiv::Place::Kind::include:
            std::cerr << ": note: included from here\n";
            break;
        case kiv::Place::Kind::render:
            std::cerr << ": note: rendered from here\n";
            break;
        }
    }
}

} // namespace kiv::tools
