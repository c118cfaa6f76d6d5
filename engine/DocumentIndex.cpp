#include "DocumentIndex"

#include "ExpressionParser"
#include "Grammar"
#include "Limits"

#include <cassert>
#include <climits>
#include <cstring>

using vantor::ZString;

namespace kiv {

namespace {

// Compiles the expression of an in-place reference into program; false, with the message of its
// fault in fault, when the expression does not compile or, failing that, when the reference has
// a fault of its modifier or its end.
bool compileInPlace(const Reference& reference, ExpressionProgram& program, std::string& fault) {
    if (!compileValidExpression(reference.name, program, &fault))
        return false;
    if (reference.fault == Reference::Fault::none)
        return true;
    fault = referenceFaultText(reference, false);
    return false;
}

} // namespace

// Reads regions into an index; reading whole, the regions of each element's container are
// read after the region that holds the element, so that nesting costs no stack.
class DocumentIndex::Reader {
public:
    // pending, when given, is told the elements whose content regions are still to be read.
    Reader(DocumentIndex& index, const Run* run, std::vector<std::uint32_t>* pending = nullptr)
        : index(index), run(run), pending(pending) {}

    void readAll() {
        index.root = readRegion(index.text.getData(), index.text.getData() + length(), false);
        for (size_t next = 0; next < pending->size(); ++next)
            readContent((*pending)[next]);
    }
    Region readRegion(const char* p, const char* end, bool inLoop, PlainTextEnds ends = {});
    bool readPiece(const char*& p, const char* end, ContentItem& item, vantor::MString* copyTo,
                   bool inLoop, PlainTextEnds& ends);
    std::uint32_t readElement(const char* head, const char* end, const SplitNames& splits,
                              int tagClass, int slack, bool inLoop);

private:
    DocumentIndex& index;
    const Run* run; // whose clock the scans read, or null
    std::vector<std::uint32_t>* pending;

    size_t length() const { return index.text.getLength(); }
    std::uint32_t offsetOf(const char* p) const {
        return static_cast<std::uint32_t>(p - index.text.getData());
    }

