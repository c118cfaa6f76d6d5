#include "__include"

#include "../Vantor/Exception"
#include "Beneath"
#include "Descriptor"
#include "Limits"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

const char* __include::staticFault(const ElementShape& shape) {
    if (!shape.has("file"sv))
        return "include tag must have file defined.";
    if (shape.hasContainer && shape.has("body"sv))
        return "include tag cannot have both a body attribute and a container.";
    return nullptr;
}

__include::__include(ElementSource source, MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (!global.allowInclude)
        fail("include tag is disabled.");
    if (const char* fault = staticFault(shape()))
        fail(fault);
    const auto file = variables.find("file"sv);
    const std::string name(file->second.getCursor(), file->second.getLength());
    RunDocuments& documents = currentRun().documents();
    const std::string relative = pathBelowRoot(documents, name);
    checkIncludeDepth(documents.openIncludes(), head.getData());
    currentRun().countPass(head.getData());
    const IncludePath& path = load(documents, relative, name);
    if (!evaluate) {
        container = path.document->text;
        return;
    }
    processContainerAsBody();
    processFile(documents, path);
}

// The path of file below the include root, from the directory of the document that holds
// this element (as the include that is processing it reached it), made lexically normal: no
// way out through ".." is left to the kernel.
std::string __include::pathBelowRoot(RunDocuments& documents, const std::string& file) {
    if (file.starts_with('/'))
        failWithFile("include file ", file, " must be a relative path.");
    if (documents.includeRoot().empty())
        fail("include tag has no include root.");
    const std::filesystem::path directory = documents.directoryAt(head.getData());
    const std::filesystem::path path = (directory / file).lexically_normal();
    if (!path.empty() && *path.begin() == "..")
        failWithFile("include file ", file, " is outside the include root.");
    return path.string();
}

// The path relative below the root with its document: read before in this run by that path
// or another to the same file, or opened below the root's descriptor, accepted only as a
// regular file, and read now.
const IncludePath& __include::load(RunDocuments& documents, const std::string& relative,
                                   const std::string& file) {
    if (const IncludePath* known = documents.byPath(relative))
        return *known;
    const std::string& root = documents.canonicalRoot();
    if (root.empty() || relative.find('\0') != std::string::npos)
        failWithFile("Cannot include file ", file, ".");
    const OpenFile rootDirectory(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const OpenFile opened(rootDirectory.fd < 0 ? -1
                                               : openBeneath(rootDirectory.fd, relative.c_str()));
    if (opened.fd < 0 && errno == EXDEV)
        failWithFile("include file ", file, " is outside the include root.");
    struct stat status {};
    if (opened.fd < 0 || fstat(opened.fd, &status) != 0 || !S_ISREG(status.st_mode))
        failWithFile("Cannot include file ", file, ".");
    if (const RunDocument* same = documents.byFile(status.st_dev, status.st_ino))
        return documents.alias(relative, *same);
    return documents.add(relative, status.st_dev, status.st_ino, readText(opened.fd),
                         head.getData());
}

// The whole text of the open file, which the run holds until it ends: within the run's
// limits, and no longer than a document may be.
std::unique_ptr<MString> __include::readText(int fd) {
    Run& run = currentRun();
    auto text = std::make_unique<MString>();
    const size_t room = run.roomToGrow(0);
    const size_t limit = room == 0 ? maxDocumentLength : room;
    if (!readToEnd(fd, *text, limit, run.deadline()))
        Run::timeLimitExceeded(head.getData());
    run.checkGrowth(0, text->getLength(), head.getData());
    checkDocumentLength(text->getLength(), head.getData());
    run.hold(static_cast<std::ptrdiff_t>(text->getLength()), head.getData());
    return text;
}

// Processes the file's text as this element's content. A fault in it notes the includes and
// renders that were open, so that its place can be told with the chain of their sites.
void __include::processFile(RunDocuments& documents, const IncludePath& path) {
    const OpenSite open(documents, head.getData(), &path);
    lendParts();
    ZString text = path.document->text;
    try {
        parseContainer(text);
    } catch (const vantor::Exception& e) {
        documents.noteFault(e.where);
        throw;
    }
}

void __include::failWithFile(const char* before, const std::string& file, const char* after) const {
    const std::string text = before + quotedForMessage(file) + after;
    fail(text.c_str());
}

} // namespace kiv
