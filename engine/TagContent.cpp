// Content processing: text is copied, references replaced, nested elements dispatched.
#include "Tag"

#include "../Vantor/Exception"
#include "ExpressionProgram"
#include "LoopExit"
#include "__block"
#include "__break"
#include "__call"
#include "__comment"
#include "__continue"
#include "__define"
#include "__for"
#include "__foreach"
#include "__if"
#include "__include"
#include "__kiv"
#include "__mysql"
#include "__read"
#include "__render"
#include "__set"
#include "__while"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

using vantor::MString;
using vantor::ZString;

namespace kiv {

namespace {

// Runs one element with the tag class T: built from its entry in an index, destroyed at once,
// so that its output lands in the parent's output where the element stood.
// Returns where the element ended.
template <typename T> const char* runTag(ElementSource source, MString& parent, Global& global) {
    T tag(source, parent, global);
    tag.prepareHandOver();
    return tag.getData() + tag.getLength();
}

struct TagClass {
    std::string_view name;
    const char* (*run)(ElementSource source, MString& parent, Global& global);
    const char* (*staticFault)(const ElementShape& shape) = nullptr;
};

// The tag class of each element name of the grammar, in its order.
constexpr TagClass tagClasses[] = {
    {"mysql", runTag<__mysql>},
    {commentTagName, runTag<__comment>, __comment::staticFault},
    {"for", runTag<__for>},
    {"if", runTag<__if>, __if::staticFault},
    {"kiv", runTag<__kiv>},
    {"read", runTag<__read>, __read::staticFault},
    {"set", runTag<__set>, __set::staticFault},
    {"call", runTag<__call>},
    {"while", runTag<__while>, __while::staticFault},
    {"foreach", runTag<__foreach>, __foreach::staticFault},
    {"include", runTag<__include>, __include::staticFault},
    {"break", runTag<__break>, __break::staticFault},
    {"continue", runTag<__continue>, __continue::staticFault},
    {"define", runTag<__define>, __define::staticFault},
    {"render", runTag<__render>, __render::staticFault},
    {"block", runTag<__block>, __block::staticFault},
};
static_assert(std::size(tagClasses) == std::size(elementNames));
static_assert([] {
    for (size_t index = 0; index < std::size(tagClasses); ++index) {
        if (tagClasses[index].name != elementNames[index].name)
            return false;
    }
    return true;
}());

// The entry of an index that keeps the region of a part of the container of its element
// element: before the split tags (split is beforeSplits), or after the split tag split; for
// the implicit root (element is noElement) over the whole text, the root region.
template <typename Index>
auto regionEntry(Index& index, std::uint32_t element, std::uint32_t split, bool whole,
                 std::uint32_t noElement, std::uint32_t beforeSplits) -> decltype(&index.root) {
    if (element == noElement)
        return whole ? &index.root : nullptr;
    if (split == beforeSplits)
        return &index.elements[element].content;
    return &index.splits[index.elements[element].firstSplit + split].content;
}

} // namespace

// Whether a part of the container lies within the passes of a loop (see kiv::partInLoop); an
// element of no name of the engine (a tag class used directly over another) as the element.
bool Tag::partInLoop(std::uint32_t split) const {
    if (elementIndex == noElement)
        return false;
    const PreparedElement& element = index->elements[elementIndex];
    if (element.tagClass < 0)
        return element.inLoop;
    return kiv::partInLoop(element.tagClass, split == beforeSplits, element.inLoop);
}

// A part processed for the first time is read piece by piece as it is processed, since most
// are processed once; the second time (a loop's body), its pieces are read into the index
// and kept, so that every later pass takes them from there.
void Tag::processPart(Part& part, std::uint32_t split, const ZString& text) {
    part.inLoop = partInLoop(split);
    if (part.region.isRead() || keepRegion(part, split, text))
        return processPieces(part.index, part.region, text, nullptr, part.inLoop);
    processPieces(nullptr, {}, text, nullptr, part.inLoop);
}

// What the scan of the element's container noted of where the plain text of its content ends.
const ContentStops* Tag::notedStops() const {
    return elementIndex != noElement ? index->contentStopsOf(elementIndex) : nullptr;
}

// Whether the part's pieces are kept in an index now: read before, by this element or by one
// that ran the same entry, or read now, the second time it is processed. They are kept in the
// element's entry when the index is the run's own.
bool Tag::keepRegion(Part& part, std::uint32_t split, const ZString& text) {
    const bool whole =
        text.getData() == index->text.getData() && text.getLength() == index->text.getLength();
    const Region* entry = regionEntry(*index, elementIndex, split, whole, noElement, beforeSplits);
    if (entry && entry->isRead()) {
        part.index = index;
        part.region = *entry;
        part.processed = true;
        return true;
    }
    if (!std::exchange(part.processed, true))
        return false;
    DocumentIndex& reading = level.run.indexToReadInto(*index);
    part.index = &reading;
    part.region = reading.readRegion(text.getData(), text.getData() + text.getLength(), &level.run,
                                     part.inLoop, PlainTextEnds(notedStops()));
    if (&reading == index && entry)
        *regionEntry(reading, elementIndex, split, whole, noElement, beforeSplits) = part.region;
    return true;
}

void Tag::processSplitPart(std::uint32_t split) {
    if (!hasContainer || !evaluate)
        return;
    const PreparedSplit& part = splitTags()[split];
    processPart(part2, split, ZString(part.after, static_cast<size_t>(part.end - part.after)));
}

// A break or continue ended the pass by unwinding to the loop, each element between handing
// on what it wrote as it ended; an element that could not hand it on left its failure, which
// is raised now. Whether the loop goes on: after a continue.
bool Tag::passGoesOnAfter(const LoopExit& exit) {
    if (const std::exception_ptr lost = currentRun().takeLostInUnwinding())
        std::rethrow_exception(lost);
    return !exit.endsLoop;
}

// content := { plain-text | local-reference | global-reference | element }
// A text that is a whole document of the run (an included file) is processed as a part of
// it; any other text is read as it is processed.
void Tag::parseContainer(ZString& text) {
    DocumentIndex& reading = level.run.indexOf(text);
    const char* end = text.getCursor() + text.getLength();
    const bool whole = reading.text.getCursor() == text.getCursor() &&
                       end == reading.text.getCursor() + reading.text.getLength();
    if (whole && !reading.root.isRead() && std::exchange(reading.rootProcessed, true))
        reading.root = reading.readRegion(text.getCursor(), end, &level.run, false);
    const ZString part(text.getCursor(), text.getLength());
    if (whole && reading.root.isRead())
        return processPieces(&reading, reading.root, part, &text, false);
    processPieces(&reading, {}, part, &text, false); // no piece kept: all read from the text
}

void Tag::processContainerAsBody() {
    if (!hasContainer)
        return;
    level.processing(OpenElement::Parts::given);
    processContainer();
    const auto [body, added] = variables.try_emplace(ZString("body", 4));
    if (added) {
        body->second = std::move(out);
        body->isOutput = true;
        const std::string_view text(body->second.getCursor(), body->second.getLength());
        body->isPart = text.find_first_not_of(" \t\r\n") != std::string_view::npos;
        holdText(text.size());
    }
    out = MString();
}

bool Tag::containerMayRead(std::initializer_list<std::string_view> names) const {
    if (elementIndex == noElement)
        return true;
    const Region region = index->elements[elementIndex].content;
    if (!region.isRead())
        return true;
    for (std::uint32_t at = region.first; at != region.first + region.count; ++at) {
        const ContentItem& item = index->items[at];
        switch (item.stop) {
        case ContentItem::Stop::end:
        case ContentItem::Stop::global:
            break;
        case ContentItem::Stop::local:
            if (std::ranges::find(names, std::string_view(index->at(item.textEnd) + 2,
                                                          item.value)) != names.end())
                return true;
            break;
        case ContentItem::Stop::inPlace: // its expression may read any
        case ContentItem::Stop::element: // its attributes, conditions, files or macros may read any
        case ContentItem::Stop::fault:
            return true;
        }
    }
    return false;
}

// The entry of a local: this tag's own, or the nearest enclosing element's that holds it.
// The entry that a reference found in the own store stays where it is (entries are never
// removed nor moved), so a reference met again, a loop's on every pass, takes it from
// lastLocal without a call.
inline const LocalStore::Entry* Tag::localValue(std::string_view name, const char* where) {
    if (name.data() == lastLocal.name.data() && name.size() == lastLocal.name.size()) {
        assert(variables.find(name) != variables.end() &&
               &*variables.find(name) == lastLocal.entry);
        return lastLocal.entry;
    }
    return lookUpLocal(name, where);
}

// Processes the pieces of text into out, as a loop that takes them from kept, when given,
// while its region lasts, then one that reads them from the text as it goes: the pieces of an
// element that ended elsewhere than where the kept region's reading found it (read again
// under a nesting bound) are read from where it ended. cursor, when given, is left at the end
// of the text, or just after what was read of a faulty piece.
void Tag::processPieces(const DocumentIndex* kept, Region region, const ZString& text,
                        ZString* cursor, bool inLoop) {
    const char* at = text.getCursor();
    const char* const end = at + text.getLength();
    std::uint32_t steps = 1;
    if (kept) {
        for (std::uint32_t next = region.first; next != region.first + region.count;
             ++next, ++steps) {
            const ContentItem item = kept->items[next];
            writePlainText(kept->at(item.textBegin), item.textEnd - item.textBegin, *kept);
            const char* after = nullptr;
            if (!processPiece(item, *kept, cursor, steps, after))
                return;
            if (after) {
                at = after;
                if (after != kept->elements[item.value].after)
                    break;
            }
        }
    }
    DocumentIndex& reading = level.run.indexToReadInto(kept ? *kept : *index);
    // Plain text that the run checks (under a limit on texts, or the tag-line filter) is
    // checked before it is copied. An element may make the run check it.
    MString* copyTo = level.run.checksPlainText() ? nullptr : &out;
    // Where the scan of the element's container found the ends of its plain text, for a text
    // within it.
    PlainTextEnds ends(notedStops());
    for (;; ++steps) {
        ContentItem item{};
        reading.readPiece(at, end, item, &level.run, copyTo, inLoop, ends);
        if (!copyTo)
            writePlainText(reading.at(item.textBegin), item.textEnd - item.textBegin, reading);
        const char* after = nullptr;
        if (!processPiece(item, reading, cursor, steps, after))
            return;
        if (after) {
            at = after;
            copyTo = level.run.checksPlainText() ? nullptr : &out;
            releaseRunElement(reading, item.value);
        }
    }
}

// Drops the entry of an element without a container that was read as its content was
// processed, and has run: nothing reads it again, unless the run keeps it.
void Tag::releaseRunElement(DocumentIndex& reading, std::uint32_t element) {
    const PreparedElement& entry = reading.elements[element];
    if (element + 1 == reading.elements.size() && entry.headEnd != HeadEnd::container &&
        !entryOutlivesElement(entry.tagClass))
        reading.releaseLastElement();
}

// Appends plain text of document to out, when the run checks plain text through the tag-line
// filter once the run tracks tag lines, and within the run's limits.
void Tag::writeCheckedText(const char* text, size_t length, const DocumentIndex& document) {
    if (level.run.tracksTagLines())
        writeTagLineText(text, length, level.run.tagLinesOf(document));
    else
        writeWithinLimits(text, length);
}

// Appends plain text of the document to out under the tag-line filter: the setting in force is
// noted for the tag lines that start in the text or just after it, and the blanks, tabs and
// line ends of the tag lines in it are left out where the setting at their line's first byte is
// on.
void Tag::writeTagLineText(const char* text, size_t length, TagLineState& state) {
    const TagLines& lines = *state.lines;
    const auto from = static_cast<std::uint32_t>(text - state.text);
    const auto to = static_cast<std::uint32_t>(from + length);
    for (std::uint32_t line = lines.firstLineFrom(from);
         line < lines.lines.size() && lines.lines[line].start <= to; ++line)
        level.run.noteTagLine(state, line);
    const char* written = text;
    for (std::uint32_t run = lines.firstBytesAfter(from);
         run < lines.bytes.size() && lines.bytes[run].from < to; ++run) {
        const TagLineBytes& left = lines.bytes[run];
        if (!filtersTagLine(state, left.line))
            continue;
        const char* leftFrom = state.text + std::max(left.from, from);
        writeWithinLimits(written, static_cast<size_t>(leftFrom - written));
        written = state.text + std::min(left.to, to);
    }
    writeWithinLimits(written, static_cast<size_t>(text + length - written));
}

// Whether the filter leaves out the bytes of a tag line: as the setting noted at its first
// byte says, when that note holds for this element (made while it is open, or for a line that
// starts before its container, in the text around it); otherwise the line's first byte lies in
// a part of this element's container that was not processed, under its own setting.
bool Tag::filtersTagLine(const TagLineState& state, std::uint32_t line) const {
    const TagLineState::Note note = state.notes[line];
    if (note.when != 0 && (note.when > tagLineNotesAtStart ||
                           !containerHolds(state.text + state.lines->lines[line].start)))
        return note.filter;
    return level.run.filtersTagLines();
}

// Whether p lies in this element's container (the whole document for the implicit root), its
// end tag included.
bool Tag::containerHolds(const char* p) const {
    if (elementIndex == noElement)
        return true;
    const PreparedElement& element = index->elements[elementIndex];
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    return at >= reinterpret_cast<std::uintptr_t>(element.head + element.headLength) &&
           at <= reinterpret_cast<std::uintptr_t>(element.endTag);
}

// Notes the setting in force for the tag line of the element's end tag, when the line starts in
// its container and no element nested in it noted the line while it was open.
void Tag::noteEndTagLine() {
    if (elementIndex == noElement || !hasContainer)
        return;
    const PreparedElement& element = index->elements[elementIndex];
    TagLineState& state = level.run.tagLinesOf(*index);
    const std::uint32_t line =
        state.lines->lineHolding(static_cast<std::uint32_t>(element.endTag - state.text));
    if (line != TagLines::none && containerHolds(state.text + state.lines->lines[line].start) &&
        state.notes[line].when <= tagLineNotesAtStart)
        level.run.noteTagLine(state, line);
}

// Appends plain text of document to out: at once, unless the run checks plain text.
inline void Tag::writePlainText(const char* text, size_t length, const DocumentIndex& document) {
    if (level.run.checksPlainText()) [[unlikely]]
        return writeCheckedText(text, length, document);
    out.write(text, length);
}

// Appends plain text of the document to out, as far as the run's limits allow: a text that
// would pass them raises the fault at the byte that passes them, and no byte is copied.
void Tag::writeWithinLimits(const char* text, size_t length) {
    level.run.checkAppend(out.getLength(), text, length);
    out.write(text, length);
}

// Processes a piece of from whose plain text is written: the reference replaced, the element
// dispatched (after tells where it ended), the fault raised; false at the end. Every
// stepsBetweenClockReadings pieces the clock is read. The plain text was written within the
// run's limits (by writePlainText, or unchecked by a run that bounds no text), and what the
// piece writes is checked after it.
[[gnu::always_inline]] inline bool Tag::processPiece(const ContentItem& item,
                                                     const DocumentIndex& from, ZString* cursor,
                                                     std::uint32_t steps, const char*& after) {
    assert(currentRun().textFits(out.getLength()));
    const char* where = from.at(item.textEnd);
    switch (item.stop) {
    case ContentItem::Stop::end:
        if (cursor)
            cursor->incrementCursor(vantor::toInt(cursor->getLength()));
        return false;
    case ContentItem::Stop::local:
        // The common reference, to a local without a modifier, by the shortest way.
        if (!item.modified && !item.path) {
            const LocalStore::Entry* entry =
                localValue(std::string_view(where + 2, item.value), where);
            if (entry && !entry->node)
                appendLocal(*entry);
            else if (entry)
                writeFound(foundOf(*entry), {});
            break;
        }
        writeReference(item, where);
        break;
    case ContentItem::Stop::global:
        // The common reference, to a text of the store without a modifier, likewise.
        if (!item.modified && !item.path) {
            if (const MString* value = global.find(std::string_view(where + 2, item.value))) {
                appendValue({value->getCursor(), value->getLength()});
                break;
            }
        }
        writeReference(item, where);
        break;
    case ContentItem::Stop::inPlace:
        writeInPlace(from, item, where);
        break;
    case ContentItem::Stop::element:
        after = dispatch(from, item.value);
        break;
    case ContentItem::Stop::fault: {
        const PreparedFault& fault = from.faults[item.value];
        if (cursor)
            cursor->setCursor(const_cast<char*>(fault.after));
        raiseAt(fault.text.c_str(), fault.where);
    }
    }
    currentRun().checkText(out.getLength(), head.getData());
    if (steps % stepsBetweenClockReadings == 0)
        currentRun().checkTime(head.getData());
    return true;
}

// Writes the value of the reference of item at where, found as findReferenced finds it, with
// its modifier or as the escaping mode says.
void Tag::writeReference(const ContentItem& item, const char* where) {
    Reference reference;
    reference.name = std::string_view(where + 2, item.value);
    reference.modified = item.modified;
    reference.modifier = item.modifier;
    const bool local = item.stop == ContentItem::Stop::local;
    if (const Found found = findReferenced(reference.name, local, item.path, where))
        writeFound(found, reference);
}

// What a reference at where reads: a local from the nearest store that holds it (a path as
// findLocalPath reads it), a global as readGlobal reads it; in strict mode a reference found
// nowhere raises.
Found Tag::findReferenced(std::string_view name, bool local, bool path, const char* where) {
    if (!path && local) {
        const LocalStore::Entry* entry = localValue(name, where);
        return entry ? foundOf(*entry) : Found{};
    }
    if (!local)
        return readGlobal(global, name, where);
    const Found found = findLocalPath(&level, name);
    if (!found && global.strict)
        Global::undefinedVariable(name, true, where);
    return found;
}

// Writes a value that a reference found: a text as appendValue writes it, or with the
// reference's modifier; a list or record as compact JSON, escaped in the same way; any value
// as JSON with the modifier json, never escaped (its escapes keep it safe in a script).
void Tag::writeFound(const Found& found, const Reference& reference) {
    std::string json;
    if (reference.modified && reference.modifier == Modifier::json) {
        if (found.node)
            appendJsonForRun(json, found.node, &currentRun(), out.getLength(), head.getData());
        else
            Data::appendJsonString(json, found.textView());
        out.write(json.data(), json.size());
        return;
    }
    std::string_view text = found.textView();
    if (found.isTree()) {
        appendJsonForRun(json, found.node, &currentRun(), out.getLength(), head.getData());
        text = json;
    }
    if (reference.modified)
        appendModifiedValue(text, reference.modifier);
    else
        appendValue(text);
}

// Appends the text of a local to out: output that was rendered already as it is, any other
// value as appendValue does.
inline void Tag::appendLocal(const LocalStore::Entry& local) {
    if (currentRun().escaping() == Escape::none || local.isOutput)
        out.write(local.second.getCursor(), local.second.getLength());
    else
        writeHtmlEscaped(out, local.second.getCursor(), local.second.getLength());
}

// Writes the value of the in-place reference item of from, at where, by the program that its
// expression compiled to, with its modifier or as the escaping mode says. Its expression reads
// the locals of this element's store first, then those of the enclosing elements, as a local
// reference does.
void Tag::writeInPlace(const DocumentIndex& from, const ContentItem& item, const char* where) {
    const ExpressionProgram& program = from.programs[item.value];
    const ExpressionScope scope{&global, &level.run, &level, where, &program};
    if (item.modified ? item.modifier == Modifier::raw : currentRun().escaping() == Escape::none)
        return runExpression(program, scope, out);
    if (item.modified && item.modifier == Modifier::json) {
        std::string json;
        runExpressionAsJson(program, scope, json);
        out.write(json.data(), json.size());
        return;
    }
    MString value;
    runExpression(program, scope, value);
    const std::string_view text(value.getCursor(), value.getLength());
    if (item.modified) {
        appendModifiedValue(text, item.modifier);
    } else {
        appendValue(text);
    }
}

// Appends a referenced value to out as the escaping mode in force says: a run without
// escaping tests one byte per reference.
inline void Tag::appendValue(std::string_view value) {
    if (currentRun().escaping() == Escape::none)
        out.write(value.data(), value.size());
    else
        writeHtmlEscaped(out, value.data(), value.size());
}

// Appends a referenced value to out as its modifier says, whatever the mode.
void Tag::appendModifiedValue(std::string_view value, Modifier modifier) {
    switch (modifier) {
    case Modifier::raw:
    case Modifier::json: // written by writeFound
        out.write(value.data(), value.size());
        break;
    case Modifier::html:
        writeHtmlEscaped(out, value.data(), value.size());
        break;
    case Modifier::url:
        writeUrlEncoded(out, value.data(), value.size());
        break;
    }
}

// localValue for a reference other than the one that found its local last: the own store,
// then the enclosing elements.
const LocalStore::Entry* Tag::lookUpLocal(std::string_view name, const char* where) {
    if (auto found = variables.find(name); found != variables.end()) {
        lastLocal = {name, &*found};
        return &*found;
    }
    return outerLocal(name, where);
}

// A local that this tag's own store does not hold, referred to at where: the entry of the
// nearest enclosing element that holds it, or null (raising in strict mode).
const LocalStore::Entry* Tag::outerLocal(std::string_view name, const char* where) {
    const OpenElement* enclosing = level.enclosingElement();
    if (const LocalStore::Entry* entry = enclosing ? enclosing->findLocal(name) : nullptr)
        return entry;
    if (global.strict)
        Global::undefinedVariable(name, true, where);
    return nullptr;
}

// Runs an element of an index with its tag class and returns where it ended. A fault passing
// through is noted as the run's, innermost element first, for faults that carry no place of
// their own. A LoopExit, which is no fault, is not caught: it unwinds to its loop at once.
const char* Tag::dispatch(const DocumentIndex& from, std::uint32_t element) {
    const PreparedElement& read = from.elements[element];
    const char* where = read.head;
    try {
        return tagClasses[read.tagClass].run(ElementSource(from, element), out, global);
    } catch (const vantor::Exception&) {
        currentRun().noteFault(where);
        throw;
    } catch (const std::exception&) {
        currentRun().noteFault(where);
        throw;
    }
}

// One table: the checks that need no values are the tag classes' own.
const char* staticElementFault(int tagClass, const ElementShape& shape) {
    if (tagClass < 0 || !tagClasses[tagClass].staticFault)
        return nullptr;
    return tagClasses[tagClass].staticFault(shape);
}

} // namespace kiv
