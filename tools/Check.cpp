/*
 * Checks template files without running them, prints the faults to standard error and returns an
 * exit status. For each file given, the text goes through a stack of parts to read: each element
 * found adds its faults to a list and pushes the parts of its content that need reading. The list
 * is then sorted by position and reported, and only after that are the included files checked the
 * same way, by recursion. The pointers in parts and faults lead into the text of the document's
 * index, so they hold only while that index lives.
 */
#include "Check"

#include "../engine/DocumentIndex"
#include "../engine/ElementCheck"
#include "../engine/Fault"
#include "../engine/Limits"
#include "../engine/RunDocuments"
#include "FaultReport"
#include "FileBytes"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string_view>

namespace kiv::tools {

namespace {

using namespace std::string_view_literals;
namespace fs = std::filesystem;

// The values rise with severity because statuses are combined with std::max: a run with one faulty
// template (1) and one unreadable file (2) ends with 2.
constexpr int noFault = 0;
constexpr int templateFault = 1;
constexpr int unreadable = 2;

// A part of a document still to be read: content from begin to end, within the passes of a
// loop or not.
struct Pending {
    const char* begin;
    const char* end;
    bool inLoop;
};

// Whether a value is known without resolving it: it holds no reference of either kind.
bool isLiteral(const PreparedAttribute& attribute) {
    // A value such as "a#b#" fails the test on its '#' alone, wherever that stands.
    return !attribute.hasReference && attribute.raw.find("#["sv) == std::string_view::npos;
}

class Checker {
public:
    explicit Checker(const Options& options) : options(options) {}

    // Checks the file given on the command line.
    int checkGiven(const std::string& path) {
        // For "pages/a" the folder is "pages"; for a bare name or "-" it is empty, so the root
        // falls back to the current directory.
        const fs::path folder = fs::path(path).parent_path();
        root = options.includeRoot ? fs::path(*options.includeRoot)
                                   : (folder.empty() ? fs::path(".") : folder);
        std::error_code error;
        // Entered before reading, so that a document that includes itself, directly or through
        // others, is not checked again.
        checked.insert(fs::weakly_canonical(path, error));
        std::string text;
        switch (readFile(path, text, maxDocumentLength)) {
        case Reading::whole:
            break;
        case Reading::tooLarge:
            reportFault(path, "Document is too large.");
            return templateFault;
        case Reading::failed:
            // readFile has already printed the reason for a failure, but prints nothing for a text
            // that is too large, hence the report above.
            return unreadable;
        }
        return checkText(path == "-" ? "<stdin>" : path, folder, text);
    }

private:
    // Refers to the caller's options, which must outlive the Checker.
    const Options& options;
    // Set once for each given file and kept through nested includes, while the folder for relative
    // names changes with each document.
    fs::path root;
    std::set<fs::path> checked; // the included files read, by their path

