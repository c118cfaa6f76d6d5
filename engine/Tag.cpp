// Reading an element: the head, its attributes and the extent of its container.
#include "Tag"

#include "../Vantor/Exception"
#include "../Vantor/Log"
#include "KeywordValue"

#include <array>
#include <cstring>
#include <string>
#include <string_view>

using vantor::Exception;
using vantor::Log;
using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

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

void Tag::headSyntaxError(const char* headStart) {
    raiseAt("Tag head has a syntax error.", headStart);
}

void Tag::fail(const char* text) const {
    raiseAt(text, head.getData());
}

// head-name := the longest run of head-name characters, followed by " ", "/" or ">";
// consumed into name, and whether it is so followed.
bool Tag::readHeadName(ZString& in, ZString& name) {
    name = takeRun(in, isHeadNameCharacter);
    return !in.eod() && (in.startsWith(" ") || in.startsWith("/") || in.startsWith(">"));
}

namespace {

// The text from the element's "<" to the end of what its container could run to.
ZString elementText(const DocumentIndex& index, std::uint32_t element) {
    const PreparedElement& read = index.elements[element];
    return ZString(read.head, static_cast<size_t>(read.limit - read.head));
}

} // namespace

Tag::Tag(ElementSource source, MString& parent, Global& global, ZString splitTagName)
    : ZString(source.cursor ? *source.cursor : elementText(*source.index, source.element)),
      level(global, *this, variables), global(global), parent(parent), splitTagName(splitTagName),
      index(source.index), elementIndex(source.element) {
    const char* headStart = getCursor();
    level.run.checkTime(headStart);
    ZString fromIndex = *this;
    ZString& in = source.cursor ? *source.cursor : fromIndex;
    if (source.cursor)
        readAtCursor(in);
    HeadValues values;
    takeHead(in, index->elements[elementIndex], values);
    head = ZString(headStart, static_cast<size_t>(in.getCursor() - headStart));
    if (level.run.tracksMemory())
        level.hold(parent.getLength() + attributeBytes(), headStart);

    if (values.filter)
        filterBlankLines = values.filter->equals("true");

    if (hasContainer) {
        if (Log::hasSink(vantor::LOG_DEBUG_2))
            Log(vantor::LOG_DEBUG_2) << "has Container: " << 1;
        else
            Log::countUnheard();
        takeContainer(in, headStart);
    }
    ZString::operator=(in.parsed());

    if (values.eval) {
        if (values.eval->equals("yes"))
            evaluate = true;
        else if (values.eval->equals("no"))
            evaluate = false;
        else
            fail("Keyword 'eval' must be 'yes' or 'no'.");
    }
    if (values.escape)
        level.escape(escapeModeOf(*values.escape));
}

static void logProcessing(const ZString& name) {
    if (Log::hasSink(vantor::LOG_DEBUG_1))
        Log(vantor::LOG_DEBUG_1) << "Processing tag: " << name;
    else
        Log::countUnheard();
}

// Reads the element at the cursor of in, a text given to a tag class used directly, into
// the run's index of that text.
void Tag::readAtCursor(ZString& in) {
    const char* headStart = in.getCursor();
    if (in.eod() || *headStart != '<')
        raiseAt("First character of (in) must be a <.", headStart);
    DocumentIndex& reading = level.run.indexOf(in);
    index = &reading;
    elementIndex =
        reading.readElement(headStart, headStart + in.getLength(), splitTagName, &level.run);
}