    bool readReferenceStop(const char* stop, const char* end, ContentItem& item, const char*& next);
    bool readInPlaceStop(const char* stop, const char* end, ContentItem& item, const char*& next);
    bool readElementStop(const char* stop, const char* end, ContentItem& item, const char*& next,
                         bool inLoop);
    std::uint32_t readAttributes(ZString& in, HeadEnd& headEnd);
    void readAttribute(const ZString& attribute, const ZString& raw);
    void readInPlaceValues(std::string_view value, bool readsLocals);
    PreparedInPlace readInPlaceValue(const Reference& reference, const char* where);
    void readContainer(PreparedElement& element, ZString& in, const ZString& name,
                       const SplitNames& splits, int slack);
    void readSplits(PreparedElement& element, const std::vector<SplitTag>& splits);
    void readContent(std::uint32_t elementIndex);
    std::uint32_t compileExpr(std::uint32_t firstAttribute, std::uint32_t attributeCount);
    void addFault(ContentItem& item, std::string text, const char* where, const char* after) {
        item.stop = ContentItem::Stop::fault;
        item.value = static_cast<std::uint32_t>(index.faults.size());
        index.faults.push_back({std::move(text), where, after});
    }
};

// The pieces of the content from p to end. After a piece that raises when it is processed
// (a reference's fault, an element that cannot be read), nothing more is read: processing
// never goes past it.
Region DocumentIndex::Reader::readRegion(const char* p, const char* end, bool inLoop,
                                         PlainTextEnds ends) {
    Region region{static_cast<std::uint32_t>(index.items.size()), 0};
    for (bool goesOn = true; goesOn;) {
        ContentItem item{};
        goesOn = readPiece(p, end, item, nullptr, inLoop, ends);
        index.items.push_back(item);
    }
    region.count = static_cast<std::uint32_t>(index.items.size() - region.first);
    return region;
}

namespace {

// Appends the plain text from p to stop, of a content that ends at end, to out; room for the
// rest of the content is made with the first long text, as copyPlainText makes it.
inline void copyNotedText(const char* p, const char* stop, const char* end, vantor::MString& out) {
    const auto length = static_cast<size_t>(stop - p);
    if (length < static_cast<size_t>(shortText))
        return void(out.write(p, length));
    out.writeInPlace(static_cast<size_t>(end - p), [p, length](char* to) {
        std::memcpy(to, p, length);
        return length;
    });
}

} // namespace

// content := { plain-text | local-reference | global-reference | element }
// Reads the piece at p: its plain text and what ended it; p is left where the next piece
// begins. Returns whether processing may go on after it.
[[gnu::always_inline]] inline bool
DocumentIndex::Reader::readPiece(const char*& p, const char* end, ContentItem& item,
                                 vantor::MString* copyTo, bool inLoop, PlainTextEnds& ends) {
    const char* stop = ends.find(p, end);
    if (stop && copyTo)
        copyNotedText(p, stop, end, *copyTo);
    else if (!stop)
        stop = copyTo ? copyPlainText(p, end, *copyTo) : plainTextEnd(p, end);
    item = {offsetOf(p), offsetOf(stop), ContentItem::Stop::end, false, Modifier::raw, false, 0};
    if (stop == end)
        return false;
    if (*stop == '#' || *stop == '$')
        return readReferenceStop(stop, end, item, p);
    return readElementStop(stop, end, item, p, inLoop);
}

// Reads the reference at stop into item; whether processing may go on after it, at next.
[[gnu::always_inline]] inline bool DocumentIndex::Reader::readReferenceStop(const char* stop,
                                                                            const char* end,
                                                                            ContentItem& item,
                                                                            const char*& next) {
    const bool local = *stop == '#';
    const Reference reference = readReference(stop, end);
    if (reference.fault != Reference::Fault::none) {
        // "$[=" is no name: the in-place reference is looked for only where a name fails.
        if (startsInPlaceReference(stop, end))
            return readInPlaceStop(stop, end, item, next);
        addFault(item, referenceFaultText(reference, local), stop, reference.end);
        return false;
    }
    item.stop = local ? ContentItem::Stop::local : ContentItem::Stop::global;
    item.value = static_cast<std::uint32_t>(reference.name.size());
    item.modified = reference.modified;
    item.modifier = reference.modifier;
    item.path = reference.path;
    next = reference.end;
    return true;
}

// Reads the in-place reference at stop into item, its expression compiled into the index's
// programs; whether processing may go on after it, at next.
bool DocumentIndex::Reader::readInPlaceStop(const char* stop, const char* end, ContentItem& item,
                                            const char*& next) {
    const Reference reference = readInPlaceReference(stop, end);
    ExpressionProgram program;
    std::string fault;
    if (!compileInPlace(reference, program, fault)) {
        addFault(item, std::move(fault), stop, reference.end);
        return false;
    }
    item.stop = ContentItem::Stop::inPlace;
    item.value = static_cast<std::uint32_t>(index.programs.size());
    item.modified = reference.modified;
    item.modifier = reference.modifier;
    index.programs.push_back(std::move(program));
    next = reference.end;
    return true;
}

// Reads the element at stop into the index, and into item; whether processing may go on
// after it, at next.
bool DocumentIndex::Reader::readElementStop(const char* stop, const char* end, ContentItem& item,
                                            const char*& next, bool inLoop) {
    const int tagClass = tagClassAt(stop, end);
    item.stop = ContentItem::Stop::element;
    item.value = readElement(stop, end, splitsOfTagClass(tagClass), tagClass, INT_MAX, inLoop);
    const PreparedElement& element = index.elements[item.value];
    next = element.after;
    return !element.nameMalformed && element.headEnd != HeadEnd::malformed &&
           element.fault == ScanFault::none;
}

// element := "<" head-name attributes [ container end-tag ]
// Reads the element at head, whose container can run up to end and is split at splits, of the
// tag class tagClass (-1 for an element read for a tag class used directly), within the
// passes of a loop or not (inLoop); a scan that finds nested elements of its own name more
// than slack levels deep stops there with ScanFault::tooDeep. Returns its index.
std::uint32_t DocumentIndex::Reader::readElement(const char* head, const char* end,
                                                 const SplitNames& splits, int tagClass, int slack,
                                                 bool inLoop) {
    // Made in place: nothing that reading it does adds an element.
    const auto elementIndex = static_cast<std::uint32_t>(index.elements.size());
    PreparedElement& element = index.elements.emplace_back();
    element.head = head;
    element.limit = end;
    element.tagClass = tagClass;
    element.inLoop = inLoop;
    ZString in(head, static_cast<size_t>(end - head));
    in.nextChar();
    ZString name;
    const bool nameEnds = readHeadName(in, name);
    element.nameLength = static_cast<std::uint32_t>(name.getLength());
    element.nameMalformed = !nameEnds;
    element.firstAttribute = static_cast<std::uint32_t>(index.attributes.size());
    element.headEnd = HeadEnd::malformed;
    if (nameEnds)
        element.attributeCount = readAttributes(in, element.headEnd);
    element.program = compileExpr(element.firstAttribute, element.attributeCount);
    element.headLength = static_cast<std::uint32_t>(in.getCursor() - head);
    if (element.headEnd == HeadEnd::container)
        readContainer(element, in, name, splits, slack);
    element.after = in.getCursor();
    if (pending && element.headEnd == HeadEnd::container && element.fault == ScanFault::none &&
        tagClass >= 0 && elementNames[tagClass].processesContent)
        pending->push_back(elementIndex);
    return elementIndex;
}

// Reads the attributes of a head from the cursor of in on, after its name, into the index;
// returns how many it read, and how the head ended in headEnd.
std::uint32_t DocumentIndex::Reader::readAttributes(ZString& in, HeadEnd& headEnd) {
    const size_t first = index.attributes.size();
    headEnd = readHead(in, [this](const ZString& attribute, const ZString& raw) {
        readAttribute(attribute, raw);
    });
    return static_cast<std::uint32_t>(index.attributes.size() - first);
}

// Reads an attribute of a head: its name, its raw value and what a render resolves in it, with
// the expressions of its in-place references compiled. Inline, in the reading of every head.
[[gnu::always_inline]] inline void DocumentIndex::Reader::readAttribute(const ZString& attribute,
                                                                        const ZString& raw) {
    const std::string_view name(attribute.getCursor(), attribute.getLength());
    const std::string_view value(raw.getCursor(), raw.getLength());
    const bool readsLocals = !isExpressionAttribute(name);
    const bool hasReference = holdsValueReference(value, readsLocals);
    index.attributes.push_back({name, value, hasReference, readsLocals,
                                static_cast<std::uint32_t>(index.inPlaceValues.size())});
    if (hasReference)
        readInPlaceValues(value, readsLocals);
}

// Reads the in-place references of an attribute value, in their order.
void DocumentIndex::Reader::readInPlaceValues(std::string_view value, bool readsLocals) {
    const char* const end = value.data() + value.size();
    for (const char* p = value.data();;) {
        const ValueReference reference = findValueReference(p, end, readsLocals);
        if (reference.start == end)
            return;
        if (reference.kind == ValueReference::Kind::inPlace)
            index.inPlaceValues.push_back(readInPlaceValue(reference.inPlace, reference.start));
        p = reference.after;
    }
}

// An in-place reference of an attribute value, at where: its program, or its fault, raised when
// the value is resolved.
PreparedInPlace DocumentIndex::Reader::readInPlaceValue(const Reference& reference,
                                                        const char* where) {
    PreparedInPlace read;
    ExpressionProgram program;
    std::string fault;
    if (compileInPlace(reference, program, fault)) {
        read.program = static_cast<std::uint32_t>(index.programs.size());
        index.programs.push_back(std::move(program));
    } else {
        read.fault = static_cast<std::uint32_t>(index.faults.size());
        index.faults.push_back({std::move(fault), where, reference.end});
    }
    return read;
}

// The extent of the container that starts at the cursor of in, as the element's own scan
// finds it with nested elements of its name allowed slack levels deep; the cursor is left
// where that scan leaves it. A scan of an enclosing element of the same name may have found
// it already, when all that it met lies within the bound and it has no split tag; the scans
// of elements split as their names are note what they find for the later ones.
void DocumentIndex::Reader::readContainer(PreparedElement& element, ZString& in,
                                          const ZString& name, const SplitNames& splits,
                                          int slack) {
    const size_t endTagLength = name.getLength() + 3;
    const bool asNamed = splitsAsNamed(std::string_view(name.getData(), name.getLength()), splits);
    const NestedExtent* known =
        asNamed ? index.knownEnd(element.head, element.limit, endTagLength) : nullptr;
    if (known && known->end.deepest <= slack) {
        element.endTag = known->end.endTag;
        element.deepest = known->end.deepest;
        element.stops = known->stops;
        in.incrementCursor(vantor::toInt(element.endTag + endTagLength - in.getCursor()));
        return;
    }
    ScanBounds bounds{slack, run};
    NestedEnds nestedEnds;
    ContentStops noted;
    const bool notes = element.tagClass < 0 || elementNames[element.tagClass].processesContent;
    const ContainerExtent extent = findContainerEnd(
        in, name, splits, bounds, asNamed ? &nestedEnds : nullptr, notes ? &noted : nullptr);
    element.fault = extent.fault;
    element.faultAt = extent.faultAt;
    element.endTag = extent.endTag;
    element.deepest = bounds.deepest;
    if (extent.fault == ScanFault::none) {
        readSplits(element, extent.splits);
        if (notes) {
            element.stops = static_cast<std::uint32_t>(index.contentStops.size());
            index.contentStops.push_back(std::move(noted));
        }
    }
    index.noteKnownEnds(nestedEnds.found, element.stops);
}

// Keeps the split tags of an element's container with the parts between them, and reads the
// heads of the conditional ones.
void DocumentIndex::Reader::readSplits(PreparedElement& element,
                                       const std::vector<SplitTag>& splits) {
    element.firstSplit = static_cast<std::uint32_t>(index.splits.size());
    element.splitCount = static_cast<std::uint32_t>(splits.size());
    for (size_t at = 0; at < splits.size(); ++at) {
        const SplitTag& split = splits[at];
        PreparedSplit& kept = index.splits.emplace_back();
        kept.tag = split.at;
        kept.after = split.after;
        kept.end = at + 1 < splits.size() ? splits[at + 1].at : element.endTag;
        kept.conditional = split.conditional;
        kept.firstAttribute = static_cast<std::uint32_t>(index.attributes.size());
        kept.attributeCount = 0;
        if (split.conditional) {
            ZString head(split.at, static_cast<size_t>(split.after - split.at));
            head.nextChar();
            takeName(head);
            HeadEnd headEnd;
            kept.attributeCount = readAttributes(head, headEnd);
            kept.program = compileExpr(kept.firstAttribute, kept.attributeCount);
        }
    }
}

// The program of the expr among the attributes from firstAttribute on (the last one given,
// which a store keeps), when its value holds no reference and compiles: every evaluation of
// it then runs the program.
std::uint32_t DocumentIndex::Reader::compileExpr(std::uint32_t firstAttribute,
                                                 std::uint32_t attributeCount) {
    using namespace std::string_view_literals;
    for (std::uint32_t at = firstAttribute + attributeCount; at-- != firstAttribute;) {
        const PreparedAttribute& attribute = index.attributes[at];
        if (attribute.name != "expr"sv)
            continue;
        ExpressionProgram program;
        if (attribute.hasReference || !compileValidExpression(attribute.raw, program))
            return PreparedElement::noProgram;
        index.programs.push_back(std::move(program));
        return static_cast<std::uint32_t>(index.programs.size() - 1);
    }
    return PreparedElement::noProgram;
}

// Reads the regions of an element's container, each within the passes of a loop or not as
// partInLoop tells.
void DocumentIndex::Reader::readContent(std::uint32_t elementIndex) {
    const PreparedElement element = index.elements[elementIndex];
    const char* start = element.head + element.headLength;
    const char* firstPartEnd =
        element.splitCount != 0 ? index.splits[element.firstSplit].tag : element.endTag;
    const ContentStops* noted = index.contentStopsOf(elementIndex);
    index.elements[elementIndex].content =
        readRegion(start, firstPartEnd, partInLoop(element.tagClass, true, element.inLoop),
                   PlainTextEnds(noted));
    for (std::uint32_t split = element.firstSplit; split != element.firstSplit + element.splitCount;
         ++split) {
        const PreparedSplit part = index.splits[split];
        index.splits[split].content =
            readRegion(part.after, part.end, partInLoop(element.tagClass, false, element.inLoop),
                       PlainTextEnds(noted));
    }
}

namespace {

// The last line feed from from to to, or null.
const char* lastLineFeed(const char* from, const char* to) {
    const void* found = memrchr(from, '\n', static_cast<size_t>(to - from));
    return static_cast<const char*>(found);
}

// Finds the tag lines of a text from the pieces of its content, given in text order: the
// blanks and line ends of plain text, the tags, and everything else (references, the bytes of
// faults), each with the bytes it covers.
class TagLineFinder {
public:
    explicit TagLineFinder(const char* text) : text(text), lineStart(text) {}

