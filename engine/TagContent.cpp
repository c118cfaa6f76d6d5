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

// Runs one element with the tag class T: built from its entry in an index, destroyed at once,
// so that its output lands in the parent's output where the element stood.
template <typename T> void runTag(ElementSource source, MString& parent, Global& global) {
    T tag(source, parent, global);
    tag.prepareHandOver();
}

struct TagClass {
    std::string_view name;
    void (*run)(ElementSource source, MString& parent, Global& global);
};

// The tag class of each element name of the grammar, in its order.
constexpr TagClass tagClasses[] = {
    {"mysql", runTag<__mysql>}, {commentTagName, runTag<__comment>}, {"for", runTag<__for>},
    {"if", runTag<__if>},       {"kiv", runTag<__kiv>},              {"read", runTag<__read>},
    {"set", runTag<__set>},     {"call", runTag<__call>},            {"while", runTag<__while>},
    {"foreach", runTag<__foreach>}, {"include", runTag<__include>},
};
static_assert(std::size(tagClasses) == std::size(elementNames));
static_assert([] {
    for (size_t index = 0; index < std::size(tagClasses); ++index) {
        if (tagClasses[index].name != elementNames[index].name)
            return false;
    }
    return true;
}());

} // namespace

// The region of the container's part (the part before the split, or after it) in the
// index: read when it is first processed, into the entry of the element when the index is
// the run's own, so that a loop's body is read once. A prepared document's index holds every
// region of its elements but those read again under a nesting bound.
Tag::RegionOf Tag::contentRegion(Region PreparedElement::*part) {
    const bool root = elementIndex == noElement;
    const Region known = root ? index->root : index->elements[elementIndex].*part;
    if (known.isRead())
        return {index, known};
    const ZString& text = part == &PreparedElement::content2 ? container2 : container;
    DocumentIndex& reading = level.run.indexToReadInto(*index);
    const Region region =
        reading.readRegion(text.getData(), text.getData() + text.getLength(), &level.run);
    if (&reading == index) {
        if (!root)
            reading.elements[elementIndex].*part = region;
        else if (text.getData() == index->text.getData() &&
                 text.getLength() == index->text.getLength())
            reading.root = region;
    }
    return {&reading, region};
}

// content := { plain-text | local-reference | global-reference | element }
void Tag::parseContainer(ZString& text) {
    DocumentIndex& reading = level.run.indexOf(text);
    const char* end = text.getCursor() + text.getLength();
    if (reading.text.getCursor() == text.getCursor() &&
        end == reading.text.getCursor() + reading.text.getLength()) {
        if (!reading.root.isRead())
            reading.root = reading.readRegion(text.getCursor(), end, &level.run);
        return parseRegion({&reading, reading.root}, &text);
    }
    parseRegion({&reading, reading.readRegion(text.getCursor(), end, &level.run)}, &text);
}

bool Tag::containerMayRead(std::initializer_list<std::string_view> names) const {
    if (elementIndex == noElement)
        return true;
    const Region region = index->elements[elementIndex].content;
    if (!region.isRead())
        return true;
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

// The value of a local: this tag's own, or the nearest enclosing element's that holds it.
// The entry that a reference found in the own store stays where it is (entries are never
// removed, map nodes do not move), so a reference met again, a loop's on every pass, takes it
// from lastLocal without a call.
inline const MString* Tag::localValue(std::string_view name, const char* where) {
    if (name.data() == lastLocal.name.data() && name.size() == lastLocal.name.size())
        return lastLocal.value;
    return lookUpLocal(name, where);
}

// Processes the pieces of a region into out: plain text copied, references replaced,
// elements dispatched, and a fault that reading found raised where it stands. The items are
// taken by their place, as reading other regions into the same index may move them. text,
// when given, is the text the region was read from, whose cursor is left at its end, or just
// after what was read of a faulty piece.
void Tag::parseRegion(RegionOf content, ZString* text) {
    const DocumentIndex& from = *content.index;
    const std::uint32_t first = content.region.first;
    for (std::uint32_t steps = 1;; ++steps) {
        const ContentItem item = from.items[first + steps - 1];
        out.write(from.at(item.textBegin), item.textEnd - item.textBegin);
        currentRun().checkText(out.getLength(), head.getData());
        const char* where = from.at(item.textEnd);
        switch (item.stop) {
        case ContentItem::Stop::end:
            if (text)
                text->incrementCursor(vantor::toInt(text->getLength()));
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
            dispatch(from, item.value);
            break;
        case ContentItem::Stop::fault: {
            const PreparedFault& fault = from.faults[item.value];
            if (text)
                text->setCursor(const_cast<char*>(fault.after));
            raiseAt(fault.text.c_str(), fault.where);
        }
        }
        currentRun().checkText(out.getLength(), head.getData());
        if (steps % stepsBetweenClockReadings == 0)
            currentRun().checkTime(head.getData());
    }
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

// Runs an element of an index with its tag class. A fault passing through is noted as the
// run's, innermost element first, for faults that carry no place of their own.
void Tag::dispatch(const DocumentIndex& from, std::uint32_t element) {
    const PreparedElement& read = from.elements[element];
    const char* where = read.head;
    try {
        tagClasses[read.tagClass].run(ElementSource(from, element), out, global);
    } catch (...) {
        currentRun().noteFault(where);
        throw;
    }
}

} // namespace kiv
