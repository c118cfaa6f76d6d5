#include "__read"

#include "../Vantor/Log"

#include <fcntl.h>
#include <unistd.h>

using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

__read::__read(ZString& in, MString& parent, Global& global) : Tag(in, parent, global, "") {
    if (!global.allowRead)
        fail("read tag is disabled.");
    if (!variableDefined("file"sv))
        fail("file keyword must be specified.");
    if (!variableDefined("name"sv))
        fail("name keyword must be specified.");
    if (hasContainer)
        fail("read tag does not have a container.");

    MString& file = variables.find("file"sv)->second;
    MString& content = global.value(variables.find("name"sv)->second);
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        vantor::Log(vantor::LOG_WARN) << "Cannot open file " << file << ".";
        return;
    }
    const size_t before = content.getLength();
    content.read(fd, currentRun().textRoom());
    close(fd);
    currentRun().checkText(content.getLength(), head.getData());
    currentRun().changed(before, content.getLength(), head.getData());
}

} // namespace kiv
