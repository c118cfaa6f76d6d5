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

void Tag::headSyntaxError(const char* headStart) {
    raiseAt("Tag head has a syntax error.", headStart);
}

void Tag::fail(const char* text) const {
    raiseAt(text, head.getData());
}

namespace {

// The text from the element's "<" to the end of what its container could run to.
ZString elementText(const DocumentIndex& index, std::uint32_t element) {
    const PreparedElement& read = index.elements[element];
    return ZString(read.head, static_cast<size_t>(read.limit - read.head));
}

} // namespace

Tag::Tag(ElementSource source, MString& parent, Global& global, SplitNames splits,
         AttributeValues resolution)
    : ZString(source.cursor ? *source.cursor : elementText(*source.index, source.element)),
      level(global, *this, variables), global(global), parent(parent), splits(splits),
      index(source.index), elementIndex(source.element) {
    const char* headStart = getCursor();
    level.run.checkTime(headStart);
    ZString fromIndex = *this;
    ZString& in = source.cursor ? *source.cursor : fromIndex;
    if (source.cursor)
        readAtCursor(in);
    HeadValues values;
    takeHead(in, index->elements[elementIndex], resolution, values);
    head = ZString(headStart, static_cast<size_t>(in.getCursor() - headStart));
    if (level.run.tracksMemory())
        level.hold(parent.getLength() + attributeBytes(), headStart);

    if (values.filter)
        filterBlankLines = values.filter->equals("true");

    if (hasContainer) {
        Log::writeLine(vantor::LOG_DEBUG_2, "has Container: ", 1);
        takeContainer(in, headStart);
    }
    ZString::operator=(in.parsed());

    if (values.eval) {
        if (const char* fault =
                evalFault(std::string_view(values.eval->getCursor(), values.eval->getLength())))
            fail(fault);
        evaluate = values.eval->equals("yes");
    }
    if (values.escape)
        level.escape(escapeModeOf(*values.escape));
    if (values.tagLines)
        setTagLineFilter(*values.tagLines);
}

static void logProcessing(const ZString& name) {
    Log::writeLine(vantor::LOG_DEBUG_1, "Processing tag: ", name);
}

// Reads the element at the cursor of in, a text given to a tag class used directly, into
// the run's index of that text.
void Tag::readAtCursor(ZString& in) {
    const char* headStart = in.getCursor();
    if (in.eod() || *headStart != '<')
        raiseAt("First character of (in) must be a <.", headStart);
    DocumentIndex& reading = level.run.indexOf(in);
    index = &reading;
    elementIndex = reading.readElement(headStart, headStart + in.getLength(), splits, &level.run);
}

// Takes the head as the index holds it, raising what it holds at the points where reading
// found it: a malformed name at once, a malformed head once the attributes read before the
// fault are stored (resolving them, where resolution says so, may raise first). The cursor is
// left just after the head, or where reading it stopped.
void Tag::takeHead(ZString& in, const PreparedElement& element, AttributeValues resolution,
                   HeadValues& values) {
    const char* headStart = element.head;
    name = ZString(headStart + 1, element.nameLength);
    if (element.nameMalformed) {
        in.setCursor(const_cast<char*>(headStart + 1 + element.nameLength));
        headSyntaxError(headStart);
    }
    logProcessing(name);
    for (const PreparedAttribute& attribute : rawAttributes()) {
        if (attribute.hasReference && resolution == AttributeValues::defaults &&
            attribute.name != "macro"sv) {
            PreparedAttribute asWritten = attribute;
            asWritten.hasReference = false;
            storeAttribute(asWritten, values);
            continue;
        }
        storeAttribute(attribute, values);
    }
    in.setCursor(const_cast<char*>(headStart + element.headLength));
    if (element.headEnd == HeadEnd::malformed)
        headSyntaxError(headStart);
    if (global.strict)
        raiseStrictHeadFault(element);
    hasContainer = element.headEnd == HeadEnd::container;
}

