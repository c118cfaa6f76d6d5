// Emission: a tag hands its output to the enclosing tag when it is destroyed.
#include "Tag"

#include <cstring>
#include <utility>

using vantor::MString;
using vantor::ZString;

namespace kiv {

namespace {

// Whether the line at the cursor of text holds nothing but blanks and tabs; most lines are
// told by their first byte.
bool isBlankLine(const ZString& text) {
    const char first = *text.getCursor();
    if (first != ' ' && first != '\t' && first != '\n')
        return false;
    return text.lineIsWhitespace();
}

} // namespace

Tag::~Tag() {
    if (!output)
        return;
    if (!evaluate)
        copyContainer(container, parent);
    else if (parent.offset() == 0 && parent.getLength() == 0 && out.offset() == 0)
        handOver(out, parent);
    else
        copyContainer(out, parent);
}

// Gives the whole of text to an empty parent by handing over its buffer, filtered in place
// when filtering is on: the same bytes as copyContainer appends, without copying them.
void Tag::handOver(MString& text, MString& parent) {
    if (filterBlankLines)
        filterInPlace(text);
    parent = std::move(text);
}

// Filters text as copyContainer does, moving the kept bytes towards the start: a kept line
// never grows, but for a last line without a line feed, which gains one at the end. Kept
// lines that stand unchanged next to each other are moved as one run.
void Tag::filterInPlace(MString& text) {
    char* kept = text.getData();
    const auto keep = [&kept](const char* from, const char* to) {
        const size_t count = static_cast<size_t>(to - from);
        if (kept != from)
            std::memmove(kept, from, count);
        kept += count;
    };
    const char* run = text.getCursor();
    const char* runEnd = run;
    bool lastLineFeedMissing = false;
    while (!text.eod()) {
        const char* line = text.getCursor();
        const char* end = line + text.getLength();
        const char* lineEnd = findByte(line, end, '\n');
        const bool blank = isBlankLine(text);
        const bool hasFeed = lineEnd < end;
        text.incrementCursor(static_cast<int>(lineEnd - line) + (hasFeed ? 1 : 0));
        if (!blank && hasFeed && lineEnd[-1] != '\r') {
            if (line != runEnd) {
                keep(run, runEnd);
                run = line;
            }
            runEnd = lineEnd + 1; // the text and its line feed
            continue;
        }
        keep(run, runEnd);
        run = runEnd = text.getCursor();
        if (blank)
            continue;
        keep(line, lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd);
        if (hasFeed)
            *kept++ = '\n';
        else
            lastLineFeedMissing = true;
    }
    keep(run, runEnd);
    const int keptLength = static_cast<int>(kept - text.getData());
    text.reset();
    text.remove(keptLength, static_cast<int>(text.getLength()) - keptLength);
    if (lastLineFeedMissing)
        text.write('\n');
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
    // Kept lines that stand unchanged next to each other are copied as one run.
    const char* run = in.getCursor();
    const char* runEnd = run;
    while (!in.eod()) {
        const char* line = in.getCursor();
        const char* end = line + in.getLength();
        const char* lineEnd = findByte(line, end, '\n');
        const bool blank = isBlankLine(in);
        in.incrementCursor(static_cast<int>(lineEnd - line) + (lineEnd < end ? 1 : 0));
        if (!blank && lineEnd < end && lineEnd[-1] != '\r') {
            if (line != runEnd) {
                out.write(run, static_cast<size_t>(runEnd - run));
                run = line;
            }
            runEnd = lineEnd + 1; // the text and its line feed
            continue;
        }
        out.write(run, static_cast<size_t>(runEnd - run));
        run = runEnd = in.getCursor();
        if (blank)
            continue;
        const char* textEnd = lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd;
        out.write(line, static_cast<size_t>(textEnd - line));
        out.write('\n');
    }
    out.write(run, static_cast<size_t>(runEnd - run));
}

} // namespace kiv
