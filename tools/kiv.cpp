// kiv: renders a template file and writes the result to standard output or to a file.
//
// Exit status: 0 on success, 1 when the template has a fault, 2 for a usage error or a file
// that cannot be read or written.
#include "../Vantor/Exception"
#include "../Vantor/Log"
#include "../Vantor/MString"
#include "../engine/Global"
#include "../engine/Render"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int templateFault = 1;
constexpr int usageOrFileError = 2;

// Symbolic links followed at most from -o FILE to the file it replaces.
constexpr int maxLinkHops = 40;

constexpr const char* usageText =
    R"(Usage: kiv [OPTIONS] [FILE]
Renders the template in FILE (standard input when FILE is absent or "-")
and writes the result to standard output.

Options:
  -D NAME=VALUE  set the global variable NAME before rendering (repeatable)
  --vars FILE    set the variables of FILE's NAME=VALUE lines; blank lines and
                 lines starting with "#" are skipped
  -o FILE        write the result to FILE (left as it was when rendering fails)
  --safe         disable the call and read elements
  --trace        write the engine's diagnostic lines to standard error
  --log          write the log lines to standard error
  --dump         write the global variables to standard error after the run
  -h, --help     print this help and exit
  --version      print the version and exit

-D and --vars apply in command-line order; a later setting of a name wins.
Exit status: 0 success, 1 template fault, 2 usage or file error.
)";

// One -D NAME=VALUE or --vars FILE, kept in command-line order.
struct Setting {
    bool fromFile;
    std::string text;
};

struct Options {
    std::string input = "-";
    std::optional<std::string> output;
    std::vector<Setting> settings;
    bool safe = false;
    bool trace = false;
    bool log = false;
    bool dump = false;
    bool help = false;
    bool version = false;
};

// The template and the name that its fault messages give it.
struct Input {
    std::string name;
    std::string text;
};

// Writes a one-line message for a usage or file error; returns false for the caller to pass on.
bool complain(const std::string& message) {
    std::cerr << "kiv: " << message << '\n';
    return false;
}

bool complain(const std::string& message, int error) {
    return complain(message + ": " + std::strerror(error));
}

// Writes all count bytes to fd; false with errno set when a write fails.
bool writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = write(fd, bytes, count);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

// Appends everything that fd gives up to its end to text; false with errno set on an error.
bool readAll(int fd, std::string& text) {
    char buffer[65536];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0;
        text.append(buffer, static_cast<size_t>(count));
    }
}

// Reads the whole of path ("-": standard input) into text, or complains.
bool readFile(const std::string& path, std::string& text) {
    if (path == "-")
        return readAll(STDIN_FILENO, text) || complain("cannot read standard input", errno);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return complain("cannot read " + path, errno);
    const bool read = readAll(fd, text);
    const int error = errno;
    close(fd);
    return read || complain("cannot read " + path, error);
}

// options := { "-D" NAME=VALUE | "--vars" FILE | "-o" FILE | flag } [ "--" ] [ FILE ]
bool parseOptions(int argc, char** argv, Options& options) {
    static const struct {
        const char* name;
        bool Options::*flag;
    } flags[] = {{"--safe", &Options::safe},      {"--trace", &Options::trace},
                 {"--log", &Options::log},        {"--dump", &Options::dump},
                 {"-h", &Options::help},          {"--help", &Options::help},
                 {"--version", &Options::version}};
    bool inputGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool isOption = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (!isOption) {
            if (inputGiven)
                return complain("unexpected argument " + argument + " (one FILE at most)");
            options.input = argument;
            inputGiven = true;
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        const auto flag = std::find_if(std::begin(flags), std::end(flags),
                                       [&](const auto& f) { return argument == f.name; });
        if (flag != std::end(flags)) {
            options.*flag->flag = true;
            continue;
        }
        if (argument != "-D" && argument != "--vars" && argument != "-o")
            return complain("unknown option " + argument + " (see kiv --help)");
        if (i + 1 == argc)
            return complain("option " + argument + " needs an argument");
        const std::string value = argv[++i];
        if (argument == "-o")
            options.output = value;
        else if (argument == "--vars")
            options.settings.push_back({true, value});
        else if (value.find('=') == std::string::npos)
            return complain("-D " + value + ": expected NAME=VALUE");
        else
            options.settings.push_back({false, value});
    }
    return true;
}

// Prints the usage text or the version to standard output; returns the exit status.
int printInformation(const Options& options) {
    if (options.help)
        std::cout << usageText;
    else
        std::cout << "kiv " << KIV_VERSION << '\n';
    std::cout.flush();
    return std::cout ? 0 : usageOrFileError;
}

// Stores NAME=VALUE, split at the first "=", in the global store.
void assign(std::string_view setting, kiv::Global& global) {
    const size_t equals = setting.find('=');
    const std::string_view value = setting.substr(equals + 1);
    global.value(vantor::ZString(setting.data(), equals)) =
        vantor::ZString(value.data(), value.size());
}

// A line of nothing but blanks, tabs and carriage returns.
bool isBlank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Stores the NAME=VALUE lines of the file path; a line ended by CR LF loses its CR.
bool assignFromFile(const std::string& path, kiv::Global& global) {
    std::string text;
    if (!readFile(path, text))
        return false;
    std::string_view rest = text;
    for (int number = 1; !rest.empty(); ++number) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (isBlank(line) || line.starts_with('#'))
            continue;
        if (line.find('=') == std::string_view::npos)
            return complain(path + ":" + std::to_string(number) + ": expected NAME=VALUE");
        assign(line, global);
    }
    return true;
}