// Under strict mode, the first attribute that the element or one of its conditional split tags
// does not know, or the first value followed by stray bytes.
void Tag::raiseStrictHeadFault(const PreparedElement& element) const {
    std::vector<ElementFault> faults;
    strictHeadFaults(*index, element, faults);
    if (!faults.empty())
        raiseAt(faults.front().text.c_str(), faults.front().where);
}

const ExpressionProgram* Tag::exprProgram() const {
    if (elementIndex == noElement)
        return nullptr;
    const std::uint32_t program = index->elements[elementIndex].program;
    return program == PreparedElement::noProgram ? nullptr : &index->programs[program];
}

const ExpressionProgram* Tag::exprProgram(const PreparedSplit& split) const {
    return split.program == PreparedElement::noProgram ? nullptr : &index->programs[split.program];
}

std::span<const PreparedAttribute> Tag::rawAttributes() const {
    if (elementIndex == noElement)
        return {};
    const PreparedElement& element = index->elements[elementIndex];
    return {index->attributes.data() + element.firstAttribute, element.attributeCount};
}

std::span<const PreparedAttribute> Tag::rawAttributes(const PreparedSplit& split) const {
    return {index->attributes.data() + split.firstAttribute, split.attributeCount};
}

std::span<const PreparedSplit> Tag::splitTags() const {
    if (elementIndex == noElement)
        return {};
    const PreparedElement& element = index->elements[elementIndex];
    return {index->splits.data() + element.firstSplit, element.splitCount};
}

// The in-place references of an attribute take their programs from the index that read it.
KeywordValue Tag::resolvedValue(const PreparedAttribute& attribute, const DocumentIndex& from,
                                Escape values) const {
    const ValueScope scope{global, level.enclosingElement(), attribute.readsLocals, &from,
                           attribute.firstInPlace};
    return KeywordValue(ZString(attribute.raw.data(), attribute.raw.size()), scope, values);
}

// Stores the value of an attribute, read into from, into store, its references resolved when it
// has any, or the list or record of data that it binds; a later value of the same name replaces
// an earlier one. A value as written, the common case, is copied from its bytes at once.
inline MString& Tag::storeAttributeValue(Attributes& store, const PreparedAttribute& attribute,
                                         const DocumentIndex& from) {
    if (attribute.hasReference)
        return storeResolvedValue(store, attribute, from);
    // Built in place: an attribute's name is rarely given twice.
    const auto [entry, added] =
        store.try_emplace(attribute.name, attribute.raw.data(), attribute.raw.size());
    if (!added) {
        entry->second.assign(attribute.raw.data(), attribute.raw.size());
        entry->node = {};
    }
    return entry->second;
}

MString& Tag::storeResolvedValue(Attributes& store, const PreparedAttribute& attribute,
                                 const DocumentIndex& from) {
    const Data::Node tree = treeReferenced(attribute);
    std::string json;
    if (tree)
        appendJsonForRun(json, tree, &currentRun(), 0, head.getData());
    const auto stored =
        tree ? store.insert_or_assign(attribute.name, MString(std::move(json)))
             : store.insert_or_assign(attribute.name, resolvedValue(attribute, from, Escape::none));
    stored.first->node = tree;
    return stored.first->second;
}

// Stores an attribute, its references resolved when it has any, and notes the attributes that
// every tag reads.
void Tag::storeAttribute(const PreparedAttribute& prepared, HeadValues& values) {
    MString* value = &storeAttributeValue(variables, prepared, *index);
    const std::string_view attribute = prepared.name;
    if (attribute == "filterblanklines"sv)
        values.filter = value;
    else if (attribute == "eval"sv)
        values.eval = value;
    else if (attribute == "escape"sv)
        values.escape = value;
    else if (attribute == "filtertaglines"sv)
        values.tagLines = value;
}

