/*
 * Turns the command line into an Options record, and that record into the settings of the
 * kiv::Global that a run renders with. parseOptions goes through the arguments once, matching each
 * against the flags and then the options with a value, and stops at the first fault, which it
 * reports. applyOptions needs the finished record, because the include root, the escaping mode and
 * the safe limits each depend on more than one option. Tables of names and member pointers connect
 * an option to its field.
 */
#include "Options"

#include "Complain"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <iterator>

namespace kiv::tools {

namespace {

// The limits that --safe sets where the command line gives none.
constexpr size_t safeMaxOutput = size_t{1} << 20;
// The usage text repeats the four safe limits in words, so a change here needs one there.
constexpr size_t safeMaxPasses = 1000000;
constexpr size_t safeMaxMemory = size_t{256} << 20;
constexpr size_t safeMaxTime = 10000;

// Printed exactly as it stands, line breaks and spacing included. Nothing derives it from the
// option tables, so a new option needs its line added by hand.
constexpr const char* usageText =
    R"(Usage: kiv [OPTIONS] [FILE]
Renders the template FILE (standard input if absent or "-") to standard output.
  -D NAME=VALUE  set the global NAME (repeatable; with --vars, the last wins)
  --vars FILE    set FILE's NAME=VALUE lines ("#" comments; at most 1 GiB)
  --data FILE    read FILE's JSON or YAML record as data (repeatable, merged)
  --data-format FORMAT  json (default) or yaml, for "-" and other file names
  -o FILE        write the result to FILE (left as it was when rendering fails)
  --escape MODE  html (HTML-escape values; default for *.html.kiv) or none
  --safe         disable call, read and include; limits not given become
                 1 MiB output, 1000000 passes, 256 MiB memory and 10000 ms
  --include-root DIR  include only files below DIR (FILE's folder by default)
  --max-output BYTES  bound every output and variable (0: no bound)
  --max-passes N      bound the loop passes, includes and renders (0: no bound)
  --max-memory BYTES  bound the text the run holds at once (0: no bound)
  --max-time MS       bound the run's time in milliseconds (0: no bound)
  --max-nesting N     bound the nesting of elements (0: the default, 256)
  --strict       make a read of an undefined variable an error
  --check        render nothing; report every fault of FILE... and its includes
  --filter-tag-lines  lines of nothing but tags leave no line of their own
  --quiet        do not write the template's warnings to standard error
  --trace, --log  write diagnostic lines, or every log line, to standard error
  --dump         write the global variables to standard error after the run
  -h, --help, --version  print this help or the version and exit
Exit status: 0 success, 1 template or data fault, 2 usage or file error.
)";

// A limit option, the field it sets and the largest value that field holds.
struct LimitOption {
    const char* name;
    // Empty means the option was not given, which differs from a given 0: under --safe the first
    // takes the safe default, the second lifts the bound.
    std::optional<size_t> Options::*limit;
    size_t largest;
};

// An entry here is enough for an option to be recognised and parsed, but applyLimits must still
// copy its field to the global. --max-nesting stops at INT_MAX because it is cast to int there.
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
    // For an unsigned number from_chars accepts no sign, blank or base prefix, and it stops at the
    // first byte that is not a digit.
    const auto [stop, error] = std::from_chars(value.data(), end, number);
    // Each test catches a different input: "12k" stops before the end; a number too big for size_t
    // consumes all its digits, so only error shows it; 2147483648 for --max-nesting parses well
    // where size_t has 64 bits but exceeds its largest value.
    if (value.empty() || stop != end || error != std::errc() || number > option.largest)
        return complain(std::string(option.name) + " " + value + ": expected a number from 0 to " +
                        std::to_string(option.largest));
    // Set only after every check has passed; when an option is repeated, the last value wins.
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

// format := "json" | "yaml"
bool parseDataFormat(const std::string& value, Options& options) {
    if (value == "json")
        options.dataFormat = DataFormat::json;
    else if (value == "yaml")
        options.dataFormat = DataFormat::yaml;
    else
        return complain("--data-format " + value + ": expected json or yaml");
    return true;
}

// Sets the limits of the command line, and for --safe the defaults of those not given.
void applyLimits(const Options& options, kiv::Global& global) {
    const auto limit = [&](const std::optional<size_t>& given, size_t safeDefault) {
        // With --safe, an absent --max-output gives 1048576 and "--max-output 0" gives 0, no
        // bound. Without --safe an absent limit is 0 as well.
        return given.value_or(options.safe ? safeDefault : 0);
    };
    global.maxOutput = limit(options.maxOutput, safeMaxOutput);
    global.maxPasses = limit(options.maxPasses, safeMaxPasses);
    global.maxMemory = limit(options.maxMemory, safeMaxMemory);
    global.maxTime = limit(options.maxTime, safeMaxTime);
    // Nesting has no safe default: when it is not given, the global keeps the value it already
    // has. The cast cannot overflow, as parseLimit refuses anything above INT_MAX.
    if (options.maxNesting)
        global.maxNesting = static_cast<int>(*options.maxNesting);
}

// The escaping mode of the run: the one given, else html for a template file named
// *.html.kiv (an HTML page), else none.
kiv::Escape escapeMode(const Options& options) {
    if (options.escape)
        return *options.escape;
    // The match is case-sensitive and on the end of the name: "page.html.kiv" gives html, while
    // "page.kiv" and "-" give none.
    return options.input.ends_with(".html.kiv") ? kiv::Escape::html : kiv::Escape::none;
}

// The folder below which includes are read: the one given, else the template's, else (for
// standard input) the working directory.
std::string includeRoot(const Options& options) {
    if (options.includeRoot)
        return *options.includeRoot;
    // "pages/a.kiv" gives "pages"; a bare "a.kiv" has an empty parent, which becomes "." below.
    const std::filesystem::path folder = std::filesystem::path(options.input).parent_path();
    return options.input == "-" || folder.empty() ? "." : folder.string();
}

// The flag that argument names, or null.
bool Options::*flagNamed(const std::string& argument) {
    static const struct {
        const char* name;
        bool Options::*flag;
    } flags[] = {{"--safe", &Options::safe},      {"--strict", &Options::strict},
                 {"--quiet", &Options::quiet},    {"--trace", &Options::trace},
                 {"--log", &Options::log},        {"--dump", &Options::dump},
                 {"--check", &Options::check},    {"--filter-tag-lines", &Options::filterTagLines},
                 {"-h", &Options::help},          {"--help", &Options::help},
                 {"--version", &Options::version}};
    const auto flag = std::find_if(std::begin(flags), std::end(flags),
                                   [&](const auto& f) { return argument == f.name; });
    // The null member pointer tests as false, which lets parseOptions look up and test a flag in
    // one condition.
    return flag == std::end(flags) ? nullptr : flag->flag;
}

// The limit option that argument names, or null.
const LimitOption* limitNamed(const std::string& argument) {
    const auto limit = std::find_if(std::begin(limitOptions), std::end(limitOptions),
                                    [&](const auto& l) { return argument == l.name; });
    return limit == std::end(limitOptions) ? nullptr : limit;
}

// Whether argument names an option that is followed by its value.
bool takesValue(const std::string& argument) {
    // Keep this list in step with setValue: a name accepted here without a branch there would be
    // handled as -D.
    return limitNamed(argument) || argument == "-D" || argument == "--vars" ||
           argument == "--data" || argument == "--data-format" || argument == "-o" ||
           argument == "--escape" || argument == "--include-root";
}

// Sets the option that argument names to value; false, the fault complained of, when value
// does not suit it.
bool setValue(const std::string& argument, const std::string& value, Options& options) {
    if (const LimitOption* limit = limitNamed(argument))
        return parseLimit(*limit, value, options);
    if (argument == "--escape")
        return parseEscape(value, options);
    if (argument == "--data-format")
        return parseDataFormat(value, options);
    // -D is what remains after the named cases, so it has no test of its own. It shares one list
    // with --vars, in command-line order, which is what makes the later of two settings for a name
    // win. -o and --include-root overwrite an earlier value, while --data appends.
    if (argument == "-o")
        options.output = value;
    else if (argument == "--include-root")
        options.includeRoot = value;
    else if (argument == "--vars")
        options.settings.push_back({true, value});
    else if (argument == "--data")
        options.dataFiles.push_back(value);
    else if (value.find('=') == std::string::npos)
        return complain("-D " + value + ": expected NAME=VALUE");
    else
        options.settings.push_back({false, value});
    return true;
}

} // namespace

// options := { "-D" NAME=VALUE | "--vars" FILE | "--data" FILE | "--data-format" format
//            | "-o" FILE | "--escape" mode | "--include-root" DIR | limit NUMBER | flag }
//            [ "--" ] [ FILE ], several FILEs with "--check"
bool parseOptions(int argc, char** argv, Options& options) {
    bool inputGiven = false;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // A lone "-" and an empty argument count as files, not options. After "--" everything
        // does, even a name such as "-x.kiv" or a second "--".
        if (optionsEnded || argument.size() <= 1 || argument[0] != '-') {
            // Every file is collected for --check, but only the first becomes the input to render.
            options.checked.push_back(argument);
            if (!inputGiven)
                options.input = argument;
            inputGiven = true;
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (bool Options::*flag = flagNamed(argument)) {
            options.*flag = true;
        } else if (!takesValue(argument)) {
            return complain("unknown option " + argument + " (see kiv --help)");
        } else if (i + 1 == argc) {
            // This test must precede the next branch, which reads argv[++i]. That step also
            // consumes the value, so the loop never sees it as an argument, even if it starts with
            // "-".
            return complain("option " + argument + " needs an argument");
        } else if (!setValue(argument, argv[++i], options)) {
            // setValue has already reported the fault.
            return false;
        }
    }
    // Tested after the loop because --check may follow the files it applies to.
    if (options.checked.size() > 1 && !options.check)
        return complain("unexpected argument " + options.checked[1] + " (one FILE at most)");
    if (options.check && options.checked.empty())
        options.checked.push_back("-");
    // Counts the uses of standard input: "--data - page.kiv" makes one and passes, while "--data -
    // -" makes two and is refused, since the first reader would leave nothing for the second.
    const auto readers = std::count(options.dataFiles.begin(), options.dataFiles.end(), "-") +
                         (options.input == "-" ? 1 : 0);
    if (readers > 1)
        return complain("standard input can be read once: as the template or as one data file");
    return true;
}

// Help takes precedence when both help and version are asked for.
bool printInformation(const Options& options) {
    if (options.help)
        std::cout << usageText;
    else
        std::cout << "kiv " << KIV_VERSION << '\n';
    // Without the flush, a failed write could stay hidden in the buffer; the stream's state after
    // it becomes the result, which main turns into the exit status.
    std::cout.flush();
    return static_cast<bool>(std::cout);
}

// Called after the settings and data files are loaded and before rendering, so the limits set here
// are not yet in the global while those load.
void applyOptions(const Options& options, kiv::Global& global) {
    global.diagnostics = options.trace ? &std::cerr : nullptr;
    if (options.safe)
        global.allowCall = global.allowRead = false;
    global.includeRoot = includeRoot(options);
    // Under --safe, includes need an explicit --include-root; the folder that includeRoot derives
    // from the template does not enable them.
    global.allowInclude = !options.safe || options.includeRoot.has_value();
    global.strict = options.strict;
    applyLimits(options, global);
    global.escape = escapeMode(options);
    global.filterTagLines = options.filterTagLines;
}

} // namespace kiv::tools