// Applies the -D and --vars settings in command-line order.
bool applySettings(const std::vector<Setting>& settings, kiv::Global& global) {
    for (const Setting& setting : settings) {
        if (!setting.fromFile)
            assign(setting.text, global);
        else if (!assignFromFile(setting.text, global))
            return false;
    }
    return true;
}

bool loadInput(const std::string& path, Input& input) {
    input.name = path == "-" ? "<stdin>" : path;
    return readFile(path, input.text);
}

// Hands every log line to standard error while it exists.
class StandardErrorLog : public vantor::LogListener {
public:
    StandardErrorLog() { vantor::Log{static_cast<vantor::LogListener*>(this)}; }
    ~StandardErrorLog() override { vantor::Log{static_cast<vantor::LogListener*>(nullptr)}; }
    StandardErrorLog(const StandardErrorLog&) = delete;
    StandardErrorLog& operator=(const StandardErrorLog&) = delete;
    void receiveLine(std::string line) override { std::cerr << line; }
};

// Reports a fault as FILE:LINE:COLUMN: error: TEXT, counting lines and bytes from 1, or as
// FILE: error: TEXT when where does not point into the template.
void reportFault(const Input& input, const char* where, const std::string& text) {
    const char* begin = input.text.data();
    const char* end = begin + input.text.size();
    std::cerr << input.name;
    if (where && std::less_equal<const char*>()(begin, where) &&
        std::less_equal<const char*>()(where, end)) {
        const auto offset = static_cast<size_t>(where - begin);
        const size_t lineStart = offset == 0 ? 0 : input.text.rfind('\n', offset - 1) + 1;
        std::cerr << ':' << 1 + std::count(begin, where, '\n') << ':' << offset - lineStart + 1;
    }
    std::cerr << ": error: " << text << '\n';
}

// Renders the template; null when it has a fault, which is then reported.
std::unique_ptr<vantor::MString> renderInput(const Input& input, kiv::Global& global) {
    const vantor::ZString document(input.text.data(), input.text.size());
    try {
        // Built in place from the result, so the output is not copied.
        return std::unique_ptr<vantor::MString>(new vantor::MString(kiv::render(document, global)));
    } catch (const vantor::Exception& e) {
        reportFault(input, e.where, e.text);
    } catch (const std::bad_alloc&) {
        reportFault(input, nullptr, "out of memory.");
    } catch (const std::length_error&) {
        reportFault(input, nullptr, "out of memory.");
    }
    return nullptr;
}

// The file that writing to path replaces: path itself, or the end of its chain of links.
// Sets error to the errno when the chain cannot be followed.
fs::path finalTarget(fs::path path, int& error) {
    for (int hops = 0;; ++hops) {
        std::error_code code;
        if (!fs::is_symlink(fs::symlink_status(path, code)))
            return path;
        if (hops == maxLinkHops) {
            error = ELOOP;
            return path;
        }
        const fs::path target = fs::read_symlink(path, code);
        if (code) {
            error = code.value();
            return path;
        }
        path = path.parent_path() / target;
    }
}

// The permission bits that a new file gets under the umask.
mode_t newFilePermissions() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Writes text into a temporary file beside path and renames it over path, so that path
// holds either its old text or all of the new one; 0 on success, else the errno.
int replaceFile(const fs::path& path, mode_t mode, const vantor::MString& text) {
    std::string hidden = ".";
    hidden += path.filename().string();
    hidden += ".XXXXXX";
    std::string temporary = (path.parent_path() / hidden).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return errno;
    int error = 0;
    if (fchmod(fd, mode) != 0 || !writeAll(fd, text.getData(), text.getLength()))
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0)
        unlink(temporary.c_str());
    return error;
}

// Writes the result to standard output, or to the file path replaced as a whole; a file
// that exists keeps its permission bits.
bool writeOutput(const vantor::MString& output, const std::optional<std::string>& path) {
    if (!path)
        return writeAll(STDOUT_FILENO, output.getData(), output.getLength()) ||
               complain("cannot write standard output", errno);
    int error = 0;
    const fs::path target = finalTarget(*path, error);
    struct stat existing {};
    const bool exists = error == 0 && stat(target.c_str(), &existing) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        return complain("cannot write " + *path + ": not a regular file");
    if (error == 0)
        error =
            replaceFile(target, exists ? existing.st_mode & 07777 : newFilePermissions(), output);
    return error == 0 || complain("cannot write " + *path, error);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return usageOrFileError;
    if (options.help || options.version)
        return printInformation(options);

    kiv::Global global;
    Input input;
    if (!applySettings(options.settings, global) || !loadInput(options.input, input))
        return usageOrFileError;
    global.diagnostics = options.trace ? &std::cerr : nullptr;
    if (options.safe)
        global.allowCall = global.allowRead = false;

    std::optional<StandardErrorLog> log;
    if (options.log)
        log.emplace();
    const std::unique_ptr<vantor::MString> output = renderInput(input, global);
    if (options.dump)
        global.dump(std::cerr);
    if (!output)
        return templateFault;
    return writeOutput(*output, options.output) ? 0 : usageOrFileError;
}