void Tag::storeAttributes(std::span<const PreparedAttribute> attributes, Attributes& store) {
    for (const PreparedAttribute& attribute : attributes)
        storeAttributeValue(store, attribute, *index);
}

MString& Tag::storeAttributeOf(const DocumentIndex& from, const PreparedAttribute& attribute) {
    return storeAttributeValue(variables, attribute, from);
}

// The list or record of data that an attribute value of exactly one reference reads, a global
// or a local one, which the attribute binds in place of a text (its text is the tree's JSON);
// nothing for any other value.
Data::Node Tag::treeReferenced(const PreparedAttribute& attribute) {
    if (!global.data)
        return {};
    const char* const end = attribute.raw.data() + attribute.raw.size();
    const ValueReference reference =
        findValueReference(attribute.raw.data(), end, attribute.readsLocals);
    if (reference.start != attribute.raw.data() || reference.after != end ||
        reference.after[-1] != ']' || reference.kind == ValueReference::Kind::inPlace)
        return {};
    const Found found = reference.kind == ValueReference::Kind::local
                            ? findLocalPath(level.enclosingElement(), reference.name)
                            : findGlobalPath(global, reference.name);
    return found.isTree() ? found.node : Data::Node{};
}

// The mode that an escape attribute names: "html" or "none".
Escape Tag::escapeModeOf(const MString& value) const {
    if (const char* fault = escapeFault(std::string_view(value.getCursor(), value.getLength())))
        fail(fault);
    return value.equals("html") ? Escape::html : Escape::none;
}

// Switches the tag-line filter as a filtertaglines value, "true" or "false", says. The line of
// the head takes the setting in force outside the element, which is noted for it unless
// processing noted it already: the run has not tracked tag lines before, or no text before the
// head was processed (an element used directly).
void Tag::setTagLineFilter(const MString& value) {
    if (const char* fault = tagLinesFault(std::string_view(value.getCursor(), value.getLength())))
        fail(fault);
    const bool on = value.equals("true");
    if (on || level.run.tracksTagLines()) {
        TagLineState& state = level.run.tagLinesOf(*index);
        const auto offset = static_cast<std::uint32_t>(head.getData() - state.text);
        const std::uint32_t line = state.lines->lineHolding(offset);
        if (line != TagLines::none && state.notes[line].when == 0)
            level.run.noteTagLine(state, line);
    }
    level.filterTagLines(on);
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
    for (const auto& entry : variables)
        bytes += entry.second.getLength();
    return bytes;
}

bool Tag::variableDefined(ZString name) {
    return variables.find(name) != variables.end();
}

bool Tag::variableDefined(std::string_view name) {
    return variables.find(name) != variables.end();
}

// The container from start to the end tag's "<", split where split tags stand: the part before
// the first, and the part after it.
void Tag::setContainers(const char* start, const PreparedElement& element) {
    if (element.splitCount == 0) {
        container = ZString(start, static_cast<size_t>(element.endTag - start));
        return;
    }
    const PreparedSplit& first = index->splits[element.firstSplit];
    hasContainer2 = true;
    container = ZString(start, static_cast<size_t>(first.tag - start));
    container2 = ZString(first.after, static_cast<size_t>(first.end - first.after));
}

void Tag::raiseScanFault(const PreparedElement& element, ZString& in, const char* headStart) {
    const std::string text =
        scanFaultText(element.fault, std::string_view(name.getData(), name.getLength()), splits);
    if (element.fault != ScanFault::missingEndTag)
        raiseAt(text.c_str(), element.faultAt);
    in.incrementCursor(vantor::toInt(in.getLength()));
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
            bounded.readBounded(index->elements[elementIndex], splits, slack, &level.run);
        index = &bounded;
    }
    const PreparedElement& element = index->elements[elementIndex];
    in.setCursor(const_cast<char*>(element.after));
    if (element.fault != ScanFault::none)
        raiseScanFault(element, in, headStart);
    setContainers(head.getData() + head.getLength(), element);
}

} // namespace kiv
