#include "Grammar"

#include "ExpressionParser"
#include "Run"

#include <array>
#include <cassert>
#include <cstring>
#include <iterator>

using vantor::ZString;

namespace kiv {

namespace {

// Whether the count bytes at a and at b are the same; the runs compared here are tag and
// attribute names, a few bytes long, for which a loop beats a call of memcmp.
bool sameBytes(const char* a, const char* b, size_t count) {
    for (size_t index = 0; index < count; ++index) {
        if (a[index] != b[index])
            return false;
    }
    return true;
}

// True when the unparsed part of in begins with the bytes of text.
bool startsWithBytes(const ZString& in, const char* text, size_t count) {
    return in.getLength() >= count && sameBytes(in.getCursor(), text, count);
}

} // namespace

// head-name := the longest run of head-name characters, followed by " ", "/" or ">";
// consumed into name, and whether it is so followed.
bool readHeadName(ZString& in, ZString& name) {
    name = takeRun(in, isHeadNameCharacter);
    return !in.eod() && (in.startsWith(" ") || in.startsWith("/") || in.startsWith(">"));
}

namespace {

// tag-start := "<" tag ( " " | "/>" | ">" ), with tag the count bytes at tag, at p.
bool startsTag(const char* p, const char* end, const char* tag, size_t count) {
    const auto length = static_cast<size_t>(end - p);
    if (count == 0 || length < count + 2 || p[0] != '<' || p[1] != tag[0] ||
        !sameBytes(p + 1, tag, count))
        return false;
    const char* after = p + 1 + count;
    if (*after == ' ' || *after == '>')
        return true;
    return *after == '/' && length >= count + 3 && after[1] == '>';
}

} // namespace

bool ifTagName(ZString& in, const char* tag, size_t count) {
    return startsTag(in.getCursor(), in.getCursor() + in.getLength(), tag, count);
}

// A name holding a head-name character that is no name character ("!") never matches.
static bool isPlainName(const ZString& name) {
    return std::memchr(name.getData(), '!', name.getLength()) == nullptr;
}

// The same test against the name tag, which holds no "!"; on success the cursor is left
// after the name.
bool ifTagName(ZString& in, const ZString& tag) {
    if (!ifTagName(in, tag.getData(), tag.getLength()) || !isPlainName(tag))
        return false;
    in.incrementCursor(vantor::toInt(1 + tag.getLength()));
    return true;
}

// end-tag := "</" tag ">"; consumed when it is at the cursor.
bool ifEndTagName(ZString& in, const ZString& tag) {
    size_t count = tag.getLength();
    if (!startsWithBytes(in, "</", 2) || in.getLength() < count + 3 || !isPlainName(tag))
        return false;
    const char* p = in.getCursor() + 2;
    if (!sameBytes(p, tag.getData(), count) || p[count] != '>')
        return false;
    in.incrementCursor(vantor::toInt(count + 3));
    return true;
}

namespace {

ZString viewOf(std::string_view text) {
    return ZString(text.data(), text.size());
}

bool isSplitWhitespace(char ch) {
    return ch == ' ' || ch == '\n' || ch == '\t';
}

// The name of a split tag whose "<" is at p: the run of name characters after it.
std::string_view splitNameAt(const char* p, const char* end) {
    return std::string_view(p + 1, static_cast<size_t>(referenceNameEnd(p + 1, end) - (p + 1)));
}

// Whether the name of a conditional split tag that ends at p is followed by whitespace, "/"
// or ">".
bool endsConditionalName(const char* p, const char* end) {
    return p < end && (isSplitWhitespace(*p) || *p == '/' || *p == '>');
}

} // namespace

// split-tag := "<" plain-name whitespace* ( ">" | "/>" )
//            | "<" conditional-name ( whitespace | "/" | ">" ) attributes
// Consumed when it is at the cursor, but for a malformed one. The byte after "<" is tested
// first: most stops of a scan are other elements.
SplitKind ifSplitTag(ZString& in, const SplitNames& splits) {
    const char* p = in.getCursor();
    const char* end = p + in.getLength();
    if (end - p < 3 || *p != '<')
        return SplitKind::none;
    const bool mayBePlain = !splits.plain.empty() && p[1] == splits.plain[0];
    const bool mayBeConditional = !splits.conditional.empty() && p[1] == splits.conditional[0];
    if (!mayBePlain && !mayBeConditional)
        return SplitKind::none;
    const std::string_view name = splitNameAt(p, end);
    const char* after = name.data() + name.size();
    if (mayBePlain && name == splits.plain) {
        while (after < end && isSplitWhitespace(*after))
            ++after;
        if (after < end && *after == '>')
            ++after;
        else if (end - after >= 2 && after[0] == '/' && after[1] == '>')
            after += 2;
        else
            return SplitKind::none;
        in.incrementCursor(vantor::toInt(after - p));
        return SplitKind::plain;
    }
    if (!mayBeConditional || name != splits.conditional || !endsConditionalName(after, end))
        return SplitKind::none;
    ZString head(after, static_cast<size_t>(end - after));
    if (readHead(head, [](const ZString&, const ZString&) {}) == HeadEnd::malformed)
        return SplitKind::malformed;
    in.incrementCursor(vantor::toInt(head.getCursor() - p));
    return SplitKind::conditional;
}

bool splitsAsNamed(std::string_view name, const SplitNames& splits) {
    SplitNames named;
    for (const ElementName& element : elementNames) {
        if (element.name == name)
            named = element.splits;
    }
    return splits.plain == named.plain && splits.conditional == named.conditional &&
           splits.sharedWith == named.sharedWith;
}

bool startsConditionalSplit(const ZString& in) {
    const char* p = in.getCursor();
    const char* end = p + in.getLength();
    if (end - p < 3 || *p != '<')
        return false;
    const std::string_view name = splitNameAt(p, end);
    for (const ElementName& element : elementNames) {
        if (!element.splits.conditional.empty() && name == element.splits.conditional)
            return endsConditionalName(name.data() + name.size(), end);
    }
    return false;
}

namespace {

// What the scan of the container of tag, split at splits, stops at after "<": the first three
// bytes of the heads of the engine's names and conditional split tags, and the first letter of
// tag and of the plain split tag; and after "</" the first letter of tag (">" when tag is
// empty), which the name that shares the split tags begins with too.
ContainerStops stopsOf(const ZString& tag, const SplitNames& splits, bool references) {
    const char tagFirst = tag.getLength() != 0 ? tag.getData()[0] : '>';
    const char splitFirst = !splits.plain.empty() ? splits.plain[0] : tagFirst;
    return {
        containerScanFirstLetters, containerScanHeads, tagFirst, splitFirst, tagFirst, references};
}

ZString commentTag() {
    return ZString(commentTagName.data(), commentTagName.size());
}

} // namespace

bool passOverElementOfOtherName(ZString& in, int tagClass, bool& commentsWhole, ScanBounds& bounds,
                                NestedEnds* nestedEnds);

// container := { end-tag of a nested same-name element | split-tag | nested head
//              | comment | head of another name | byte } end-tag
// One forward pass; same-name elements are counted, not recursed into, so that an end tag
// of this name closes the innermost open one and a split tag counts only at this level. The
// elements of the name that shares the split tags are counted the same way, for the split
// tags only: one inside them is theirs. Split tags are read at every level, so that the
// head of a conditional one is passed over whole wherever it stands. Heads of the engine's
// other names are read by the head grammar, so that quoted values are passed over whole,
// and comments are passed over to their end tag (see passOverElementOfOtherName). The cursor
// stops just after the end tag, or where a fault was found. Nested elements of this name
// beyond bounds.slack are a fault; nestedEnds, when given, is told of the nested elements of
// this name as the scan passes them; contentStops, when given, of where plain text ends.
ContainerExtent findContainerEnd(ZString& in, const ZString& tag, const SplitNames& splits,
                                 ScanBounds& bounds, NestedEnds* nestedEnds,
                                 ContentStops* contentStops) {
    const ContainerStops stops = stopsOf(tag, splits, contentStops != nullptr);
    const bool takesSplits = !splits.plain.empty() || !splits.conditional.empty();
    const ZString sharedWith = viewOf(splits.sharedWith);
    ContainerExtent extent;
    const auto fault = [&extent](ScanFault kind, const char* where) {
        extent.fault = kind;
        extent.faultAt = where;
        return std::move(extent);
    };
    if (contentStops)
        contentStops->from = in.getCursor();
    bool commentsWhole = true;
    bool plainSplit = false;
    int nested = 0;
    int shared = 0; // open elements of the name that shares the split tags
    const char* mark = nullptr;
    for (unsigned steps = 1; !in.eod(); ++steps) {
        // The bytes after the last stop that were taken by a rule of its own.
        if (contentStops && mark && in.getCursor() > mark + 1)
            contentStops->taken.emplace_back(mark + 1, in.getCursor());
        // Everything the scan looks for begins with "<", but the references it notes.
        const char* end = in.getCursor() + in.getLength();
        const char* next = findContainerStop(in.getCursor(), end, stops);
        if (next == end)
            break;
        in.incrementCursor(vantor::toInt(next - in.getCursor()));
        mark = in.getCursor();
        if (steps % stepsBetweenClockReadings == 0 && bounds.run)
            bounds.run->checkTime(mark);
        if (*mark != '<') {
            assert(contentStops); // only a scan that notes stops looks for references
            contentStops->stops.push_back(mark);
            in.nextChar();
            continue;
        }
        if (mark[1] == '/') {
            if (ifEndTagName(in, tag)) {
                if (nested-- > 0) {
                    if (nestedEnds)
                        nestedEnds->closed(mark);
                    continue;
                }
                extent.endTag = mark;
                if (contentStops)
                    contentStops->to = mark;
                return extent;
            }
            if (sharedWith.getLength() != 0 && ifEndTagName(in, sharedWith)) {
                if (shared > 0)
                    --shared;
                continue;
            }
            in.nextChar();
            continue;
        }
        const int tagClass = tagClassAt(mark, end);
        if (contentStops && tagClass >= 0)
            contentStops->stops.push_back(mark);
        const SplitKind split = takesSplits ? ifSplitTag(in, splits) : SplitKind::none;
        if (split != SplitKind::none && (nested > 0 || shared > 0)) {
            if (nested > 0 && nestedEnds)
                nestedEnds->splitMet();
            if (split != SplitKind::malformed)
                continue;
        } else if (split == SplitKind::malformed) {
            return fault(ScanFault::headSyntax, mark);
        } else if (split != SplitKind::none) {
            if (plainSplit)
                return fault(split == SplitKind::plain ? ScanFault::secondSplit
                                                       : ScanFault::conditionalAfterPlain,
                             mark);
            plainSplit = split == SplitKind::plain;
            extent.splits.push_back({mark, in.getCursor(), split == SplitKind::conditional});
            continue;
        }
        if (mark[1] == stops.ownFirst && ifTagName(in, tag)) {
            const HeadEnd headEnd = readHead(in, [](const ZString&, const ZString&) {});
            if (headEnd == HeadEnd::malformed)
                return fault(ScanFault::headSyntax, mark);
            if (headEnd == HeadEnd::container) {
                bounds.deepest = std::max(bounds.deepest, ++nested);
                if (nested > bounds.slack)
                    return fault(ScanFault::tooDeep, mark);
                if (nestedEnds)
                    nestedEnds->opened(mark, commentsWhole);
            }
            continue;
        }
        if (sharedWith.getLength() != 0 && mark[1] == sharedWith.getData()[0]) {
            ZString element = in.unparsed();
            if (ifTagName(element, sharedWith)) {
                const HeadEnd headEnd = readHead(element, [](const ZString&, const ZString&) {});
                if (headEnd != HeadEnd::malformed) {
                    shared += headEnd == HeadEnd::container ? 1 : 0;
                    in.incrementCursor(vantor::toInt(element.getCursor() - in.getCursor()));
                    continue;
                }
            }
        }
        if (!passOverElementOfOtherName(in, tagClass, commentsWhole, bounds, nestedEnds))
            in.nextChar();
    }
    // Every byte was looked at: the scan ends at the end, whatever it stopped at last.
    in.incrementCursor(vantor::toInt(in.getLength()));
    return fault(ScanFault::missingEndTag, in.getCursor());
}

// other-element := comment | head of another of the engine's names
//                | head of a conditional split tag that is not the scan's
// comment := comment-head container "</comment>", as the comment's own scan finds it
// Consumes such an element at the cursor, whose tag class is tagClass (-1 for none), when it
// is one, and returns whether it did. A head
// that does not parse is left to be passed over byte by byte: its fault is raised only if
// the element is ever run. So is a comment whose container the comment's own scan cannot
// read; after one, commentsWhole is cleared, and the scan reads later comment heads as
// heads only, so that no text is searched again for a comment's end.
bool passOverElementOfOtherName(ZString& in, int tagClass, bool& commentsWhole, ScanBounds& bounds,
                                NestedEnds* nestedEnds) {
    if (tagClass < 0 &&
        !(conditionalSplitFirstLetters(in.getCursor()[1]) && startsConditionalSplit(in)))
        return false;
    ZString element = in.unparsed();
    const bool isComment = ifTagName(element, commentTag());
    if (!isComment) {
        element.nextChar();
        takeName(element);
    }
    const HeadEnd headEnd = readHead(element, [](const ZString&, const ZString&) {});
    if (headEnd == HeadEnd::malformed)
        return false;
    if (isComment && commentsWhole && headEnd == HeadEnd::container) {
        ScanBounds comment{bounds.slack, bounds.run};
        const ScanFault fault = findContainerEnd(element, commentTag(), {}, comment).fault;
        bounds.deepest = std::max(bounds.deepest, comment.deepest);
        if (nestedEnds)
            nestedEnds->passedComment(comment.deepest);
        if (fault != ScanFault::none) {
            commentsWhole = false;
            if (nestedEnds)
                nestedEnds->commentsBroken();
            return false;
        }
    }
    in.incrementCursor(vantor::toInt(element.getCursor() - in.getCursor()));
    return true;
}

void NestedEnds::closed(const char* endTag) {
    const Open element = open.back();
    open.pop_back();
    if (element.whole)
        found.push_back({element.head, {endTag, std::max(element.own, element.comments)}});
    if (!open.empty()) {
        open.back().own = std::max(open.back().own, element.own + 1);
        open.back().comments = std::max(open.back().comments, element.comments);
    }
}

// Whether an element of the language starts at p, a "<" followed by the first letter of a
// name: a "#" or "$" that findPlainTextStop stops at always starts a reference. Not inlined,
// so that the scans of plain text that call it stay leaves that keep to few registers.
[[gnu::noinline]] bool startsElement(const char* p, const char* end) {
    return tagClassAt(p, end) >= 0;
}

// modifier-part := [ ":" modifier ] "]" after a reference's path: a syntax fault unless a
// modifier of name characters is closed at once by "]"; an unknown one when no modifier has
// its name.
void readReferenceModifier(Reference& reference, const char* nameEnd, const char* end) {
    reference.fault = Reference::Fault::syntax;
    if (nameEnd == end || *nameEnd != ':')
        return;
    const char* modifier = nameEnd + 1;
    const char* modifierEnd = referenceNameEnd(modifier, end);
    reference.end = modifierEnd;
    if (modifierEnd == modifier || modifierEnd == end || *modifierEnd != ']')
        return;
    const std::string_view taken(modifier, static_cast<size_t>(modifierEnd - modifier));
    for (const auto& [modifierName, kind] : modifierNames) {
        if (taken == modifierName) {
            reference.fault = Reference::Fault::none;
            reference.modified = true;
            reference.modifier = kind;
            reference.end = modifierEnd + 1;
            return;
        }
    }
    reference.fault = Reference::Fault::unknownModifier;
    reference.unknownModifier = taken;
}

namespace {

// The end of the in-place expression that starts at p: the first ":" or "]" outside its quoted
// texts and the ends of its local references, or end.
const char* inPlaceExpressionEnd(const char* p, const char* end) {
    for (; p < end; ++p) {
        switch (*p) {
        case ':':
        case ']':
            return p;
        case '\'':
            p = findByte(p + 1, end, '\'');
            if (p == end)
                return end;
            break;
        case '#':
            if (end - p >= 2 && p[1] == '[') {
                const char* nameEnd = referencePathEnd(p + 2, end);
                p = nameEnd < end && *nameEnd == ']' ? nameEnd : p + 1;
            }
            break;
        default:
            break;
        }
    }
    return end;
}

} // namespace

// in-place := "$[=" expression [ ":" modifier ] "]"
// An expression that runs to end has no closing "]": a syntax fault at end.
Reference readInPlaceReference(const char* where, const char* end) {
    Reference reference;
    reference.inPlace = true;
    const char* expression = where + 3;
    const char* expressionEnd = inPlaceExpressionEnd(expression, end);
    reference.name = std::string_view(expression, static_cast<size_t>(expressionEnd - expression));
    reference.end = expressionEnd;
    if (expressionEnd < end && *expressionEnd == ']')
        reference.end = expressionEnd + 1;
    else
        readReferenceModifier(reference, expressionEnd, end);
    return reference;
}

// The message of a reference's fault: a syntax error of a local or global name or of an in-place
// reference (at the column of the byte that did not fit, counted as the expression's columns are,
// from the byte after "$[="), or "Unknown reference modifier NAME.".
std::string referenceFaultText(const Reference& reference, bool local) {
    if (reference.fault == Reference::Fault::unknownModifier)
        return "Unknown reference modifier " + std::string(reference.unknownModifier) + ".";
    if (reference.inPlace)
        return expressionSyntaxErrorText(
            static_cast<size_t>(reference.end - reference.name.data()) + 1);
    return local ? "Local variable name has a syntax error."
                 : "Global variable name has a syntax error.";
}

// The index of the tag class whose element starts at the cursor, or -1. Only the classes
// whose name begins with the three bytes after the "<" are tried, lowest index first: most "<"
// of other markup that begin with an engine name's first letter differ at the second or the
// third, which the tables tell without a look at any name.
int tagClassAt(const char* p, const char* end) {
    if (end - p < 4) // no head is shorter than "<if>"
        return -1;
    unsigned candidates = tagClassesByFirstLetter[static_cast<unsigned char>(p[1])] &
                          tagClassesBySecondLetter[static_cast<unsigned char>(p[2])] &
                          tagClassesByThirdByte[static_cast<unsigned char>(p[3])];
    for (; candidates != 0; candidates &= candidates - 1) {
        const int index = __builtin_ctz(candidates);
        const std::string_view name = elementNames[index].name;
        if (startsTag(p, end, name.data(), name.size()))
            return index;
    }
    return -1;
}

int tagClassAt(ZString& in) {
    return tagClassAt(in.getCursor(), in.getCursor() + in.getLength());
}

// Where plain text ends: at the first reference, or at the first "<" that starts an
// element; any other "<", "#" or "$" is part of the text.

// Short texts, between the elements and references of a document, take the inline scan;
// a text that runs on past its first bytes goes on with the long form.
const char* plainTextEnd(const char* p, const char* end) {
    if (const char* stop = shortPlainTextEnd(p, end))
        return stop;
    for (p += shortText;; ++p) {
        p = findLongPlainTextStop(p, end, elementTextStops);
        if (p == end || endsPlainText(p, end))
            return p;
    }
}

// A long text is copied by the scan that finds its end, into the room of out for the rest of
// the text, which it cannot outrun: one request in place of a chain of growths.
const char* copyLongPlainText(const char* p, const char* end, vantor::MString& out) {
    out.write(p, shortText);
    p += shortText;
    const char* const from = p;
    out.writeInPlace(static_cast<size_t>(end - from), [&](char* to) {
        for (;; ++p) {
            p = copyToPlainTextStop(p, end, to + (p - from), elementTextStops);
            if (p == end || endsPlainText(p, end))
                break;
            // A byte that starts no element or reference is part of the text.
            to[p - from] = *p;
        }
        return static_cast<size_t>(p - from);
    });
    return p;
}

ValueReference findValueReference(const char* p, const char* end, bool readsLocals) {
    const char* start = valueReferenceStart(p, end, readsLocals);
    if (start == end)
        return {end, ValueReference::Kind::global, {}, end, {}};
    if (startsInPlaceReference(start, end)) {
        const Reference inPlace = readInPlaceReference(start, end);
        return {start, ValueReference::Kind::inPlace, inPlace.name, inPlace.end, inPlace};
    }
    const char* name = start + 2;
    const char* nameEnd = findByte(name, end, ']');
    return {start,
            *start == '#' ? ValueReference::Kind::local : ValueReference::Kind::global,
            std::string_view(name, static_cast<size_t>(nameEnd - name)),
            nameEnd == end ? end : nameEnd + 1,
            {}};
}

} // namespace kiv
