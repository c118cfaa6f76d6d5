// Emission: a tag hands its output to the enclosing tag when it is destroyed.
#include "Tag"

#include <cstring>
#include <utility>

using vantor::MString;
using vantor::ZString;

namespace kiv {

Tag::~Tag() {
    if (!output)
        return;
    if (!evaluate)
        copyContainer(container, parent);
    else if (!filterBlankLines && parent.offset() == 0 && parent.getLength() == 0 &&
             out.offset() == 0)
        parent = std::move(out); // the whole of out, unchanged: its buffer changes hands
    else
        copyContainer(out, parent);
}

// Appends in from its cursor to its end. With filtering, lines of nothing but blanks and
// tabs are dropped and every kept line ends with one line feed; a carriage return right
// before a line end is dropped, any other stays.
void Tag::copyContainer(ZString& in, MString& out) {
    if (!filterBlankLines) {
        out.write(in);
        in.incrementCursor(static_cast<int>(in.getLength()));
        return;
    }
    while (!in.eod()) {
        const char* line = in.getCursor();
        const void* feed = std::memchr(line, '\n', in.getLength());
        const char* lineEnd = feed ? static_cast<const char*>(feed) : line + in.getLength();
        bool blank = in.lineIsWhitespace();
        in.incrementCursor(static_cast<int>(lineEnd - line) + (feed ? 1 : 0));
        if (blank)
            continue;
        if (feed && lineEnd[-1] != '\r') {
            out.write(line, static_cast<size_t>(lineEnd - line) + 1); // the text and its LF
            continue;
        }
        const char* textEnd = lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
        out.write(line, static_cast<size_t>(textEnd - line));
        out.write('\n');
    }
}

} // namespace kiv