// Takes the head as the index holds it, raising what it holds at the points where reading
// found it: a malformed name at once, a malformed head once the attributes read before the
// fault are stored (resolving them may raise first). The cursor is left just after the
// head, or where reading it stopped.
void Tag::takeHead(ZString& in, const PreparedElement& element, HeadValues& values) {
    const char* headStart = element.head;
    name = ZString(headStart + 1, element.nameLength);
    if (element.nameMalformed) {
        in.setCursor(const_cast<char*>(headStart + 1 + element.nameLength));
        headSyntaxError(headStart);
    }
    logProcessing(name);
    for (const PreparedAttribute& attribute : rawAttributes())
        storeAttribute(attribute.name, attribute.raw, attribute.hasReference, values);
    in.setCursor(const_cast<char*>(headStart + element.headLength));
    if (element.headEnd == HeadEnd::malformed)
        headSyntaxError(headStart);
    hasContainer = element.headEnd == HeadEnd::container;
}

std::span<const PreparedAttribute> Tag::rawAttributes() const {
    if (elementIndex == noElement)
        return {};
    const PreparedElement& element = index->elements[elementIndex];
    return {index->attributes.data() + element.firstAttribute, element.attributeCount};
}

// Stores an attribute, its global references resolved when it has any, and notes the
// attributes that every tag reads.
void Tag::storeAttribute(std::string_view attribute, std::string_view raw, bool hasReference,
                         HeadValues& values) {
    const ZString key(attribute.data(), attribute.size());
    const ZString rawValue(raw.data(), raw.size());
    MString* value;
    if (hasReference) {
        value = &variables.insert_or_assign(key, KeywordValue(rawValue, global)).first->second;
    } else {
        // Built in place: an attribute's name is rarely given twice.
        const auto [entry, added] = variables.try_emplace(key, rawValue);
        value = &entry->second;
        if (!added)
            *value = rawValue;
    }
    if (attribute == "filterblanklines"sv)
        values.filter = value;
    else if (attribute == "eval"sv)
        values.eval = value;
    else if (attribute == "escape"sv)
        values.escape = value;
}

// The mode that an escape attribute names: "html" or "none".
Escape Tag::escapeModeOf(const MString& value) const {
    if (value.equals("html"))
        return Escape::html;
    if (!value.equals("none"))
        fail("escape must be one of html, none.");
    return Escape::none;
}

Tag::Tag(ImplicitRoot root, ZString& document, MString& parent, Global& global)
    : ZString(document), container(document.unparsed()), hasContainer(true),
      level(global, root, document, variables), global(global), parent(parent),
      index(&level.run.indexOf(document)) {
    document.incrementCursor(vantor::toInt(document.getLength()));
}

Tag::Tag(ImplicitRoot root, const DocumentIndex& index, MString& parent, Global& global)
    : ZString(index.text), container(index.text), hasContainer(true),
      level(global, root, index.text, variables), global(global), parent(parent), index(&index) {
    ZString::incrementCursor(vantor::toInt(getLength()));
}

// The bytes of the attributes' values.
size_t Tag::attributeBytes() const {
    size_t bytes = 0;
    for (const auto& [attribute, value] : variables)
        bytes += value.getLength();
    return bytes;
}

bool Tag::variableDefined(ZString name) {
    return variables.find(name) != variables.end();
}

bool Tag::variableDefined(std::string_view name) {
    return variables.find(name) != variables.end();
}

// tag-start := "<" tag ( " " | "/>" | ">" ), with tag the count bytes at tag; the cursor
// does not move.
bool Tag::ifTagName(ZString& in, const char* tag, size_t count) {
    const char* p = in.getCursor();
    if (count == 0 || in.getLength() < count + 2 || p[0] != '<' || p[1] != tag[0] ||
        !sameBytes(p + 1, tag, count))
        return false;
    const char* after = p + 1 + count;
    if (*after == ' ' || *after == '>')
        return true;
    return *after == '/' && in.getLength() >= count + 3 && after[1] == '>';
}

// A name holding a head-name character that is no name character ("!") never matches.
static bool isPlainName(const ZString& name) {
    return std::memchr(name.getData(), '!', name.getLength()) == nullptr;
}

