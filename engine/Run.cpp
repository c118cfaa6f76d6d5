/*
 * Keeps the state that one run shares: its limits and deadline, its documents with their indexes
 * and tag lines, and its macros. Indexes, tag lines and macro contents are made when first asked
 * for and then reused. Indexes and tag lines are found by the address of their text, so a text
 * must stay in place while the run uses it. The limit checks compare a caller's sizes with
 * maxOutput and with what held leaves of maxMemory, and raise a fault at the given place.
 */
#include "Run"

#include "../Vantor/Exception"
#include "Descriptor"
#include "Fault"
#include "Global"
#include "Limits"
#include "ProgramCache"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kiv {

namespace {

// The bytes of the store's names and values.
size_t storeBytes(const Global& global) {
    size_t bytes = 0;
    for (const auto& [name, value] : global.variables)
        bytes += name.getLength() + value.getLength();
    return bytes;
}

} // namespace

// boundsText and plainTextChecked are computed from other members, so the class must declare
// maxOutput, maxMemory and tagLinesTracked ahead of them.
Run::Run(const Global& global, vantor::ZString document, std::string name)
    : document(document), runDocuments(std::move(name), document, global.includeRoot),
      maxOutput(global.maxOutput), maxPasses(global.maxPasses), maxMemory(global.maxMemory),
      maxNesting(global.maxNesting > 0 ? global.maxNesting : defaultMaxNesting),
      boundsText(maxOutput != 0 || maxMemory != 0), escapeMode(global.escape),
      tagLineFilter(global.filterTagLines), tagLinesTracked(global.filterTagLines),
      plainTextChecked(boundsText || tagLinesTracked) {
    this->document.reset();
    checkDocumentLength(this->document.getLength(), nullptr);
    if (global.maxTime != 0) {
        // Capped so that the nanoseconds added take at most half the range of int64, which leaves
        // the other half for the clock's reading. A limit of 250 adds 250000000.
        const auto milliseconds =
            std::min<size_t>(global.maxTime, static_cast<size_t>(INT64_MAX / 2000000));
        deadlineNs = monotonicNanoseconds() + static_cast<std::int64_t>(milliseconds) * 1000000;
    }
    if (maxMemory != 0)
        held = storeBytes(global);
}

std::optional<Position> Run::positionOf(const char* where) const {
    return positionIn(document, where);
}

// Defined here, where ProgramCache is a complete type, as destroying the owned cache requires.
Run::~Run() = default;

ProgramCache& Run::programCache() {
    if (!programs)
        programs = std::make_unique<ProgramCache>();
    return *programs;
}

// A text that lies within one of the run's documents gets the index of that whole document, so all
// its pieces share one; any other text is indexed by itself.
DocumentIndex& Run::indexOf(const vantor::ZString& text) {
    const RunDocument* holder = runDocuments.documentOf(text.getCursor());
    vantor::ZString whole = holder ? holder->text : text;
    whole.reset();
    std::unique_ptr<DocumentIndex>& index = indexes[{whole.getData(), whole.getLength()}];
    if (!index)
        index = std::make_unique<DocumentIndex>(whole, DocumentIndex::Reading::asAsked);
    return *index;
}

DocumentIndex& Run::indexToReadInto(const DocumentIndex& index) {
    const auto own = indexes.find({index.text.getData(), index.text.getLength()});
    // The same text may have an index outside the run, which is const here. Only the run's own
    // object may be read into, so the objects are compared as well as their texts.
    if (own != indexes.end() && own->second.get() == &index)
        return *own->second;
    return indexOf(index.text);
}

// The tag lines of a prepared document are found when it is read; those of a document that the
// run reads as it asks are found when first asked for.
TagLineState& Run::tagLinesOf(const DocumentIndex& index) {
    // Saves the map lookup when the same document is asked for repeatedly.
    if (lastTagLines && lastTagLines->text == index.text.getData())
        return *lastTagLines;
    const auto found = tagLineStates.find(index.text.getData());
    if (found != tagLineStates.end())
        return *(lastTagLines = &found->second);
    const TagLines* lines = index.tagLines ? &*index.tagLines : nullptr;
    if (!lines) {
        DocumentIndex& own = indexToReadInto(index);
        own.findTagLines();
        lines = &*own.tagLines;
    }
    // The notes run parallel to the lines, one for each.
    TagLineState state{lines, index.text.getData(),
                       std::vector<TagLineState::Note>(lines->lines.size())};
    return *(lastTagLines = &tagLineStates.emplace(state.text, std::move(state)).first->second);
}

