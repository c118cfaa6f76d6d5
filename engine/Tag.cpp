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

void raiseAt(const char* text, const char* where) {
    Exception exception(text);
    exception.where = where;
    throw exception;
}

std::string quotedForMessage(std::string_view text) {
    constexpr size_t longest = 40;
    std::string quoted;
    for (const char c : text.substr(0, longest)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static constexpr char hexDigits[] = "0123456789ABCDEF";
            quoted += "\\x";
            quoted += hexDigits[byte >> 4];
            quoted += hexDigits[byte & 0xf];
        } else {
            quoted += c;
        }
    }
    if (text.size() > longest)
        quoted += "...";
    return quoted;
}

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

// element := "<" head-name attributes [ container end-tag ]
Tag::Tag(ZString& in, MString& parent, Global& global, ZString splitTagName)
    : ZString(in), level(global, in, variables), global(global), parent(parent),
      splitTagName(splitTagName) {
    const char* headStart = in.getCursor();
    level.run.checkTime(headStart);
    const PreparedElement* element = std::exchange(level.run.preparedElement, nullptr);
    HeadValues values;
    if (element) {
        index = level.run.documentIndex;
        elementIndex = static_cast<std::uint32_t>(element - index->elements.data());
        readPreparedHead(in, *element, values);
    } else
        readHeadFromText(in, headStart, values);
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
        if (element)
            takePreparedContainer(in, *element, headStart);
        else
            scanContainer(in, headStart);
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

// Reads the head at the cursor from the text, storing its attributes with their global
// references resolved; the cursor is left just after the head.
void Tag::readHeadFromText(ZString& in, const char* headStart, HeadValues& values) {
    if (!in.ifNext("<"))
        raiseAt("First character of (in) must be a <.", headStart);
    if (!readHeadName(in, name))
        headSyntaxError(headStart);
    logProcessing(name);
    hasContainer = readAttributes(in, headStart, [&](const ZString& attribute, const ZString& raw) {
        const std::string_view value(raw.getCursor(), raw.getLength());
        storeAttribute(std::string_view(attribute.getCursor(), attribute.getLength()), value,
                       value.find("$[") != std::string_view::npos, values);
    });
}

// Reads the head as the document's index holds it, raising what reading the text raises at
// the same points; the cursor is left where reading the text leaves it.
void Tag::readPreparedHead(ZString& in, const PreparedElement& element, HeadValues& values) {
    const char* headStart = element.head;
    name = ZString(headStart + 1, element.nameLength);
    if (element.nameMalformed)
        headSyntaxError(headStart);
    logProcessing(name);
    const PreparedAttribute* attribute = index->attributes.data() + element.firstAttribute;
    for (const PreparedAttribute* last = attribute + element.attributeCount; attribute != last;
         ++attribute)
        storeAttribute(attribute->name, attribute->raw, attribute->hasReference, values);
    if (element.headEnd == HeadEnd::malformed)
        headSyntaxError(headStart);
    hasContainer = element.headEnd == HeadEnd::container;
    in.incrementCursor(static_cast<int>(element.headLength));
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

Tag::Tag(ImplicitRoot root, ZString& document, MString& parent, Global& global,
         DocumentIndex* growingIndex)
    : ZString(document), container(document.unparsed()), hasContainer(true),
      level(global, root, document, variables), global(global), parent(parent) {
    if (growingIndex) {
        level.run.documentIndex = growingIndex;
        level.run.growingIndex = growingIndex;
    }
    document.incrementCursor(vantor::toInt(document.getLength()));
}

Tag::Tag(ImplicitRoot root, const DocumentIndex& index, MString& parent, Global& global)
    : ZString(index.text), container(index.text), hasContainer(true),
      level(global, root, index.text, variables), global(global), parent(parent), index(&index),
      preparedContent(index.root) {
    level.run.documentIndex = &index;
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

// Reads the container of this tag: its extent, split where the split tag is, and the cursor
// left just after the end tag.
void Tag::scanContainer(ZString& in, const char* headStart) {
    const char* start = in.getCursor();
    ScanBounds bounds{level.run.nestingLimit() - level.depth(), &level.run};
    if (DocumentIndex* growing = level.run.growingIndex; growing && splitTagName.getLength() == 0)
        return scanContainerNoting(in, *growing, bounds);
    const ContainerExtent extent = findContainerEnd(in, name, splitTagName, bounds);
    if (extent.fault != ScanFault::none)
        raiseScanFault(extent, in, headStart);
    setContainers(start, extent.splitTag, extent.afterSplit, extent.endTag);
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

// scanContainer for a render that grows an index: the extent is taken from the scan of an
// enclosing element of the same name when one found it within this element's nesting
// bounds, and the nested elements of this name that the scan passes are noted.
void Tag::scanContainerNoting(ZString& in, DocumentIndex& growing, ScanBounds& bounds) {
    const char* start = in.getCursor();
    const char* headStart = head.getData();
    const size_t endTagLength = name.getLength() + 3;
    const KnownEnd* known = growing.knownEnd(headStart, start + in.getLength(), endTagLength);
    if (known && known->deepest <= bounds.slack) {
        container = ZString(start, static_cast<size_t>(known->endTag - start));
        in.incrementCursor(vantor::toInt(known->endTag + endTagLength - start));
        return;
    }
    NestedEnds nestedEnds;
    const ContainerExtent extent = findContainerEnd(in, name, splitTagName, bounds, &nestedEnds);
    growing.noteKnownEnds(nestedEnds.found);
    if (extent.fault != ScanFault::none)
        raiseScanFault(extent, in, headStart);
    container = ZString(start, static_cast<size_t>(extent.endTag - start));
}

void Tag::raiseScanFault(const ContainerExtent& extent, ZString& in, const char* headStart) {
    switch (extent.fault) {
    case ScanFault::none:
    case ScanFault::missingEndTag:
        break;
    case ScanFault::headSyntax:
        headSyntaxError(extent.faultAt);
    case ScanFault::tooDeep:
        raiseAt("Tags are nested too deeply.", extent.faultAt);
    case ScanFault::secondSplit:
        raiseAt("if tag cannot have more than one else.", extent.faultAt);
    }
    in.incrementCursor(vantor::toInt(in.getLength()));
    std::string text = "Missing end tag </" + name.str() + ">.";
    raiseAt(text.c_str(), headStart);
}

// Takes the container's extent as the document's index holds it. When the run's nesting
// limit is closer than the deepest nesting that the index's scan met, the scan that reads
// the text is the one that knows where the limit stops it: the container is then read from
// the text, and so is everything in it.
void Tag::takePreparedContainer(ZString& in, const PreparedElement& element,
                                const char* headStart) {
    if (element.deepest > level.run.nestingLimit() - level.depth()) {
        index = nullptr;
        level.run.readFromText = true;
        return scanContainer(in, headStart);
    }
    const char* start = in.getCursor();
    if (element.fault != ScanFault::none)
        raiseScanFault({nullptr, nullptr, nullptr, element.fault, element.faultAt}, in, headStart);
    setContainers(start, element.splitTag, element.afterSplit, element.endTag);
    preparedContent = element.content;
    preparedContent2 = element.content2;
    in.incrementCursor(vantor::toInt(element.after - start));
}

} // namespace kiv