// The same test against the name tag, which holds no "!"; on success the cursor is left
// after the name.
bool Tag::ifTagName(ZString& in, const ZString& tag) {
    if (!ifTagName(in, tag.getData(), tag.getLength()) || !isPlainName(tag))
        return false;
    in.incrementCursor(vantor::toInt(1 + tag.getLength()));
    return true;
}

// end-tag := "</" tag ">"; consumed when it is at the cursor.
bool Tag::ifEndTagName(ZString& in, const ZString& tag) {
    size_t count = tag.getLength();
    if (!startsWithBytes(in, "</", 2) || in.getLength() < count + 3 || !isPlainName(tag))
        return false;
    const char* p = in.getCursor() + 2;
    if (!sameBytes(p, tag.getData(), count) || p[count] != '>')
        return false;
    in.incrementCursor(vantor::toInt(count + 3));
    return true;
}

// split-tag := "<" split-name whitespace* ( ">" | "/>" ); consumed when it is at the cursor.
bool Tag::ifSplitTagName(ZString& in, const ZString& splitName) {
    size_t count = splitName.getLength();
    if (count == 0 || !startsWithBytes(in, "<", 1))
        return false;
    ZString candidate = in.unparsed();
    candidate.nextChar();
    if (!(takeName(candidate) == splitName))
        return false;
    candidate.skipWhitespace();
    if (!candidate.ifNext(">") && !candidate.ifNext("/>"))
        return false;
    in.incrementCursor(vantor::toInt(candidate.getCursor() - in.getCursor()));
    return true;
}

namespace {

// The bytes after "<" at which the scan of the container of tag, split at splitName, may
// find something: the first letters of the engine's names, of tag and of splitName, and
// after "</" the first letter of tag (">" when tag is empty).
ContainerStops stopsOf(const ByteSet& tagNameFirstLetters, const ZString& tag,
                       const ZString& splitName) {
    const char tagFirst = tag.getLength() != 0 ? tag.getData()[0] : '>';
    const char splitFirst = splitName.getLength() != 0 ? splitName.getData()[0] : tagFirst;
    return {tagNameFirstLetters, tagFirst, splitFirst, tagFirst};
}

ZString commentTag() {
    return ZString(commentTagName.data(), commentTagName.size());
}

} // namespace

