// Test helper: the text of a line of a man page's roff source as printed, for the tests that
// hold the man pages against what the program and the engine know.
#ifndef KIV_TESTS_ROFF_H
#define KIV_TESTS_ROFF_H

#include <algorithm>
#include <string>
#include <vector>

namespace kivtest {

// The arguments of a roff request line: words, or double-quoted strings that keep blanks; an
// escaped blank ("\ ") does not end a word.
inline std::vector<std::string> requestArguments(const std::string& text) {
    std::vector<std::string> arguments;
    for (size_t at = 0; at < text.size();) {
        if (text[at] == ' ') {
            ++at;
        } else if (text[at] == '"') {
            const size_t end = std::min(text.find('"', at + 1), text.size());
            arguments.push_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
        } else {
            size_t end = at;
            while (end < text.size() && (text[end] != ' ' || text[end - 1] == '\\'))
                ++end;
            arguments.push_back(text.substr(at, end - at));
            at = end;
        }
    }
    return arguments;
}

// The text of a roff line as printed: font requests joined (.B and .I with blanks, the
// alternating ones such as .BI without), font escapes dropped, \- and "\ " made plain.
inline std::string roffText(const std::string& line) {
    std::string joined = line;
    if (line.starts_with(".")) {
        const size_t blank = std::min(line.find(' '), line.size());
        const bool alternating = blank == 3;
        joined.clear();
        for (const std::string& argument : requestArguments(line.substr(blank))) {
            if (!joined.empty() && !alternating)
                joined += ' ';
            joined += argument;
        }
    }
    std::string text;
    for (size_t at = 0; at < joined.size(); ++at) {
        if (joined[at] != '\\' || at + 1 == joined.size())
            text += joined[at];
        else if (joined[++at] == 'f')
            ++at; // \fB, \fI, \fR, \fP
        else if (joined[at] != '&')
            text += joined[at]; // \- and "\ "
    }
    return text;
}

} // namespace kivtest

#endif
