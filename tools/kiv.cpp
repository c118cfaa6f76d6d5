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
#include <charconv>
#include <climits>
#include <cstdint>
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
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int templateFault = 1;
constexpr int usageOrFileError = 2;

// Symbolic links followed at most from -o FILE to the file it replaces.
constexpr int maxLinkHops = 40;

// The longest template that the engine's int-sized views can hold.
constexpr size_t largestDocument = INT_MAX;

// The limits that --safe sets where the command line gives none.
constexpr size_t safeMaxOutput = size_t{1} << 20;
constexpr size_t safeMaxPasses = 1000000;
constexpr size_t safeMaxMemory = size_t{256} << 20;
constexpr size_t safeMaxTime = 10000;

constexpr const char* usageText =
    R"(Usage: kiv [OPTIONS] [FILE]
Renders the template FILE (standard input if absent or "-") to standard output.

  -D NAME=VALUE  set the global variable NAME before rendering (repeatable)
  --vars FILE    set the variables of FILE's NAME=VALUE lines ("#" comments)
  -o FILE        write the result to FILE (left as it was when rendering fails)
  --escape MODE  html (HTML-escape values; default for *.html.kiv) or none
  --safe         disable call, read and include; limits not given become
                 1 MiB output, 1000000 passes, 256 MiB memory and 10000 ms
  --include-root DIR  include only files below DIR, even with --safe
                 (default: FILE's folder, or the working directory)
  --max-output BYTES  bound every output and variable (0: no bound)
  --max-passes N      bound the loop passes of the run (0: no bound)
  --max-memory BYTES  bound the text the run holds at once (0: no bound)
  --max-time MS       bound the run's time in milliseconds (0: no bound)
  --max-nesting N     bound the nesting of elements (0: the default, 256)
  --strict       make a read of an undefined variable an error
  --quiet        do not write the template's warnings to standard error
  --trace        write the engine's diagnostic lines to standard error
  --log          write every log line to standard error, warnings included
  --dump         write the global variables to standard error after the run
  -h, --help, --version  print this help or the version and exit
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
    std::optional<std::string> includeRoot;
    std::vector<Setting> settings;
    std::optional<size_t> maxOutput;
    std::optional<size_t> maxPasses;
    std::optional<size_t> maxMemory;
    std::optional<size_t> maxTime;
    std::optional<size_t> maxNesting;
    std::optional<kiv::Escape> escape;
    bool safe = false;
    bool strict = false;
    bool quiet = false;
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

// What reading a file came to.
enum class Reading { whole, failed, tooLarge };

// The bytes of a regular file from fd's offset to its end, or 0 for anything else.
size_t bytesLeft(int fd) {
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    const off_t offset = lseek(fd, 0, SEEK_CUR);
    return offset < 0 || offset > status.st_size ? 0 : static_cast<size_t>(status.st_size - offset);
}

// Appends everything that fd gives up to its end to text, unless that is more than limit
// bytes: a regular file is measured first and not read then, anything else is read until
// text holds more than limit. Sets errno when the reading fails.
Reading readAll(int fd, std::string& text, size_t limit) {
    const size_t known = bytesLeft(fd);
    if (known > limit)
        return Reading::tooLarge;
    text.reserve(known);
    char buffer[65536];
    while (text.size() <= limit) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0 ? Reading::whole : Reading::failed;
        text.append(buffer, static_cast<size_t>(count));
    }
    return Reading::tooLarge;
}

// Reads the whole of path ("-": standard input) into text, or complains when it cannot.
Reading readFile(const std::string& path, std::string& text, size_t limit) {
    const bool standardInput = path == "-";
    const int fd = standardInput ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    Reading reading = fd < 0 ? Reading::failed : readAll(fd, text, limit);
    const int error = errno;
    if (fd >= 0 && !standardInput)
        close(fd);
    if (reading == Reading::failed)
        complain("cannot read " + (standardInput ? std::string("standard input") : path), error);
    return reading;
}

// A limit option, the field it sets and the largest value that field holds.
struct LimitOption {
    const char* name;
    std::optional<size_t> Options::*limit;
    size_t largest;
};