    // Plain text from from to to: lines end at its line feeds, its blanks are left out of a tag
    // line, and any other byte makes its line none.
    void plainText(const char* from, const char* to) {
        while (from < to) {
            const char* p = from;
            while (p < to && isLineBlank(*p))
                ++p;
            if (p == to) {
                leaveOut(from, to);
                return;
            }
            if (const size_t lineEnd = lineEndAt(p, to)) {
                leaveOut(from, p + lineEnd);
                endLine(p + lineEnd);
                from = p + lineEnd;
                continue;
            }
            clean = false;
            const char* feed = lastLineFeed(p, to);
            if (!feed)
                return;
            endLine(feed + 1);
            from = feed + 1;
        }
    }
    void tag() { tags = true; }
    // Bytes that are neither plain text nor a tag: its line is none, nor is the line that the
    // last of its line feeds starts, when more of them follow it.
    void other(const char* from, const char* to) {
        clean = false;
        if (const char* feed = lastLineFeed(from, to)) {
            endLine(feed + 1);
            clean = feed + 1 == to;
        }
    }
    TagLines finish(const char* end) {
        endLine(end);
        return std::move(found);
    }

private:
    std::uint32_t offsetOf(const char* p) const { return static_cast<std::uint32_t>(p - text); }
    void leaveOut(const char* from, const char* to) {
        if (clean && from != to)
            blanks.push_back({offsetOf(from), offsetOf(to), 0});
    }
    // Ends the line at end, the start of the next.
    void endLine(const char* end) {
        if (clean && tags) {
            const auto line = static_cast<std::uint32_t>(found.lines.size());
            found.lines.push_back({offsetOf(lineStart), offsetOf(end)});
            for (TagLineBytes bytes : blanks) {
                bytes.line = line;
                found.bytes.push_back(bytes);
            }
        }
        blanks.clear();
        lineStart = end;
        clean = true;
        tags = false;
    }