// container := { end-tag of a nested same-name element | split-tag | nested head
//              | comment | head of another name | byte } end-tag
// One forward pass; same-name elements are counted, not recursed into, so that an end tag
// of this name closes the innermost open one and a split tag counts only at this level.
// Heads of the engine's other names are read by the head grammar, so that quoted values
// are passed over whole, and comments are passed over to their end tag (see
// passOverElementOfOtherName). The cursor stops just after the end tag, or where a fault
// was found. Nested elements of this name beyond bounds.slack are a fault; nestedEnds, when
// given, is told of the nested elements of this name as the scan passes them.
Tag::ContainerExtent Tag::findContainerEnd(ZString& in, const ZString& tag,
                                           const ZString& splitName, ScanBounds& bounds,
                                           NestedEnds* nestedEnds) {
    const ContainerStops stops = stopsOf(tagNameFirstLetters, tag, splitName);
    ContainerExtent extent;
    const auto fault = [&extent](ScanFault kind, const char* where) {
        extent.fault = kind;
        extent.faultAt = where;
        return extent;
    };
    bool commentsWhole = true;
    int nested = 0;
    for (unsigned steps = 1; !in.eod(); ++steps) {
        // Everything the scan looks for begins with "<".
        const char* end = in.getCursor() + in.getLength();
        const char* next = findContainerStop(in.getCursor(), end, stops);
        if (next == end)
            break;
        in.incrementCursor(vantor::toInt(next - in.getCursor()));
        const char* mark = in.getCursor();
        if (steps % stepsBetweenClockReadings == 0 && bounds.run)
            bounds.run->checkTime(mark);
        if (ifEndTagName(in, tag)) {
            if (nested-- > 0) {
                if (nestedEnds)
                    nestedEnds->closed(mark);
                continue;
            }
            extent.endTag = mark;
            return extent;
        }
        if (nested == 0 && ifSplitTagName(in, splitName)) {
            if (extent.splitTag)
                return fault(ScanFault::secondSplit, mark);
            extent.splitTag = mark;
            extent.afterSplit = in.getCursor();
            continue;
        }
        if (ifTagName(in, tag)) {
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
        if (!passOverElementOfOtherName(in, commentsWhole, bounds, nestedEnds))
            in.nextChar();
    }
    return fault(ScanFault::missingEndTag, in.getCursor());
}

// other-element := comment | head of another of the engine's names
// comment := comment-head container "</comment>", as the comment's own scan finds it
// Consumes such an element at the cursor when it is one, and returns whether it did. A head
// that does not parse is left to be passed over byte by byte: its fault is raised only if
// the element is ever run. So is a comment whose container the comment's own scan cannot
// read; after one, commentsWhole is cleared, and the scan reads later comment heads as
// heads only, so that no text is searched again for a comment's end.
bool Tag::passOverElementOfOtherName(ZString& in, bool& commentsWhole, ScanBounds& bounds,
                                     NestedEnds* nestedEnds) {
    if (tagClassAt(in) < 0)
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
        const ScanFault fault = findContainerEnd(element, commentTag(), ZString(), comment).fault;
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

void Tag::NestedEnds::closed(const char* endTag) {
    const Open element = open.back();
    open.pop_back();
    if (element.whole)
        found.push_back({element.head, {endTag, std::max(element.own, element.comments)}});
    if (!open.empty()) {
        open.back().own = std::max(open.back().own, element.own + 1);
        open.back().comments = std::max(open.back().comments, element.comments);
    }
}

// The container from start to the end tag's "<", split where a split tag stands.
void Tag::setContainers(const char* start, const char* splitTag, const char* afterSplit,
                        const char* endTag) {
    if (splitTag) {
        hasContainer2 = true;
        container = ZString(start, static_cast<size_t>(splitTag - start));
        container2 = ZString(afterSplit, static_cast<size_t>(endTag - afterSplit));
    } else {
        container = ZString(start, static_cast<size_t>(endTag - start));
    }
}

void Tag::raiseScanFault(const PreparedElement& element, ZString& in, const char* headStart) {
    switch (element.fault) {
    case ScanFault::none:
    case ScanFault::missingEndTag:
        break;
    case ScanFault::headSyntax:
        headSyntaxError(element.faultAt);
    case ScanFault::tooDeep:
        raiseAt("Tags are nested too deeply.", element.faultAt);
    case ScanFault::secondSplit:
        raiseAt("if tag cannot have more than one else.", element.faultAt);
    }
    in.incrementCursor(vantor::toInt(in.getLength()));
    std::string text = "Missing end tag </" + name.str() + ">.";
    raiseAt(text.c_str(), headStart);
}

// Takes the container's extent as the index holds it, and leaves the cursor just after the
// element, or where the scan of its container stopped. The extent that the index holds was
// found with nested elements of the element's name allowed at any depth; when the run's
// nesting limit is closer than the deepest nesting that scan met, the element is read again
// with the run's bound, which tells where the limit stops the scan.
void Tag::takeContainer(ZString& in, const char* headStart) {
    const int slack = level.run.nestingLimit() - level.depth();
    if (index->elements[elementIndex].deepest > slack) {
        DocumentIndex& bounded = level.run.indexToReadInto(*index);
        elementIndex =
            bounded.readBounded(index->elements[elementIndex], splitTagName, slack, &level.run);
        index = &bounded;
    }
    const PreparedElement& element = index->elements[elementIndex];
    in.setCursor(const_cast<char*>(element.after));
    if (element.fault != ScanFault::none)
        raiseScanFault(element, in, headStart);
    setContainers(head.getData() + head.getLength(), element.splitTag, element.afterSplit,
                  element.endTag);
}

} // namespace kiv