    int checkText(const std::string& name, const fs::path& folder, const std::string& text);
    void readRegions(DocumentIndex& index, std::vector<ElementFault>& faults,
                     std::vector<fs::path>& includes, const fs::path& folder);
    void checkElement(DocumentIndex& index, std::uint32_t at, const Pending& part,
                      std::vector<Pending>& pending, std::vector<ElementFault>& faults,
                      std::vector<fs::path>& includes, const fs::path& folder);
    void noteInclude(const PreparedElement& element, const DocumentIndex& index,
                     std::vector<ElementFault>& faults, std::vector<fs::path>& includes,
                     const fs::path& folder);
};

// Reports the faults of text, the document name whose relative includes start at folder, in
// their order, then checks the files it includes; the exit status.
int Checker::checkText(const std::string& name, const fs::path& folder, const std::string& text) {
    DocumentIndex index(vantor::ZString(text.data(), text.size()), DocumentIndex::Reading::asAsked);
    std::vector<ElementFault> faults;
    std::vector<fs::path> includes;
    readRegions(index, faults, includes, folder);
    // Parts are read last in, first out, so faults arrive out of document order. The sort is
    // stable to keep faults at the same place in the order the checks found them.
    std::stable_sort(
        faults.begin(), faults.end(),
        [](const ElementFault& a, const ElementFault& b) { return a.where < b.where; });
    for (const ElementFault& fault : faults)
        reportFault(name, *positionIn(index.text, fault.where), fault.text);
    int status = faults.empty() ? noFault : templateFault;
    // Names inside an included file are relative to that file's own folder, so its parent path is
    // passed on.
    for (const fs::path& include : includes) {
        std::string included;
        if (readFile(include.string(), included, maxDocumentLength) != Reading::whole) {
            status = std::max(status, templateFault);
            continue;
        }
        status = std::max(status, checkText(include.string(), include.parent_path(), included));
    }
    return status;
}

// Reads the whole document, part by part, going on after each fault.
void Checker::readRegions(DocumentIndex& index, std::vector<ElementFault>& faults,
                          std::vector<fs::path>& includes, const fs::path& folder) {
    const char* begin = index.text.getData();
    std::vector<Pending> pending{{begin, begin + index.text.getLength(), false}};
    while (!pending.empty()) {
        // A copy, since pop_back destroys the original and checkElement pushes to the same vector
        // while still using this part.
        const Pending part = pending.back();
        pending.pop_back();
        const Region region = index.readRegion(part.begin, part.end, nullptr, part.inLoop);
        for (std::uint32_t item = region.first; item != region.first + region.count; ++item) {
            const ContentItem piece = index.items[item];
            if (piece.stop == ContentItem::Stop::fault) {
                const PreparedFault& fault = index.faults[piece.value];
                faults.push_back({fault.text, fault.where});
                // Going on at least one byte past the fault makes sure that reading advances: a
                // fault at offset 40 whose after is also 40 resumes at 41.
                pending.push_back({std::max(fault.after, fault.where + 1), part.end, part.inLoop});
            } else if (piece.stop == ContentItem::Stop::element) {
                checkElement(index, piece.value, part, pending, faults, includes, folder);
            }
        }
    }
}

// The checks of the element at of the index, read in part: what its reading found, its tag
// class's checks, strict mode's; the parts of its container that it processes as content,
// and where reading goes on after a fault, are left pending.
void Checker::checkElement(DocumentIndex& index, std::uint32_t at, const Pending& part,
                           std::vector<Pending>& pending, std::vector<ElementFault>& faults,
                           std::vector<fs::path>& includes, const fs::path& folder) {
    const PreparedElement element = index.elements[at];
    const char* headEnd = element.head + element.headLength;
    if (element.nameMalformed || element.headEnd == HeadEnd::malformed) {
        faults.push_back({"Tag head has a syntax error.", element.head});
        // Starting past the head's first character keeps the search from finding the same tag
        // again, even when headLength is 0. Without a further '<' the part left over is empty.
        const char* from = std::max(headEnd, element.head + 1);
        pending.push_back({std::find(from, part.end, '<'), part.end, part.inLoop});
        return;
    }
    const std::string_view name(element.head + 1, element.nameLength);
    if (element.fault != ScanFault::none) {
        // A negative tagClass means that there is no class to look up, so the splits stay empty.
        const SplitNames splits =
            element.tagClass >= 0 ? splitsOfTagClass(element.tagClass) : SplitNames();
        faults.push_back(
            {scanFaultText(element.fault, name, splits),
             element.fault == ScanFault::missingEndTag ? element.head : element.faultAt});
        // The rest is read as content of the surrounding part, so it keeps that part's loop flag
        // rather than one from this element.
        pending.push_back({headEnd, part.end, part.inLoop});
        return;
    }
    const ElementShape shape = shapeOf(index, element);
    // From here on a fault does not end the checks, so one element can add several.
    if (const char* fault = staticElementFault(element.tagClass, shape))
        faults.push_back({fault, element.head});
    headValueFaults(index, element, faults);
    for (std::uint32_t split = element.firstSplit; split != element.firstSplit + element.splitCount;
         ++split) {
        const PreparedSplit& tag = index.splits[split];
        if (!tag.conditional)
            continue;
        if (const char* fault = conditionFaultOf(
                {index.attributes.data() + tag.firstAttribute, tag.attributeCount}))
            faults.push_back({fault, tag.tag});
    }
    if (options.strict)
        strictHeadFaults(index, element, faults);
    if (name == "include"sv)
        noteInclude(element, index, faults, includes, folder);
    const PreparedAttribute* eval = lastWritten(shape.attributes, "eval"sv);
    // Content is read only if it is sure to be processed. With eval="#x#" that cannot be known,
    // and with eval="no" it is ruled out, so both leave the content unread. The test for a
    // negative tagClass must come before the lookup in elementNames.
    if (element.headEnd != HeadEnd::container || element.tagClass < 0 ||
        !elementNames[element.tagClass].processesContent ||
        (eval && (!isLiteral(*eval) || eval->raw == "no"sv)))
        return;
    const char* firstEnd =
        element.splitCount != 0 ? index.splits[element.firstSplit].tag : element.endTag;
    // A container with one split tag gives two parts: from the head's end to that tag, and from
    // after the tag to the split's end. The loop flag is worked out separately for each, as the
    // first part and the later ones can differ.
    pending.push_back({headEnd, firstEnd, partInLoop(element.tagClass, true, element.inLoop)});
    for (std::uint32_t split = element.firstSplit; split != element.firstSplit + element.splitCount;
         ++split)
        pending.push_back({index.splits[split].after, index.splits[split].end,
                           partInLoop(element.tagClass, false, element.inLoop)});
}

// The file that an include element names by a literal, below the include root from folder,
// checked once; one that cannot be read is a fault at the element.
void Checker::noteInclude(const PreparedElement& element, const DocumentIndex& index,
                          std::vector<ElementFault>& faults, std::vector<fs::path>& includes,
                          const fs::path& folder) {
    const PreparedAttribute* file = lastWritten(shapeOf(index, element).attributes, "file"sv);
    // Names with references are unknown until a run, and those starting with '/' are not followed
    // here either.
    if (!file || !isLiteral(*file) || file->raw.starts_with('/'))
        return;
    const fs::path path = (folder / fs::path(file->raw)).lexically_normal();
    std::error_code error;
    // Both paths are made absolute first, because a relative and an absolute one cannot be
    // compared. With root /srv/site, /srv/site/a gives "a", while /srv/x gives "../x", whose first
    // component marks it as outside.
    const fs::path below = fs::absolute(path, error)
                               .lexically_normal()
                               .lexically_relative(fs::absolute(root, error).lexically_normal());
    if (below.empty() || *below.begin() == "..")
        return faults.push_back(
            {"include file " + quotedForMessage(file->raw) + " is outside the include root.",
             element.head});
    // Directories are refused as well as missing files.
    if (!fs::is_regular_file(path, error))
        return faults.push_back(
            {"Cannot include file " + quotedForMessage(file->raw) + ".", element.head});
    // insert tells whether the path is new. Canonical paths make different spellings of one file
    // count once, and this is what ends the recursion when two files include each other.
    if (checked.insert(fs::weakly_canonical(path, error)).second)
        includes.push_back(path);
}

} // namespace

// Each file gets a new Checker, so an include shared by two given files is checked and reported
// for both. A bad file does not stop the rest, and an empty list gives 0.
int checkTemplates(const std::vector<std::string>& files, const Options& options) {
    int status = noFault;
    for (const std::string& file : files)
        status = std::max(status, Checker(options).checkGiven(file));
    return status;
}

} // namespace kiv::tools
