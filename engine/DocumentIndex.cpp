#include "DocumentIndex"

#include "ExpressionParser"
#include "Grammar"
#include "Limits"

#include <climits>
#include <cstring>

using vantor::ZString;

namespace kiv {

// Reads regions into an index; reading whole, the regions of each element's container are
// read after the region that holds the element, so that nesting costs no stack.
class DocumentIndex::Reader {
public:
    // pending, when given, is told the elements whose content regions are still to be read.
    Reader(DocumentIndex& index, const Run* run, std::vector<std::uint32_t>* pending = nullptr)
        : index(index), run(run), pending(pending) {}

    void readAll() {
        index.root = readRegion(index.text.getData(), index.text.getData() + length());
        for (size_t next = 0; next < pending->size(); ++next)
            readContent((*pending)[next]);
    }
    Region readRegion(const char* p, const char* end);
    bool readPiece(const char*& p, const char* end, ContentItem& item,
                   vantor::MString* copyTo = nullptr);
    std::uint32_t readElement(const char* head, const char* end, const ZString& splitName,
                              int tagClass, int slack);

private:
    DocumentIndex& index;
    const Run* run; // whose clock the scans read, or null
    std::vector<std::uint32_t>* pending;

    size_t length() const { return index.text.getLength(); }
    std::uint32_t offsetOf(const char* p) const {
        return static_cast<std::uint32_t>(p - index.text.getData());
    }