constexpr LimitOption limitOptions[] = {
    {"--max-output", &Options::maxOutput, SIZE_MAX},
    {"--max-passes", &Options::maxPasses, SIZE_MAX},
    {"--max-memory", &Options::maxMemory, SIZE_MAX},
    {"--max-time", &Options::maxTime, SIZE_MAX},
    {"--max-nesting", &Options::maxNesting, INT_MAX},
};

// number := digit { digit }, at most largest
bool parseLimit(const LimitOption& option, const std::string& value, Options& options) {
    size_t number = 0;
    const char* end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    if (value.empty() || stop != end || error != std::errc() || number > option.largest)
        return complain(std::string(option.name) + " " + value + ": expected a number from 0 to " +
                        std::to_string(option.largest));
    options.*option.limit = number;
    return true;
}

// mode := "html" | "none"
bool parseEscape(const std::string& value, Options& options) {
    if (value == "html")
        options.escape = kiv::Escape::html;
    else if (value == "none")
        options.escape = kiv::Escape::none;
    else
        return complain("--escape " + value + ": expected html or none");
    return true;
}

// options := { "-D" NAME=VALUE | "--vars" FILE | "-o" FILE | "--escape" mode
//            | "--include-root" DIR | limit NUMBER | flag } [ "--" ] [ FILE ]
bool parseOptions(int argc, char** argv, Options& options) {
    static const struct {
        const char* name;
        bool Options::*flag;
    } flags[] = {{"--safe", &Options::safe},      {"--strict", &Options::strict},
                 {"--quiet", &Options::quiet},    {"--trace", &Options::trace},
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
        const auto limit = std::find_if(std::begin(limitOptions), std::end(limitOptions),
                                        [&](const auto& l) { return argument == l.name; });
        if (limit == std::end(limitOptions) && argument != "-D" && argument != "--vars" &&
            argument != "-o" && argument != "--escape" && argument != "--include-root")
            return complain("unknown option " + argument + " (see kiv --help)");
        if (i + 1 == argc)
            return complain("option " + argument + " needs an argument");
        const std::string value = argv[++i];
        if (limit != std::end(limitOptions)) {
            if (!parseLimit(*limit, value, options))
                return false;
        } else if (argument == "--escape") {
            if (!parseEscape(value, options))
                return false;
        } else if (argument == "-o") {
            options.output = value;
        } else if (argument == "--include-root") {
            options.includeRoot = value;
        } else if (argument == "--vars") {
            options.settings.push_back({true, value});
        } else if (value.find('=') == std::string::npos) {
            return complain("-D " + value + ": expected NAME=VALUE");
        } else {
            options.settings.push_back({false, value});
        }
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

// Stores value under name in the global store.
void assign(std::string_view name, std::string_view value, kiv::Global& global) {
    global.value(vantor::ZString(name.data(), name.size())) =
        vantor::ZString(value.data(), value.size());
}

// Stores NAME=VALUE, split at the first "=".
void assign(std::string_view setting, kiv::Global& global) {
    const size_t equals = setting.find('=');
    assign(setting.substr(0, equals), setting.substr(equals + 1), global);
}

constexpr std::string_view blanks = " \t";

// text without the blanks and tabs at its ends.
std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// A line of nothing but blanks, tabs and carriage returns, or one whose first other byte is
// "#".
bool isBlankOrComment(std::string_view line) {
    const size_t first = line.find_first_not_of(" \t\r");
    return first == std::string_view::npos || line[first] == '#';
}

// Stores the NAME=VALUE lines of the file path, after a UTF-8 byte-order mark if it starts
// with one. The name loses the blanks around it; the value is everything after the first
// "=", but for the CR of a line ended by CR LF.
bool assignFromFile(const std::string& path, kiv::Global& global) {
    std::string text;
    if (readFile(path, text, text.max_size()) != Reading::whole)
        return false;
    std::string_view rest = text;
    if (rest.starts_with("\xEF\xBB\xBF"))
        rest.remove_prefix(3);
    for (int number = 1; !rest.empty(); ++number) {
        const size_t end = std::min(rest.find('\n'), rest.size());
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(std::min(end + 1, rest.size()));
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        if (isBlankOrComment(line))
            continue;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            return complain(path + ":" + std::to_string(number) + ": expected NAME=VALUE");
        assign(trimmed(line.substr(0, equals)), line.substr(equals + 1), global);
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

// Sets the limits of the command line, and for --safe the defaults of those not given.
void applyLimits(const Options& options, kiv::Global& global) {
    const auto limit = [&](const std::optional<size_t>& given, size_t safeDefault) {
        return given.value_or(options.safe ? safeDefault : 0);
    };
    global.maxOutput = limit(options.maxOutput, safeMaxOutput);
    global.maxPasses = limit(options.maxPasses, safeMaxPasses);
    global.maxMemory = limit(options.maxMemory, safeMaxMemory);
    global.maxTime = limit(options.maxTime, safeMaxTime);
    if (options.maxNesting)
        global.maxNesting = static_cast<int>(*options.maxNesting);
}

// The escaping mode of the run: the one given, else html for a template file named
// *.html.kiv (an HTML page), else none.
kiv::Escape escapeMode(const Options& options) {
    if (options.escape)
        return *options.escape;
    return options.input.ends_with(".html.kiv") ? kiv::Escape::html : kiv::Escape::none;
}

// Reports a fault as FILE: error: TEXT.
void reportFault(const Input& input, std::string_view text) {
    std::cerr << input.name << ": error: " << text << '\n';
}

// Reports a fault at the places that the run's documents give where: as
// FILE:LINE:COLUMN: error: TEXT, lines and bytes counted from 1, followed by a
// FILE:LINE:COLUMN: note: included from here line for each include element it was reached
// through, innermost first; as FILE: error: TEXT when where lies in no document.
void reportFault(const Input& input, kiv::Global& global, const char* where,
                 std::string_view text) {
    const kiv::Run* run = global.run();
    const std::vector<kiv::Place> places =
        run ? run->documents().placesOf(where) : std::vector<kiv::Place>();
    if (places.empty())
        return reportFault(input, text);
    for (size_t level = 0; level < places.size(); ++level) {
        const kiv::Place& place = places[level];
        std::cerr << (place.document.empty() ? std::string_view(input.name) : place.document) << ':'
                  << place.position.line << ':' << place.position.column
                  << (level == 0 ? ": error: " : ": note: ")
                  << (level == 0 ? text : "included from here") << '\n';
    }
}

// The folder below which includes are read: the one given, else the template's, else (for
// standard input) the working directory.
std::string includeRoot(const Options& options) {
    if (options.includeRoot)
        return *options.includeRoot;
    const fs::path folder = fs::path(options.input).parent_path();
    return options.input == "-" || folder.empty() ? "." : folder.string();
}

// Reads the template; 0 when it was read whole, else the exit status, its reason reported.
int loadInput(const std::string& path, Input& input) {
    switch (readFile(path, input.text, largestDocument)) {
    case Reading::whole:
        return 0;
    case Reading::tooLarge:
        reportFault(input, "Document is too large.");
        return templateFault;
    case Reading::failed:
        break;
    }
    return usageOrFileError;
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

// Writes the template's warnings to standard error as FILE: warning: TEXT while it exists;
// only warnings are asked of the log, so the lines of the other levels are not even built.
class WarningLog : public vantor::LogListener {
public:
    explicit WarningLog(std::string name) : name(std::move(name)) {
        vantor::Log(static_cast<vantor::LogListener*>(this), vantor::LOG_WARN);
    }
    ~WarningLog() override { vantor::Log{static_cast<vantor::LogListener*>(nullptr)}; }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;
    void receiveLine(std::string line) override {
        std::cerr << name << ": warning: " << vantor::Log::messageOf(line) << '\n';
    }

private:
    const std::string name;
};

// Renders the template; null when it has a fault, which is then reported.
// The template is named by its path, from whose folder its includes start; standard input
// has none and stands in the include root.
std::unique_ptr<vantor::MString> renderInput(const Input& input, const std::string& path,
                                             kiv::Global& global) {
    const vantor::ZString document(input.text.data(), input.text.size());
    const std::string_view name = path == "-" ? std::string_view() : std::string_view(path);
    try {
        // Built in place from the result, so the output is not copied.
        return std::unique_ptr<vantor::MString>(
            new vantor::MString(kiv::render(document, global, name)));
    } catch (const vantor::Exception& e) {
        reportFault(input, global, e.where, e.text);
    }
    return nullptr;
}

// The descriptor that path names as /dev/fd/N or /proc/self/fd/N do, or -1.
int namedDescriptor(const fs::path& path) {
    const std::string name = path.lexically_normal().string();
    for (const std::string_view folder : {"/dev/fd/", "/proc/self/fd/"}) {
        if (!name.starts_with(folder))
            continue;
        const char* digits = name.data() + folder.size();
        const char* end = name.data() + name.size();
        unsigned descriptor = 0;
        const auto [stop, error] = std::from_chars(digits, end, descriptor);
        if (error == std::errc() && stop == end && descriptor <= INT_MAX)
            return static_cast<int>(descriptor);
    }
    return -1;
}

// The file that writing to path replaces: path itself, or the end of its chain of links;
// the chain stops at a name of a descriptor, which is a link that writing must not follow.
// Sets error to the errno when the chain cannot be followed.
fs::path finalTarget(fs::path path, int& error) {
    for (int hops = 0;; ++hops) {
        std::error_code code;
        if (namedDescriptor(path) >= 0 || !fs::is_symlink(fs::symlink_status(path, code)))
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

// Writes text in place into path, a file that is not a regular one (a device, a FIFO);
// 0 on success, else the errno.
int writeInPlace(const fs::path& path, const vantor::MString& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int error = writeAll(fd, text.getData(), text.getLength()) ? 0 : errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

// Writes the result to target: to a descriptor itself when target names one (as
// /dev/stdout leads to); in place into a device or FIFO; else into the regular file, replaced
// as a whole, keeping the permission bits of one that exists. 0 on success, else the errno.
int writeTarget(const fs::path& target, const struct stat* existing,
                const vantor::MString& output) {
    if (const int descriptor = namedDescriptor(target); descriptor >= 0)
        return writeAll(descriptor, output.getData(), output.getLength()) ? 0 : errno;
    if (existing == nullptr)
        return replaceFile(target, newFilePermissions(), output);
    if (!S_ISREG(existing->st_mode))
        return writeInPlace(target, output);
    return replaceFile(target, existing->st_mode & 07777, output);
}

// Writes the result to standard output (no path, or "-") or to the target of path; a
// directory is refused.
bool writeOutput(const vantor::MString& output, const std::optional<std::string>& path) {
    if (!path || *path == "-")
        return writeAll(STDOUT_FILENO, output.getData(), output.getLength()) ||
               complain("cannot write standard output", errno);
    int error = 0;
    const fs::path target = finalTarget(*path, error);
    struct stat existing {};
    const bool exists =
        error == 0 && namedDescriptor(target) < 0 && stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return complain("cannot write " + *path + ": not a regular file");
    if (error == 0)
        error = writeTarget(target, exists ? &existing : nullptr, output);
    return error == 0 || complain("cannot write " + *path, error);
}

// Everything after the options: settings, template, render, output; the exit status.
int run(const Options& options, Input& input) {
    kiv::Global global;
    if (!applySettings(options.settings, global))
        return usageOrFileError;
    if (const int status = loadInput(options.input, input); status != 0)
        return status;
    global.diagnostics = options.trace ? &std::cerr : nullptr;
    if (options.safe)
        global.allowCall = global.allowRead = false;
    global.includeRoot = includeRoot(options);
    global.allowInclude = !options.safe || options.includeRoot.has_value();
    global.strict = options.strict;
    applyLimits(options, global);
    global.escape = escapeMode(options);

    std::optional<StandardErrorLog> log;
    std::optional<WarningLog> warnings;
    if (options.log)
        log.emplace();
    else if (!options.quiet)
        warnings.emplace(input.name);
    const std::unique_ptr<vantor::MString> output = renderInput(input, options.input, global);
    if (options.dump)
        global.dump(std::cerr);
    if (!output)
        return templateFault;
    return writeOutput(*output, options.output) ? 0 : usageOrFileError;
}

} // namespace

// A failed allocation or a text too long for a string, wherever it happens, is a fault of
// the run like any other; its report needs no memory.
int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return usageOrFileError;
    if (options.help || options.version)
        return printInformation(options);

    Input input;
    input.name = options.input == "-" ? "<stdin>" : options.input;
    try {
        return run(options, input);
    } catch (const std::bad_alloc&) {
        reportFault(input, "Out of memory.");
    } catch (const std::length_error&) {
        reportFault(input, "Text is too long.");
    }
    return templateFault;
}
