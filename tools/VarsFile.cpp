#include "VarsFile"

#include "Complain"
#include "FaultReport"
#include "FileBytes"

#include <algorithm>
#include <string>
#include <string_view>

namespace kiv::tools {

namespace {

// Stores value under name in the global store.
void assign(std::string_view name, std::string_view value, kiv::Global& global) {
    global.value(vantor::ZString(name.data(), name.size())) =
        vantor::ZString(value.data(), value.size());
}

// Stores NAME=VALUE, split at the first "=".
void assign(std::string_view setting, kiv::Global& global) {
    const size_t equals = setting.find('=');
    assign(setting.substr(0, equals), setting.substr(equals + 1), global);
}

constexpr std::string_view blanks = " \t";

// text without the blanks and tabs at its ends.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A line of nothing but blanks, tabs and carriage returns, or one whose first other byte is
// "#".
bool isBlankOrComment(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '#';
}

// Stores the NAME=VALUE lines of the file path, of largestVariablesFile bytes at most, after
// a UTF-8 byte-order mark if it starts with one. The name loses the blanks around it; the
// value is everything after the first "=", but for the CR of a line ended by CR LF.
bool assignFromFile(const std::string& path, kiv::Global& global) {
    std::string text;
    switch (readFile(path, text, largestVariablesFile)) {
    case Reading::whole:
        break;
    case Reading::tooLarge:
        reportFault(path, "vars file is too large.");
        return false;
    case Reading::failed:
        return false;
    }
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    for (int number = 1; !rest.empty(); ++number) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (isBlankOrComment(line))
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return complain(path + ":" + std::to_string(number) + ": expected NAME=VALUE");
        assign(trimmed(line.substr(0, equals)), line.substr(equals + 1), global);
    }
    return true;
}

} // namespace

bool applySettings(const std::vector<Setting>& settings, kiv::Global& global) {
    for (const Setting& setting : settings) {
        if (!setting.fromFile)
            assign(setting.text, global);
        else if (!assignFromFile(setting.text, global))
            return false;
    }
    return true;
}

} // namespace kiv::tools