    bool readReferenceStop(const char* stop, const char* end, ContentItem& item, const char*& next);
    bool readElementStop(const char* stop, const char* end, ContentItem& item, const char*& next);
    void readContainer(PreparedElement& element, ZString& in, const ZString& name,
                       const ZString& splitName, int slack);
    void readContent(std::uint32_t elementIndex);
    void compileExpr(PreparedElement& element);
    void addFault(ContentItem& item, std::string text, const char* where, const char* after) {
        item.stop = ContentItem::Stop::fault;
        item.value = static_cast<std::uint32_t>(index.faults.size());
        index.faults.push_back({std::move(text), where, after});
    }
};

// The pieces of the content from p to end. After a piece that raises when it is processed
// (a reference's fault, an element that cannot be read), nothing more is read: processing
// never goes past it.
Region DocumentIndex::Reader::readRegion(const char* p, const char* end) {
    Region region{static_cast<std::uint32_t>(index.items.size()), 0};
    for (bool goesOn = true; goesOn;) {
        ContentItem item{};
        goesOn = readPiece(p, end, item);
        index.items.push_back(item);
    }
    region.count = static_cast<std::uint32_t>(index.items.size() - region.first);
    return region;
}

// content := { plain-text | local-reference | global-reference | element }
// Reads the piece at p: its plain text and what ended it; p is left where the next piece
// begins. Returns whether processing may go on after it.
[[gnu::always_inline]] inline bool DocumentIndex::Reader::readPiece(const char*& p, const char* end,
                                                                    ContentItem& item,
                                                                    vantor::MString* copyTo) {
    const char* stop = copyTo ? copyPlainText(p, end, *copyTo) : plainTextEnd(p, end);
    item = {offsetOf(p), offsetOf(stop), ContentItem::Stop::end, false, Modifier::raw, false, 0};
    if (stop == end)
        return false;
    if (*stop == '#' || *stop == '$')
        return readReferenceStop(stop, end, item, p);
    return readElementStop(stop, end, item, p);
}

// Reads the reference at stop into item; whether processing may go on after it, at next.
[[gnu::always_inline]] inline bool DocumentIndex::Reader::readReferenceStop(const char* stop,
                                                                            const char* end,
                                                                            ContentItem& item,
                                                                            const char*& next) {
    const bool local = *stop == '#';
    const Reference reference = readReference(stop, end);
    if (reference.fault != Reference::Fault::none) {
        addFault(item, referenceFaultText(reference, local), stop, reference.end);
        return false;
    }
    item.stop = local ? ContentItem::Stop::local : ContentItem::Stop::global;
    item.value = static_cast<std::uint32_t>(reference.name.size());
    item.modified = reference.modified;
    item.modifier = reference.modifier;
    item.path = isPath(reference.name);
    next = reference.end;
    return true;
}

// Reads the element at stop into the index, and into item; whether processing may go on
// after it, at next.
bool DocumentIndex::Reader::readElementStop(const char* stop, const char* end, ContentItem& item,
                                            const char*& next) {
    const int tagClass = tagClassAt(stop, end);
    item.stop = ContentItem::Stop::element;
    item.value = readElement(stop, end, splitNameOf(tagClass), tagClass, INT_MAX);
    const PreparedElement& element = index.elements[item.value];
    next = element.after;
    return !element.nameMalformed && element.headEnd != HeadEnd::malformed &&
           element.fault == ScanFault::none;
}

// element := "<" head-name attributes [ container end-tag ]
// Reads the element at head, whose container can run up to end and is split at splitName, of
// the tag class tagClass (-1 for an element read for a tag class used directly); a scan that
// finds nested elements of its own name more than slack levels deep stops there with
// ScanFault::tooDeep. Returns its index.
std::uint32_t DocumentIndex::Reader::readElement(const char* head, const char* end,
                                                 const ZString& splitName, int tagClass,
                                                 int slack) {
    // Made in place: nothing that reading it does adds an element.
    const auto elementIndex = static_cast<std::uint32_t>(index.elements.size());
    PreparedElement& element = index.elements.emplace_back();
    element.head = head;
    element.limit = end;
    element.tagClass = tagClass;
    ZString in(head, static_cast<size_t>(end - head));
    in.nextChar();
    ZString name;
    const bool nameEnds = readHeadName(in, name);
    element.nameLength = static_cast<std::uint32_t>(name.getLength());
    element.nameMalformed = !nameEnds;
    element.firstAttribute = static_cast<std::uint32_t>(index.attributes.size());
    element.headEnd = HeadEnd::malformed;
    if (nameEnds) {
        element.headEnd = readHead(in, [this](const ZString& attribute, const ZString& raw) {
            index.attributes.push_back(
                {std::string_view(attribute.getCursor(), attribute.getLength()),
                 std::string_view(raw.getCursor(), raw.getLength()),
                 holdsValueReference(std::string_view(raw.getCursor(), raw.getLength()))});
        });
    }
    element.attributeCount =
        static_cast<std::uint32_t>(index.attributes.size() - element.firstAttribute);
    compileExpr(element);
    element.headLength = static_cast<std::uint32_t>(in.getCursor() - head);
    if (element.headEnd == HeadEnd::container)
        readContainer(element, in, name, splitName, slack);
    element.after = in.getCursor();
    if (pending && element.headEnd == HeadEnd::container && element.fault == ScanFault::none &&
        tagClass >= 0 && elementNames[tagClass].processesContent)
        pending->push_back(elementIndex);
    return elementIndex;
}

// The extent of the container that starts at the cursor of in, as the element's own scan
// finds it with nested elements of its name allowed slack levels deep; the cursor is left
// where that scan leaves it. A scan of an enclosing element of the same name may have found
// it already, when all that it met lies within the bound.
void DocumentIndex::Reader::readContainer(PreparedElement& element, ZString& in,
                                          const ZString& name, const ZString& splitName,
                                          int slack) {
    const size_t endTagLength = name.getLength() + 3;
    if (splitName.getLength() == 0) {
        const KnownEnd* known = index.knownEnd(element.head, element.limit, endTagLength);
        if (known && known->deepest <= slack) {
            element.endTag = known->endTag;
            element.deepest = known->deepest;
            in.incrementCursor(vantor::toInt(element.endTag + endTagLength - in.getCursor()));
            return;
        }
    }
    ScanBounds bounds{slack, run};
    NestedEnds nestedEnds;
    const ContainerExtent extent = findContainerEnd(
        in, name, splitName, bounds, splitName.getLength() == 0 ? &nestedEnds : nullptr);
    element.fault = extent.fault;
    element.faultAt = extent.faultAt;
    element.splitTag = extent.splitTag;
    element.afterSplit = extent.afterSplit;
    element.endTag = extent.endTag;
    element.deepest = bounds.deepest;
    index.noteKnownEnds(nestedEnds.found);
}

// Compiles the element's expr (the last one given, which its store keeps), when its value
// holds no reference: every evaluation of it then runs the program.
void DocumentIndex::Reader::compileExpr(PreparedElement& element) {
    using namespace std::string_view_literals;
    for (std::uint32_t at = element.firstAttribute + element.attributeCount;
         at-- != element.firstAttribute;) {
        const PreparedAttribute& attribute = index.attributes[at];
        if (attribute.name != "expr"sv)
            continue;
        ExpressionProgram program;
        if (!attribute.hasReference && compileValidExpression(attribute.raw, program)) {
            element.program = static_cast<std::uint32_t>(index.programs.size());
            index.programs.push_back(std::move(program));
        }
        return;
    }
}

// Reads the regions of an element's container.
void DocumentIndex::Reader::readContent(std::uint32_t elementIndex) {
    const PreparedElement element = index.elements[elementIndex];
    const char* start = element.head + element.headLength;
    Region content;
    Region content2;
    if (element.splitTag) {
        content = readRegion(start, element.splitTag);
        content2 = readRegion(element.afterSplit, element.endTag);
    } else {
        content = readRegion(start, element.endTag);
    }
    PreparedElement& read = index.elements[elementIndex];
    read.content = content;
    read.content2 = content2;
}

DocumentIndex::DocumentIndex(ZString text, Reading reading) : text(text.unparsed()) {
    if (reading == Reading::whole && this->text.getLength() <= maxDocumentLength) {
        std::vector<std::uint32_t> pending;
        Reader(*this, nullptr, &pending).readAll();
    }
}

Region DocumentIndex::readRegion(const char* begin, const char* end, const Run* run) {
    return Reader(*this, run).readRegion(begin, end);
}

bool DocumentIndex::readPiece(const char*& p, const char* end, ContentItem& item, const Run* run,
                              vantor::MString* copyTo) {
    return Reader(*this, run).readPiece(p, end, item, copyTo);
}

std::uint32_t DocumentIndex::readElement(const char* head, const char* end, ZString splitName,
                                         const Run* run) {
    return Reader(*this, run).readElement(head, end, splitName, tagClassAt(head, end), INT_MAX);
}

std::uint32_t DocumentIndex::readBounded(const PreparedElement& element, ZString splitName,
                                         int slack, const Run* run) {
    const std::pair<const char*, int> key{element.head, slack};
    if (const auto read = boundedReads.find(key); read != boundedReads.end())
        return read->second;
    const std::uint32_t read =
        Reader(*this, run)
            .readElement(element.head, element.limit, splitName, element.tagClass, slack);
    boundedReads.emplace(key, read);
    return read;
}

const KnownEnd* DocumentIndex::knownEnd(const char* head, const char* end,
                                        size_t endTagLength) const {
    const auto known = knownEnds.find(head);
    if (known == knownEnds.end() ||
        end - known->second.endTag < static_cast<ptrdiff_t>(endTagLength))
        return nullptr;
    return &known->second;
}

void DocumentIndex::noteKnownEnds(const std::vector<std::pair<const char*, KnownEnd>>& found) {
    for (const auto& [head, end] : found)
        knownEnds.emplace(head, end);
}

} // namespace kiv
