// Content processing: text is copied, references replaced, nested elements dispatched.
#include "Tag"

#include "__call"
#include "__comment"
#include "__for"
#include "__if"
#include "__kiv"
#include "__mysql"
#include "__read"
#include "__set"
#include "__while"

#include <array>
#include <string_view>

using vantor::MString;
using vantor::ZString;

namespace kiv {

namespace {

// Runs one element with the tag class T: built on the cursor, destroyed at once, so that
// its output lands in the parent's output where the element stood.
template <typename T> void runTag(ZString& in, MString& parent, Global& global) {
    T tag(in, parent, global);
}

struct TagClass {
    std::string_view name;
    void (*run)(ZString& in, MString& parent, Global& global);
};

// The names of the template language, in the order in which they are tried.
const TagClass tagClasses[] = {
    {"mysql", runTag<__mysql>}, {"comment", runTag<__comment>}, {"for", runTag<__for>},
    {"if", runTag<__if>},       {"kiv", runTag<__kiv>},         {"read", runTag<__read>},
    {"set", runTag<__set>},     {"call", runTag<__call>},       {"while", runTag<__while>},
};

// Bytes at which plain text stops: a tag, a local or a global reference may start there.
// A table makes the scan over plain text one lookup a byte.
const std::array<bool, 256> stopsPlainText = [] {
    std::array<bool, 256> table{};
    table['<'] = table['#'] = table['$'] = true;
    return table;
}();

} // namespace

void Tag::processContainer(ZString& container) {
    if (hasContainer && evaluate)
        parseContainer(container);
}

void Tag::parseContainer(ZString& in) {
    while (!in.eod()) {
        appendPlainText(in);
        if (in.eod())
            break;
        const char stop = in.charAt(0);
        const bool bracket = in.getLength() > 1 && in.charAt(1) == '[';
        if (stop == '#' && bracket) {
            appendLocalReference(in);
        } else if (stop == '$' && bracket) {
            appendGlobalReference(in);
        } else if (!(stop == '<' && dispatchTag(in))) {
            out.write(in.charAt(0));
            in.nextChar();
        }
        global.checkOutput(out.getLength(), head.getData());
    }
}

// Appends the run of plain text at the cursor in one piece.
void Tag::appendPlainText(ZString& in) {
    const char* start = in.getCursor();
    const char* end = start + in.getLength();
    const char* p = start;
    while (p < end && !stopsPlainText[static_cast<unsigned char>(*p)])
        ++p;
    out.write(start, static_cast<size_t>(p - start));
    in.incrementCursor(static_cast<int>(p - start));
    global.checkOutput(out.getLength(), head.getData());
}

// local-reference := "#[" name "]": the value of name in this tag's own store.
void Tag::appendLocalReference(ZString& in) {
    const char* where = in.getCursor();
    in.incrementCursor(2);
    ZString variable = takeName(in);
    if (!in.ifNext("]"))
        raiseAt("Local variable name has a syntax error.", where);
    auto found = variables.find(variable);
    if (found != variables.end())
        out.write(found->second);
}

// global-reference := "$[" name "]": the value of name in the global store.
void Tag::appendGlobalReference(ZString& in) {
    const char* where = in.getCursor();
    in.incrementCursor(2);
    ZString variable = takeName(in);
    if (!in.ifNext("]"))
        raiseAt("Global variable name has a syntax error.", where);
    out.write(global.value(variable));
}

// Runs the element at the cursor when its name is one of the tag classes.
bool Tag::dispatchTag(ZString& in) {
    for (const TagClass& tagClass : tagClasses) {
        if (ifTagName(in, tagClass.name.data(), tagClass.name.size())) {
            tagClass.run(in, out, global);
            return true;
        }
    }
    return false;
}

} // namespace kiv
