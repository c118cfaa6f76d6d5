// Content processing: text is copied, references replaced, nested elements dispatched.
#include "Tag"

#include "__call"
#include "__comment"
#include "__for"
#include "__foreach"
#include "__if"
#include "__include"
#include "__kiv"
#include "__mysql"
#include "__read"
#include "__set"
#include "__while"

#include <array>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

using vantor::MString;
using vantor::ZString;

namespace kiv {

namespace {

// Runs one element with the tag class T: built on the cursor, destroyed at once, so that
// its output lands in the parent's output where the element stood.
template <typename T> void runTag(ZString& in, MString& parent, Global& global) {
    T tag(in, parent, global);
    tag.prepareHandOver();
}

struct TagClass {
    std::string_view name;
    void (*run)(ZString& in, MString& parent, Global& global);
    std::string_view splitName; // the name of its split tag, which it gives Tag
    bool processesContent;      // whether it processes its container as content
};

// The names of the template language, in the order in which they are tried.
constexpr TagClass tagClasses[] = {
    {"mysql", runTag<__mysql>, "", true},     {commentTagName, runTag<__comment>, "", false},
    {"for", runTag<__for>, "", true},         {"if", runTag<__if>, "else", true},
    {"kiv", runTag<__kiv>, "", true},         {"read", runTag<__read>, "", false},
    {"set", runTag<__set>, "", true},         {"call", runTag<__call>, "", false},
    {"while", runTag<__while>, "", true},     {"foreach", runTag<__foreach>, "", true},
    {"include", runTag<__include>, "", true},
};

// For each byte, the set of tag classes whose name begins with it, as bits by index.
const std::array<unsigned, 256> tagClassesByFirstLetter = [] {
    std::array<unsigned, 256> table{};
    for (size_t index = 0; index < std::size(tagClasses); ++index)
        table[static_cast<unsigned char>(tagClasses[index].name[0])] |= 1u << index;
    return table;
}();

constexpr ByteSet firstLetters = [] {
    ByteSet letters;
    for (const TagClass& tagClass : tagClasses)
        letters.add(static_cast<unsigned char>(tagClass.name[0]));
    return letters;
}();
static_assert(firstLetters.highNibbles <= 8, "one bit a high nibble must fit a byte");

} // namespace

constinit const ByteSet Tag::tagNameFirstLetters = firstLetters;

ZString Tag::splitNameOf(int tagClass) {
    const std::string_view name = tagClasses[tagClass].splitName;
    return ZString(name.data(), name.size());
}

bool Tag::processesContent(int tagClass) {
    return tagClasses[tagClass].processesContent;
}

// content := { plain-text | local-reference | global-reference | element }
void Tag::parseContainer(ZString& in) {
    if (const Region* region = preparedRegionOf(in))
        return parsePrepared(in, *region);
    parseText(in);
}

void Tag::parseText(ZString& in) {
    for (unsigned steps = 1; !in.eod(); ++steps) {
        appendPlainText(in);
        if (in.eod())
            break;
        const char stop = in.charAt(0);
        if (stop == '#' || stop == '$')
            appendReference(in, stop == '#');
        else
            dispatchTag(in);
        currentRun().checkText(out.getLength(), head.getData());
        if (steps % stepsBetweenClockReadings == 0)
            currentRun().checkTime(head.getData());
    }
}

// The region of the document's index that in, a whole container of this element, is read
// into; null when in is another text, or the element is read from the text. A render that
// grows an index reads a region when it is first processed, and the container of an element
// read from the text when it is processed a second time (a loop's body): from then on the
// element takes it from the index. A container in another text (an included file's) is
// never read into the index, whose offsets count from its own text.
const Region* Tag::preparedRegionOf(const ZString& in) {
    if (!hasContainer)
        return nullptr;
    const char* end = in.getCursor() + in.getLength();
    const auto holds = [&](const ZString& text) {
        return in.getCursor() == text.getData() && end == text.getData() + text.getLength();
    };
    DocumentIndex* growing = currentRun().growingIndex;
    if (!index) {
        if (!growing || !holds(container) || !growing->covers(container) ||
            !std::exchange(containerProcessed, true))
            return nullptr;
        index = growing;
    }
    if (holds(container)) {
        if (!preparedContent.isRead())
            readRegion(preparedContent, container, &PreparedElement::content);
        return known(in, preparedContent);
    }
    if (hasContainer2 && holds(container2)) {
        if (!preparedContent2.isRead())
            readRegion(preparedContent2, container2, &PreparedElement::content2);
        return known(in, preparedContent2);
    }
    return nullptr;
}

// Notes region as the one of the text in and returns it.
const Region* Tag::known(const ZString& in, const Region& region) {
    knownRegion = {in.getCursor(), in.getLength(), &region};
    return &region;
}

bool Tag::containerMayRead(std::initializer_list<std::string_view> names) const {
    if (knownRegion.region == nullptr || container.getCursor() != knownRegion.text ||
        container.getLength() != knownRegion.length)
        return true;
    const Region& region = *knownRegion.region;
    for (std::uint32_t at = region.first; at != region.first + region.count; ++at) {
        const ContentItem& item = index->items[at];
        if (item.stop == ContentItem::Stop::element || item.stop == ContentItem::Stop::fault)
            return true;
        if (item.stop == ContentItem::Stop::local &&
            std::ranges::find(names, std::string_view(index->at(item.textEnd) + 2, item.value)) !=
                names.end())
            return true;
    }
    return false;
}

// Reads text into region of the growing index, and into field of this element's entry, so
// that the element takes it from there when it runs again.
void Tag::readRegion(Region& region, const ZString& text, Region PreparedElement::*field) {
    DocumentIndex& growing = *currentRun().growingIndex;
    region = growing.readRegion(text.getData(), text.getData() + text.getLength());
    if (elementIndex != noElement)
        growing.elements[elementIndex].*field = region;
}

// The value of a local: this tag's own, or the nearest enclosing element's that holds it.
// The entry that a reference found in the own store stays where it is (entries are never
// removed, map nodes do not move), so a reference met again, a loop's on every pass, takes it
// from lastLocal without a call.
inline const MString* Tag::localValue(std::string_view name, const char* where) {
    if (name.data() == lastLocal.name.data() && name.size() == lastLocal.name.size())
        return lastLocal.value;
    return lookUpLocal(name, where);
}

// parseContainer over the pieces that the index holds of in: the same output, faults and
// checks, without reading the text again. The items are taken by their place, as reading
// other regions into a growing index may move them.
void Tag::parsePrepared(ZString& in, const Region& region) {
    const char* const regionEnd = in.getCursor() + in.getLength();
    const std::uint32_t first = region.first;
    for (std::uint32_t steps = 1;; ++steps) {
        const ContentItem item = index->items[first + steps - 1];
        out.write(index->at(item.textBegin), item.textEnd - item.textBegin);
        currentRun().checkText(out.getLength(), head.getData());
        const char* where = index->at(item.textEnd);
        switch (item.stop) {
        case ContentItem::Stop::end:
            in.incrementCursor(vantor::toInt(in.getLength()));
            return;
        case ContentItem::Stop::local:
            // The common reference, to a local without a modifier, by the shortest way.
            if (!item.modified) {
                if (const MString* value =
                        localValue(std::string_view(where + 2, item.value), where))
                    appendValue(*value);
                break;
            }
            [[fallthrough]];
        case ContentItem::Stop::global: {
            Reference reference;
            reference.name = std::string_view(where + 2, item.value);
            reference.modified = item.modified;
            reference.modifier = item.modifier;
            writeReference(reference, item.stop == ContentItem::Stop::local, where);
            break;
        }
        case ContentItem::Stop::element:
            if (const char* after = dispatchPrepared(item.value, regionEnd)) {
                in.setCursor(const_cast<char*>(after));
                currentRun().checkText(out.getLength(), head.getData());
                return parseText(in);
            }
            break;
        case ContentItem::Stop::fault: {
            const PreparedFault& fault = index->faults[item.value];
            raiseAt(fault.text.c_str(), fault.where);
        }
        }
        currentRun().checkText(out.getLength(), head.getData());
        if (steps % stepsBetweenClockReadings == 0)
            currentRun().checkTime(head.getData());
    }
}

// Whether an element of the language starts at p, a "<" followed by the first letter of a
// name: a "#" or "$" that findPlainTextStop stops at always starts a reference. Not inlined,
// so that the scans of plain text that call it stay leaves that keep to few registers.
[[gnu::noinline]] bool Tag::startsElement(const char* p, const char* end) {
    ZString rest(p, static_cast<size_t>(end - p));
    return tagClassAt(rest) >= 0;
}

// Where the plain text that starts at p ends: the first element or reference among its
// first shortText bytes, end when the text is shorter, or that it runs on past them.
Tag::PlainTextEnd Tag::plainTextEnd(const char* p, const char* end) {
    // A stop among the first shortText bytes may need the byte after them.
    const char* const limit = end - p > shortText ? p + shortText + 1 : end;
    for (;; ++p) {
        p = findPlainTextStop(p, limit, tagNameFirstLetters);
        if (p == limit)
            return {end, limit != end};
        if (*p != '<' || startsElement(p, end))
            return {p, false};
    }
}

// Copies the long plain text that starts at p into out and returns its end: its first
// shortText bytes, tested already, then the rest with the copying test, which writes into
// out's room directly. The room asked for is the rest of the container, which the text
// cannot outrun: one request in place of a chain of growths, each of which would copy the
// output or clear new pages for it.
const char* Tag::copyLongPlainText(const char* p, const char* end) {
    out.write(p, shortText);
    p += shortText;
    const char* const from = p;
    out.writeInPlace(static_cast<size_t>(end - from), [&](char* to) {
        for (;; ++p) {
            p = copyToPlainTextStop(p, end, to + (p - from), tagNameFirstLetters);
            if (p == end || *p != '<' || startsElement(p, end))
                break;
            // A byte that starts no element or reference is part of the text.
            to[p - from] = *p;
        }
        return static_cast<size_t>(p - from);
    });
    return p;
}

// Appends the plain text at the cursor in one piece: everything up to the next element of
// the language or reference. A "<", "#" or "$" that starts neither is part of the text.
void Tag::appendPlainText(ZString& in) {
    const char* start = in.getCursor();
    const char* end = start + in.getLength();
    const PlainTextEnd found = plainTextEnd(start, end);
    const char* stop = found.stop;
    if (found.runsOn)
        stop = copyLongPlainText(start, end);
    else
        out.write(start, static_cast<size_t>(stop - start));
    in.incrementCursor(vantor::toInt(stop - start));
    currentRun().checkText(out.getLength(), head.getData());
}

// reference := ( "#[" | "$[" ) name [ ":" modifier ] "]"
// modifier := "raw" | "html" | "url"
// Reads the reference at where, which ends no later than end. A name followed by neither
// "]" nor ":", and a modifier of no name characters or not closed at once by "]", are a
// syntax fault; a modifier of another name is an unknown one.
Tag::Reference Tag::readReference(const char* where, const char* end) {
    static constexpr std::pair<std::string_view, Modifier> modifiers[] = {
        {"raw", Modifier::raw}, {"html", Modifier::html}, {"url", Modifier::url}};
    Reference reference;
    const char* name = where + 2;
    const char* nameEnd = referenceNameEnd(name, end);
    reference.name = std::string_view(name, static_cast<size_t>(nameEnd - name));
    reference.end = nameEnd;
    if (nameEnd < end && *nameEnd == ']') {
        reference.end = nameEnd + 1;
        return reference;
    }
    reference.fault = Reference::Fault::syntax;
    if (nameEnd == end || *nameEnd != ':')
        return reference;
    const char* modifier = nameEnd + 1;
    const char* modifierEnd = referenceNameEnd(modifier, end);
    reference.end = modifierEnd;
    if (modifierEnd == modifier || modifierEnd == end || *modifierEnd != ']')
        return reference;
    const std::string_view taken(modifier, static_cast<size_t>(modifierEnd - modifier));
    for (const auto& [modifierName, kind] : modifiers) {
        if (taken == modifierName) {
            reference.fault = Reference::Fault::none;
            reference.modified = true;
            reference.modifier = kind;
            reference.end = modifierEnd + 1;
            return reference;
        }
    }
    reference.fault = Reference::Fault::unknownModifier;
    reference.unknownModifier = taken;
    return reference;
}

// The message of a reference's fault: a syntax error of a local or global name, or
// "Unknown reference modifier NAME.".
std::string Tag::referenceFaultText(const Reference& reference, bool local) {
    if (reference.fault == Reference::Fault::unknownModifier)
        return "Unknown reference modifier " + std::string(reference.unknownModifier) + ".";
    return local ? "Local variable name has a syntax error."
                 : "Global variable name has a syntax error.";
}

// local-reference | global-reference at the cursor: the value written, or the reference's
// fault raised at it with the cursor just after what was read.
void Tag::appendReference(ZString& in, bool local) {
    const char* where = in.getCursor();
    const Reference reference = readReference(where, where + in.getLength());
    in.incrementCursor(vantor::toInt(reference.end - where));
    if (reference.fault != Reference::Fault::none)
        raiseAt(referenceFaultText(reference, local).c_str(), where);
    writeReference(reference, local, where);
}

// Writes the value of a reference at where: a local's from the nearest store that holds it,
// a global's from the store; with its modifier, or as the escaping mode says.
void Tag::writeReference(const Reference& reference, bool local, const char* where) {
    const MString* value =
        local ? localValue(reference.name, where)
              : &global.read(ZString(reference.name.data(), reference.name.size()), where);
    if (!value)
        return;
    if (reference.modified)
        appendModifiedValue(*value, reference.modifier);
    else
        appendValue(*value);
}

// Appends a referenced value to out as the escaping mode in force says: a run without
// escaping tests one byte per reference.
inline void Tag::appendValue(const MString& value) {
    if (currentRun().escaping() == Escape::none)
        out.write(value.getCursor(), value.getLength());
    else
        writeHtmlEscaped(out, value.getCursor(), value.getLength());
}

// Appends a referenced value to out as its modifier says, whatever the mode.
void Tag::appendModifiedValue(const MString& value, Modifier modifier) {
    switch (modifier) {
    case Modifier::raw:
        out.write(value.getCursor(), value.getLength());
        break;
    case Modifier::html:
        writeHtmlEscaped(out, value.getCursor(), value.getLength());
        break;
    case Modifier::url:
        writeUrlEncoded(out, value.getCursor(), value.getLength());
        break;
    }
}

// localValue for a reference other than the one that found its local last: the own store,
// then the enclosing elements.
const MString* Tag::lookUpLocal(std::string_view name, const char* where) {
    if (auto found = variables.find(name); found != variables.end()) {
        lastLocal = {name, &found->second};
        return &found->second;
    }
    return outerLocal(name, where);
}

// A local that this tag's own store does not hold, referred to at where: the value of the
// nearest enclosing element that holds it, or null (raising in strict mode).
const MString* Tag::outerLocal(std::string_view name, const char* where) {
    const OpenElement* enclosing = level.enclosingElement();
    if (const MString* value = enclosing ? enclosing->findLocal(name) : nullptr)
        return value;
    if (global.strict)
        Global::undefinedVariable(name, true, where);
    return nullptr;
}

// The index of the tag class whose element starts at the cursor, or -1. Only the classes
// whose name begins with the byte after the "<" are tried, lowest index first.
int Tag::tagClassAt(ZString& in) {
    if (in.getLength() < 3)
        return -1;
    unsigned candidates = tagClassesByFirstLetter[static_cast<unsigned char>(in.charAt(1))];
    for (; candidates != 0; candidates &= candidates - 1) {
        const int index = __builtin_ctz(candidates);
        const std::string_view name = tagClasses[index].name;
        if (ifTagName(in, name.data(), name.size()))
            return index;
    }
    return -1;
}

// Runs the element at the cursor with its tag class. A fault passing through is noted as
// the run's, innermost element first, for faults that carry no place of their own.
void Tag::dispatchTag(ZString& in) {
    const char* where = in.getCursor();
    try {
        tagClasses[tagClassAt(in)].run(in, out, global);
    } catch (...) {
        currentRun().noteFault(where);
        throw;
    }
}

// Runs an element of the document's index, read from the index in place of the text. When
// the element had to read its container from the text, returns where it ended, from where
// the rest of the region is read from the text too; otherwise null.
const char* Tag::dispatchPrepared(std::uint32_t elementIndex, const char* regionEnd) {
    const PreparedElement& element = index->elements[elementIndex];
    const char* where = element.head;
    ZString in(where, static_cast<size_t>(regionEnd - where));
    Run& run = currentRun();
    run.preparedElement = &element;
    try {
        tagClasses[element.tagClass].run(in, out, global);
    } catch (...) {
        run.preparedElement = nullptr;
        run.noteFault(where);
        throw;
    }
    return std::exchange(run.readFromText, false) ? in.getCursor() : nullptr;
}

} // namespace kiv
