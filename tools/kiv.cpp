// kiv: renders a template file and writes the result to standard output or to a file.
//
// Exit status: 0 on success, 1 when the template or a data file has a fault, 2 for a usage
// error or a file that cannot be read or written. With --check it renders nothing and checks
// the templates it is given (see Check).
#include "../Vantor/Exception"
#include "../Vantor/MString"
#include "../engine/Global"
#include "../engine/Limits"
#include "../engine/Render"
#include "Check"
#include "DataFiles"
#include "FaultReport"
#include "FileBytes"
#include "LogSinks"
#include "Options"
#include "OutputFile"
#include "VarsFile"

#include <climits>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using namespace kiv::tools;

constexpr int templateFault = 1;
constexpr int usageOrFileError = 2;

// The template and the name that its fault messages give it.
struct Input {
    std::string name;
    std::string text;
};

// Reads the template; 0 when it was read whole, else the exit status, its reason reported.
int loadInput(const std::string& path, Input& input) {
    switch (readFile(path, input.text, kiv::maxDocumentLength)) {
    case Reading::whole:
        return 0;
    case Reading::tooLarge:
        reportFault(input.name, "Document is too large.");
        return templateFault;
    case Reading::failed:
        break;
    }
    return usageOrFileError;
}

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
        reportFault(input.name, global, e.where, e.text);
    }
    return nullptr;
}

// Everything after the options: settings, data, template, render, output; the exit status.
int run(const Options& options, Input& input) {
    kiv::Global global;
    if (!applySettings(options.settings, global))
        return usageOrFileError;
    switch (loadDataFiles(options, global)) {
    case DataLoading::loaded:
        break;
    case DataLoading::faulty:
        return templateFault;
    case DataLoading::unreadable:
        return usageOrFileError;
    }
    if (const int status = loadInput(options.input, input); status != 0)
        return status;
    applyOptions(options, global);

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
        return printInformation(options) ? 0 : usageOrFileError;
    if (options.check)
        return checkTemplates(options.checked, options);

    Input input;
    input.name = options.input == "-" ? "<stdin>" : options.input;
    try {
        return run(options, input);
    } catch (const std::bad_alloc&) {
        reportFault(input.name, "Out of memory.");
    } catch (const std::length_error&) {
        reportFault(input.name, "Text is too long.");
    }
    return templateFault;
}
