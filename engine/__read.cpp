#include "__read"

#include "../Vantor/Log"
#include "Descriptor"
#include "Fault"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

namespace {

// Whether the open file fd is a directory, which opens but has no content to read.
bool isDirectory(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

// The file is opened and read with O_NONBLOCK: the open of a FIFO without a writer cannot
// hold up the run, and such a FIFO reads as ended at once (poll would not report its end
// before a writer came and went); a pipe or device that has nothing yet is waited for with
// poll, which keeps the deadline.
void readFile(MString& path, MString& content, size_t limit, std::int64_t deadline,
              const char* where) {
    const OpenFile file(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0) {
        vantor::Log(vantor::LOG_WARN) << "Cannot open file " << quotedForMessage(path.str()) << ".";
        return;
    }
    if (isDirectory(file.fd)) {
        vantor::Log(vantor::LOG_WARN)
            << "Cannot read file " << quotedForMessage(path.str()) << ": it is a directory.";
        return;
    }
    if (!readToEnd(file.fd, content, limit, deadline))
        Run::timeLimitExceeded(where);
}

const char* __read::staticFault(const ElementShape& shape) {
    if (!shape.has("file"sv))
        return "file keyword must be specified.";
    if (!shape.has("name"sv))
        return "name keyword must be specified.";
    if (shape.hasContainer)
        return "read tag does not have a container.";
    return nullptr;
}

__read::__read(ElementSource source, MString& parent, Global& global)
    : Tag(source, parent, global, "") {
    if (!global.allowRead)
        fail("read tag is disabled.");
    if (const char* fault = staticFault(shape()))
        fail(fault);

    MString& file = variables.find("file"sv)->second;
    MString& content = global.value(variables.find("name"sv)->second);
    const size_t before = content.getLength();
    readFile(file, content, currentRun().roomToGrow(before), currentRun().deadline(),
             head.getData());
    currentRun().checkGrowth(before, content.getLength(), head.getData());
    currentRun().changed(before, content.getLength(), head.getData());
}

} // namespace kiv
