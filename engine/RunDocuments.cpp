/*
 * Records the documents of a run and turns a pointer into their texts into a name, line and
 * column. The top document is the first record, and included ones are found again by relative path
 * or by file identity. Places follow the chain of includes outwards, from the sites saved by
 * noteFault for a fault and from each record's includedAt otherwise. Other tables hold pointers to
 * the records, so these must keep their addresses as documents grows.
 */
#include "RunDocuments"

#include <filesystem>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;

namespace kiv {

std::optional<Position> positionIn(const vantor::ZString& text, const char* where) {
    const char* begin = text.getData();
    const char* end = begin + text.getLength();
    // std::less orders pointers into unrelated texts too, which the plain operator does not
    // promise. A pointer just past the last byte is accepted as the end of the text.
    const std::less<const char*> before;
    if (where == nullptr || begin == nullptr || before(where, begin) || before(end, where))
        return std::nullopt;
    Position position{1, 1};
    for (const char* p = begin; p < where; ++p) {
        if (*p == '\n') {
            ++position.line;
            position.column = 1;
        } else {
            ++position.column;
        }
    }
    return position;
}

RunDocuments::RunDocuments(std::string topName, vantor::ZString topText, std::string includeRoot)
    : root(std::move(includeRoot)) {
    topText.reset();
    documents.push_back({std::move(topName), topText, {}, nullptr, nullptr});
}

const RunDocument* RunDocuments::documentOf(const char* where) const {
    const std::less<const char*> before;
    for (const RunDocument& document : documents) {
        const char* begin = document.text.getData();
        if (begin != nullptr && !before(where, begin) &&
            !before(begin + document.text.getLength(), where))
            return &document;
    }
    return nullptr;
}

// A fault's places are named by the paths through which its open includes reached them; the
// text of a macro by the path that first read its document.
std::vector<Place> RunDocuments::placesOf(const char* where) const {
    std::vector<Place> places;
    const bool fault = faultNoted && where == faultWhere;
    // The sites are walked from the innermost outwards. Each names the path by which the current
    // document was reached, then gives the place to go on from.
    auto site = faultSites.rbegin();
    Place::Kind kind = Place::Kind::where;
    for (const char* at = where; at != nullptr;) {
        const RunDocument* document = documentOf(at);
        if (!document)
            break;
        const IncludePath* reachedBy = fault && site != faultSites.rend() ? site->path : nullptr;
        const std::string& name =
            reachedBy && reachedBy->document == document ? reachedBy->name : document->name;
        places.push_back({name, *positionIn(document->text, at), kind});
        if (fault && site != faultSites.rend()) {
            // The kind belongs to the next place: a site with a path is an include, one without is
            // a render.
            kind = site->path ? Place::Kind::include : Place::Kind::render;
            at = (site++)->site;
        } else {
            kind = Place::Kind::include;
            at = fault ? nullptr : document->includedAt;
        }
    }
    return places;
}

const std::string& RunDocuments::canonicalRoot() {
    // The result is kept even when it is empty after an error, so the root is resolved once.
    if (!canonical) {
        std::error_code error;
        const fs::path path = root.empty() ? fs::path() : fs::canonical(root, error);
        canonical = error ? std::string() : path.string();
    }
    return *canonical;
}

std::string_view RunDocuments::directoryAt(const char* where) {
    const RunDocument* document = documentOf(where);
    if (!document)
        return {};
    if (document == &documents.front())
        return topDirectoryOf(*document);
    // One document can be open by several paths; the innermost open one decides the directory.
    // With none open, the directory of its first path serves.
    for (auto site = includeSites.rbegin(); site != includeSites.rend(); ++site)
        if (site->path && site->path->document == document)
            return site->path->directory;
    return document->directory;
}

// The top document's directory is that of its path, made canonical as the root is; a text
// without a path stands in the root.
const std::string& RunDocuments::topDirectoryOf(const RunDocument& top) {
    if (!topDirectory) {
        const std::string& name = top.name;
        std::error_code error;
        const fs::path directory =
            fs::weakly_canonical(fs::absolute(fs::path(name), error).parent_path(), error);
        // With the root /r, a top document /r/blog/a gives "blog", /r/a gives "." and so an empty
        // directory, and /s/a gives "../s". An error or an unrelated path counts as "..", outside
        // the root.
        const fs::path relative = directory.lexically_relative(canonicalRoot());
        if (name.empty() || relative == ".")
            topDirectory.emplace();
        else
            topDirectory = error || relative.empty() ? ".." : relative.string();
    }
    return *topDirectory;
}

const IncludePath* RunDocuments::byPath(const std::string& relative) const {
    const auto found = byRelativePath.find(relative);
    return found == byRelativePath.end() ? nullptr : &found->second;
}

// Device and inode identify the file itself, so a file reached by a second path is found as the
// same document.
const RunDocument* RunDocuments::byFile(dev_t device, ino_t inode) const {
    const auto found = byDeviceAndInode.find({device, inode});
    return found == byDeviceAndInode.end() ? nullptr : found->second;
}

// An included document is named, as each path to it is, by the path below the root as the
// root was given.
const IncludePath& RunDocuments::add(const std::string& relative, dev_t device, ino_t inode,
                                     std::unique_ptr<vantor::MString> text,
                                     const char* includedAt) {
    // The view is taken before text is moved into the record; moving the unique_ptr leaves the
    // string object where it is.
    const vantor::ZString view(text->getData(), text->getLength());
    RunDocument& added =
        documents.emplace_back(RunDocument{{}, view, {}, includedAt, std::move(text)});
    byDeviceAndInode.emplace(std::pair{device, inode}, &added);
    // alias needs the record's address, so the name and directory are filled in afterwards from
    // the path it returns.
    const IncludePath& path = alias(relative, added);
    added.name = path.name;
    added.directory = path.directory;
    return path;
}

// A path already known keeps its first entry. With the root "pages", the relative path "a/b" is
// shown as "pages/a/b" and has the directory "a".
const IncludePath& RunDocuments::alias(const std::string& relative, const RunDocument& document) {
    const fs::path path(relative);
    const fs::path shown = (fs::path(root) / path).lexically_normal();
    return byRelativePath
        .try_emplace(relative, IncludePath{shown.string(), path.parent_path().string(), &document})
        .first->second;
}

// Only the first fault is noted, and its open sites are copied, so placesOf can follow them after
// includeSites has changed.
void RunDocuments::noteFault(const char* where) {
    if (faultNoted)
        return;
    faultNoted = true;
    faultWhere = where;
    faultSites = includeSites;
}

} // namespace kiv