    const char* const text;
    const char* lineStart;
    bool clean = true; // nothing but blanks and tags so far
    bool tags = false;
    std::vector<TagLineBytes> blanks; // of the line so far
    TagLines found;
};

} // namespace

// tag-line := { blank | tag } line-end (see Grammar)
// Walks the content of the text in its order, from the regions of an index read whole: each
// region's pieces, and at an element its head, the regions of its container with its split tags
// between them, and its end tag. A list of steps still to take stands in for the nesting, so
// that it costs no stack.
void DocumentIndex::findTagLines() {
    if (tagLines)
        return;
    if (text.getLength() > maxDocumentLength) { // never rendered: "Document is too large."
        tagLines.emplace();
        return;
    }
    if (!readWhole) {
        DocumentIndex whole(text, Reading::whole);
        tagLines = std::move(whole.tagLines);
        return;
    }
    struct Step {
        enum class Kind : unsigned char { items, tag, plainText, other } kind;
        std::uint32_t first = 0; // items: the run of items from first to end
        std::uint32_t end = 0;
        const char* from = nullptr; // the others: the bytes they cover
        const char* to = nullptr;
    };
    TagLineFinder finder(text.getData());
    std::vector<Step> steps{{Step::Kind::items, root.first, root.first + root.count}};
    // The steps of an element, pushed last first.
    const auto element = [&](const PreparedElement& read) {
        const auto bytes = [](Step::Kind kind, const char* from, const char* to) {
            return Step{kind, 0, 0, from, to};
        };
        const auto region = [](Region part) {
            return Step{Step::Kind::items, part.first, part.first + part.count};
        };
        const char* headEnd = read.head + read.headLength;
        if (read.nameMalformed || read.headEnd == HeadEnd::malformed ||
            read.fault != ScanFault::none)
            return steps.push_back(bytes(Step::Kind::other, read.head, read.after));
        if (read.headEnd == HeadEnd::container && countsWholeAsTag(read.tagClass) &&
            !std::memchr(read.head, '\n', static_cast<size_t>(read.after - read.head)))
            return steps.push_back(bytes(Step::Kind::tag, read.head, read.after));
        if (read.headEnd == HeadEnd::container) {
            steps.push_back(bytes(Step::Kind::tag, read.endTag, read.after));
            if (!read.content.isRead()) {
                steps.push_back(bytes(Step::Kind::plainText, headEnd, read.endTag));
            } else {
                for (std::uint32_t at = read.firstSplit + read.splitCount;
                     at-- != read.firstSplit;) {
                    steps.push_back(region(splits[at].content));
                    steps.push_back(bytes(Step::Kind::tag, splits[at].tag, splits[at].after));
                }
                steps.push_back(region(read.content));
            }
        }
        steps.push_back(bytes(Step::Kind::tag, read.head, headEnd));
    };
    while (!steps.empty()) {
        const Step step = steps.back();
        steps.pop_back();
        switch (step.kind) {
        case Step::Kind::tag:
            finder.tag();
            continue;
        case Step::Kind::plainText:
            finder.plainText(step.from, step.to);
            continue;
        case Step::Kind::other:
            finder.other(step.from, step.to);
            continue;
        case Step::Kind::items:
            break;
        }
        for (std::uint32_t at = step.first; at != step.end; ++at) {
            const ContentItem& item = items[at];
            const char* stop = this->at(item.textEnd);
            finder.plainText(this->at(item.textBegin), stop);
            if (item.stop == ContentItem::Stop::element) {
                steps.push_back({Step::Kind::items, at + 1, step.end});
                element(elements[item.value]);
                break;
            }
            if (item.stop == ContentItem::Stop::fault)
                finder.other(stop, faults[item.value].after);
            else if (item.stop != ContentItem::Stop::end)
                finder.other(stop, this->at(items[at + 1].textBegin)); // a reference
        }
    }
    tagLines = finder.finish(text.getData() + text.getLength());
}

DocumentIndex::DocumentIndex(ZString text, Reading reading)
    : text(text.unparsed()), readWhole(reading == Reading::whole) {
    if (readWhole && this->text.getLength() <= maxDocumentLength) {
        std::vector<std::uint32_t> pending;
        Reader(*this, nullptr, &pending).readAll();
        findTagLines();
    }
}

Region DocumentIndex::readRegion(const char* begin, const char* end, const Run* run, bool inLoop,
                                 PlainTextEnds ends) {
    return Reader(*this, run).readRegion(begin, end, inLoop, ends);
}

bool DocumentIndex::readPiece(const char*& p, const char* end, ContentItem& item, const Run* run,
                              vantor::MString* copyTo, bool inLoop, PlainTextEnds& ends) {
    return Reader(*this, run).readPiece(p, end, item, copyTo, inLoop, ends);
}

std::uint32_t DocumentIndex::readElement(const char* head, const char* end,
                                         const SplitNames& splits, const Run* run) {
    return Reader(*this, run).readElement(head, end, splits, tagClassAt(head, end), INT_MAX, false);
}

std::uint32_t DocumentIndex::readBounded(const PreparedElement& element, const SplitNames& splits,
                                         int slack, const Run* run) {
    const std::pair<const char*, int> key{element.head, slack};
    if (const auto read = boundedReads.find(key); read != boundedReads.end())
        return read->second;
    const std::uint32_t read = Reader(*this, run)
                                   .readElement(element.head, element.limit, splits,
                                                element.tagClass, slack, element.inLoop);
    boundedReads.emplace(key, read);
    return read;
}

namespace {

// The run of places from first to end that an element's reading added to a part of an index.
struct Added {
    size_t first = SIZE_MAX;
    size_t end = 0;
    void note(size_t at) {
        first = std::min(first, at);
        end = std::max(end, at + 1);
    }
    // Whether it is all that the part holds from the run's first place on (nothing else was
    // added after it), or nothing.
    bool endsAt(size_t size) const { return first == SIZE_MAX || end == size; }
};

} // namespace

bool DocumentIndex::releaseLastElement() {
    const PreparedElement& element = elements.back();
    assert(element.headEnd != HeadEnd::container && element.stops == PreparedElement::noStops);
    Added addedPrograms;
    Added addedFaults;
    if (element.program != PreparedElement::noProgram)
        addedPrograms.note(element.program);
    const std::uint32_t firstInPlace = element.attributeCount != 0
                                           ? attributes[element.firstAttribute].firstInPlace
                                           : static_cast<std::uint32_t>(inPlaceValues.size());
    for (size_t at = firstInPlace; at < inPlaceValues.size(); ++at) {
        const PreparedInPlace& value = inPlaceValues[at];
        if (value.program != PreparedInPlace::none)
            addedPrograms.note(value.program);
        if (value.fault != PreparedInPlace::none)
            addedFaults.note(value.fault);
    }
    // Running it may have read more into the index (the content of a macro, say).
    if (element.firstAttribute + element.attributeCount != attributes.size() ||
        !addedPrograms.endsAt(programs.size()) || !addedFaults.endsAt(faults.size()))
        return false;
    inPlaceValues.resize(firstInPlace);
    programs.resize(std::min(addedPrograms.first, programs.size()));
    faults.resize(std::min(addedFaults.first, faults.size()));
    attributes.resize(element.firstAttribute);
    elements.pop_back();
    return true;
}

const DocumentIndex::NestedExtent* DocumentIndex::knownEnd(const char* head, const char* end,
                                                           size_t endTagLength) const {
    const auto known = knownEnds.find(head);
    if (known == knownEnds.end() ||
        end - known->second.end.endTag < static_cast<ptrdiff_t>(endTagLength))
        return nullptr;
    return &known->second;
}

void DocumentIndex::noteKnownEnds(const std::vector<std::pair<const char*, KnownEnd>>& found,
                                  std::uint32_t stops) {
    for (const auto& [head, end] : found)
        knownEnds.emplace(head, NestedExtent{end, stops});
}

} // namespace kiv
