// Emission: a tag hands its output to the enclosing tag when it is destroyed.
#include "Tag"

#include <cstring>
#include <exception>
#include <stdexcept>
#include <utility>

using vantor::MString;
using vantor::ZString;

namespace kiv {

namespace {

// Whether a line that begins with ch may be blank: blanks, tabs, and one carriage return
// right before the line feed.
bool mayStartBlankLine(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

// Whether the line from line to lineEnd (its line feed, when hasFeed, or the end of the
// text) is blank: blanks and tabs, and a carriage return as its last byte before a line feed.
bool isBlankLine(const char* line, const char* lineEnd, bool hasFeed) {
    if (hasFeed && lineEnd != line && lineEnd[-1] == '\r')
        --lineEnd;
    for (; line < lineEnd; ++line) {
        if (*line != ' ' && *line != '\t')
            return false;
    }
    return true;
}

// The end of the lines from line on that the filter keeps unchanged, each after the other:
// lines that do not begin like a blank line and end with a line feed without a carriage
// return before it. line does not begin like a blank line.
const char* unchangedLinesEnd(const char* line, const char* end) {
    for (;;) {
        const char* lineEnd = findByte(line, end, '\n');
        if (lineEnd == end || lineEnd[-1] == '\r')
            return line;
        line = lineEnd + 1;
        if (line == end || mayStartBlankLine(*line))
            return line;
    }
}

// The blank-line filter: lines of nothing but blanks and tabs (and a carriage return right
// before the line feed) are dropped, every kept line ends with one line feed, and a carriage
// return right before a line end is dropped; any other byte stays. Calls keep(from, to) for each
// piece of in that is kept, in order, with lines kept unchanged next to each other as one piece,
// and returns true when a line feed must follow the pieces (the last line was kept without one).
// The cursor ends at the end.
template <typename Keep> bool filterLines(ZString& in, Keep&& keep) {
    static constexpr char lineFeed = '\n';
    const char* run = in.getCursor();
    const char* runEnd = run;
    // Adds the unchanged lines from line to to to the run, which lines kept apart end.
    const auto extendRun = [&](const char* line, const char* to) {
        if (line != runEnd) {
            keep(run, runEnd);
            run = line;
        }
        runEnd = to;
    };
    while (!in.eod()) {
        const char* line = in.getCursor();
        const char* end = line + in.getLength();
        if (!mayStartBlankLine(*line)) {
            const char* unchangedEnd = unchangedLinesEnd(line, end);
            if (unchangedEnd != line) {
                extendRun(line, unchangedEnd);
                in.incrementCursor(vantor::toInt(unchangedEnd - line));
                continue;
            }
        }
        // A line that may be blank, ends in a carriage return or is the last without a feed.
        const char* lineEnd = findByte(line, end, '\n');
        const bool hasFeed = lineEnd < end;
        const bool blank = isBlankLine(line, lineEnd, hasFeed);
        in.incrementCursor(vantor::toInt(lineEnd - line) + (hasFeed ? 1 : 0));
        if (!blank && hasFeed && lineEnd[-1] != '\r') {
            extendRun(line, lineEnd + 1);
            continue;
        }
        keep(run, runEnd);
        run = runEnd = in.getCursor();
        if (blank)
            continue;
        keep(line, lineEnd[-1] == '\r' ? lineEnd - 1 : lineEnd);
        if (!hasFeed)
            return true;
        keep(&lineFeed, &lineFeed + 1);
    }
    keep(run, runEnd);
    return false;
}

} // namespace

// A nested element's hand-over cannot fail: its room was made by prepareHandOver. Only an
// outermost element, whose parent is its caller's, or one left by a fault, a break or a
// continue may meet a failure here; a fault in flight then wins, the loop that catches a
// break or continue raises it, and otherwise the run notes it.
Tag::~Tag() {
    try {
        if (currentRun().tracksTagLines() && std::uncaught_exceptions() == 0)
            noteEndTagLine();
        emit();
    } catch (const std::length_error&) {
        noteLostHandOver("Text is too long.");
    } catch (...) {
        noteLostHandOver("Out of memory.");
    }
}

void Tag::noteLostHandOver(const char* text) {
    if (std::uncaught_exceptions() == 0)
        currentRun().noteLostHandOver(text);
    else
        currentRun().noteLostInUnwinding(std::current_exception());
}

void Tag::emit() {
    if (!output)
        return;
    if (!evaluate)
        copyContainer(container, parent);
    else if (handsOverBuffer())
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

// Filters text as copyContainer does, moving the kept bytes towards the start: a kept piece
// never lies after the bytes already read, and only the line feed of a last line without
// one is added, at the end.
void Tag::filterInPlace(MString& text) {
    char* kept = text.getData();
    const bool lastLineFeedMissing = filterLines(text, [&kept](const char* from, const char* to) {
        const size_t count = static_cast<size_t>(to - from);
        if (kept != from)
            std::memmove(kept, from, count);
        kept += count;
    });
    const int keptLength = vantor::toInt(kept - text.getData());
    text.reset();
    text.remove(keptLength, vantor::toInt(text.getLength()) - keptLength);
    if (lastLineFeedMissing)
        text.write('\n');
}

// Appends in from its cursor to its end, through the blank-line filter when it is on.
void Tag::copyContainer(ZString& in, MString& out) {
    if (!filterBlankLines) {
        out.write(in.getCursor(), in.getLength());
        in.incrementCursor(vantor::toInt(in.getLength()));
        return;
    }
    const bool lastLineFeedMissing = filterLines(in, [&out](const char* from, const char* to) {
        out.write(from, static_cast<size_t>(to - from));
    });
    if (lastLineFeedMissing)
        out.write('\n');
}

} // namespace kiv