// A define met again (on every pass of a loop) keeps the region that a render read.
void Run::define(std::string_view name, const DocumentIndex& index, std::uint32_t element) {
    const auto [found, added] =
        macros.try_emplace(std::string(name), Macro{&index, element, nullptr, {}});
    // A different element under a known name replaces the macro, and its content is then read
    // afresh.
    if (!added && (found->second.index != &index || found->second.element != element))
        found->second = Macro{&index, element, nullptr, {}};
}

// Reads a container's content on the first call and keeps it. macro.read names the index that
// holds the content, while macro.index stays as defined, because define compares it to recognise
// the same macro.
const Macro* Run::macroNamed(std::string_view name) {
    const auto found = macros.find(name);
    if (found == macros.end())
        return nullptr;
    Macro& macro = found->second;
    const PreparedElement element = macro.index->elements[macro.element]; // reading may move it
    if (!macro.content.isRead() && element.headEnd == HeadEnd::container) {
        if (element.content.isRead()) {
            macro.read = macro.index;
            macro.content = element.content;
        } else {
            DocumentIndex& reading = indexToReadInto(*macro.index);
            macro.read = &reading;
            macro.content =
                reading.readRegion(element.head + element.headLength, element.endTag, this, false);
        }
    }
    return &macro;
}

// The size that a text now before bytes long may reach, or 0 for no limit. With maxOutput 100,
// maxMemory 50, held 20 and before 30, memory allows 30 + 30 = 60, which is the smaller. Taking
// the minimum with held keeps the subtraction from wrapping once held exceeds maxMemory.
size_t Run::roomToGrow(size_t before) const {
    size_t room = maxOutput;
    if (maxMemory != 0) {
        const size_t reach = before + (maxMemory - std::min(held, maxMemory));
        room = room == 0 ? reach : std::min(room, reach);
        room = std::max<size_t>(room, 1); // a read limit of 0 would mean none
    }
    return room;
}

// maxOutput bounds the whole text, but memory is charged only for the growth. after must not be
// less than before, or the unsigned difference wraps to a huge growth.
void Run::checkGrowth(size_t before, size_t after, const char* where) const {
    if (maxOutput != 0 && after > maxOutput)
        outputLimitExceeded(where);
    if (maxMemory != 0 && after - before > maxMemory - std::min(held, maxMemory))
        memoryLimitExceeded(where);
}

// Here SIZE_MAX stands for no limit and 0 for no room left, unlike in roomToGrow.
size_t Run::textRoom() const {
    size_t room = maxOutput != 0 ? maxOutput : SIZE_MAX;
    if (maxMemory != 0)
        room = std::min(room, maxMemory - std::min(held, maxMemory));
    return room;
}

// The whole size counts as new memory, where checkGrowth counts a difference. When both limits are
// passed, the output fault is the one raised.
void Run::checkTextBounds(size_t size, const char* where) const {
    if (maxOutput != 0 && size > maxOutput)
        outputLimitExceeded(where);
    if (maxMemory != 0 && size > maxMemory - std::min(held, maxMemory))
        memoryLimitExceeded(where);
}

// The constructor sets the deadline only for a maxTime other than 0; the deadline itself already
// counts as past.
bool Run::pastDeadline() const {
    return monotonicNanoseconds() >= deadlineNs;
}

void Run::outputLimitExceeded(const char* where) {
    raiseAt("Output limit exceeded.", where);
}

void Run::memoryLimitExceeded(const char* where) {
    raiseAt("Memory limit exceeded.", where);
}

void Run::passLimitExceeded(const char* where) {
    raiseAt("Pass limit exceeded.", where);
}

void Run::timeLimitExceeded(const char* where) {
    raiseAt("Time limit exceeded.", where);
}

} // namespace kiv
