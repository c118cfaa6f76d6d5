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
};

// The names of the template language, in the order in which they are tried.
constexpr TagClass tagClasses[] = {
    {"mysql", runTag<__mysql>}, {commentTagName, runTag<__comment>},
    {"for", runTag<__for>},     {"if", runTag<__if>},
    {"kiv", runTag<__kiv>},     {"read", runTag<__read>},
    {"set", runTag<__set>},     {"call", runTag<__call>},
    {"while", runTag<__while>},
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

void Tag::processContainer(ZString& container) {
    if (hasContainer && evaluate)
        parseContainer(container);
}

// content := { plain-text | local-reference | global-reference | element }
void Tag::parseContainer(ZString& in) {
    for (unsigned steps = 1; !in.eod(); ++steps) {
        appendPlainText(in);
        if (in.eod())
            break;
        const char stop = in.charAt(0);
        if (stop == '#')
            appendLocalReference(in);
        else if (stop == '$')
            appendGlobalReference(in);
        else
            dispatchTag(in);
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

// Raises error for the reference at the cursor, with the cursor moved to stop, just after
// the name or the modifier that was read.
[[noreturn]] static void referenceError(ZString& in, const char* stop, const char* error) {
    const char* where = in.getCursor();
    in.incrementCursor(vantor::toInt(stop - where));
    raiseAt(error, where);
}

// reference := ( "#[" | "$[" ) name [ ":" modifier ] "]"
// Returns the name of the reference at the cursor. When "]" follows the name at once, the
// reference is consumed and modified cleared; when ":" follows it, modified is set and the
// cursor stays for takeModifier. A name followed by neither raises error, located at the
// reference. (A flag rather than a returned pair, which g++ keeps in memory.)
inline std::string_view Tag::takeReferenceName(ZString& in, const char* error, bool& modified) {
    const char* where = in.getCursor();
    const char* end = where + in.getLength();
    const char* name = where + 2;
    const char* nameEnd = referenceNameEnd(name, end);
    const std::string_view taken(name, static_cast<size_t>(nameEnd - name));
    if (nameEnd < end && *nameEnd == ']') {
        in.incrementCursor(vantor::toInt(nameEnd + 1 - where));
        modified = false;
        return taken;
    }
    if (nameEnd == end || *nameEnd != ':')
        referenceError(in, nameEnd, error);
    modified = true;
    return taken;
}

// modifier := "raw" | "html" | "url"
// Consumes the rest of the reference at the cursor, whose name (read by takeReferenceName)
// is followed by ":", and returns its modifier. A modifier of no name characters, or one
// not closed at once by "]", raises error; one of another name raises "Unknown reference
// modifier NAME.". Both are located at the reference, the cursor just after the modifier.
Tag::Modifier Tag::takeModifier(ZString& in, std::string_view name, const char* error) {
    static constexpr std::pair<std::string_view, Modifier> modifiers[] = {
        {"raw", Modifier::raw}, {"html", Modifier::html}, {"url", Modifier::url}};
    const char* where = in.getCursor();
    const char* end = where + in.getLength();
    const char* modifier = name.data() + name.size() + 1;
    const char* modifierEnd = modifier;
    while (modifierEnd < end && isNameCharacter(*modifierEnd))
        ++modifierEnd;
    if (modifierEnd == modifier || modifierEnd == end || *modifierEnd != ']')
        referenceError(in, modifierEnd, error);
    const std::string_view taken(modifier, static_cast<size_t>(modifierEnd - modifier));
    for (const auto& [modifierName, kind] : modifiers) {
        if (taken == modifierName) {
            in.incrementCursor(vantor::toInt(modifierEnd + 1 - where));
            return kind;
        }
    }
    const std::string text = "Unknown reference modifier " + std::string(taken) + ".";
    referenceError(in, modifierEnd, text.c_str());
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

// local-reference: the value of name in the nearest store that holds it, this tag's own
// first, then those of the elements that enclose it.
void Tag::appendLocalReference(ZString& in) {
    static constexpr const char* error = "Local variable name has a syntax error.";
    const char* where = in.getCursor();
    bool modified;
    const std::string_view name = takeReferenceName(in, error, modified);
    if (modified)
        return appendModifiedReference(in, name, error);
    if (auto found = variables.find(name); found != variables.end())
        appendValue(found->second);
    else if (const MString* value = outerLocal(name, where))
        appendValue(*value);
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

// global-reference: the value of name in the global store.
void Tag::appendGlobalReference(ZString& in) {
    static constexpr const char* error = "Global variable name has a syntax error.";
    const char* where = in.getCursor();
    bool modified;
    const std::string_view name = takeReferenceName(in, error, modified);
    if (modified)
        return appendModifiedReference(in, name, error);
    appendValue(global.read(ZString(name.data(), name.size()), where));
}

// A local or global reference with a modifier, its name read: the modifier is read, then the
// value written as it says. Kept apart from the references without one, so that their way
// keeps the name in registers.
[[gnu::noinline]] void Tag::appendModifiedReference(ZString& in, std::string_view name,
                                                    const char* error) {
    const char* where = in.getCursor();
    const bool local = in.charAt(0) == '#';
    const Modifier modifier = takeModifier(in, name, error);
    if (!local)
        appendModifiedValue(global.read(ZString(name.data(), name.size()), where), modifier);
    else if (auto found = variables.find(name); found != variables.end())
        appendModifiedValue(found->second, modifier);
    else if (const MString* value = outerLocal(name, where))
        appendModifiedValue(*value, modifier);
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

} // namespace kiv
