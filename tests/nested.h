// Test helper: a document of "x" inside a depth of nested kiv elements, for the nesting tests of
// the engine and of the kiv command.
#ifndef KIV_TESTS_NESTED_H
#define KIV_TESTS_NESTED_H

#include <string>

namespace kivtest {

inline std::string nestedKiv(int depth) {
    std::string document;
    for (int i = 0; i < depth; ++i)
        document += "<kiv>";
    document += "x";
    for (int i = 0; i < depth; ++i)
        document += "</kiv>";
    return document;
}

} // namespace kivtest

#endif
