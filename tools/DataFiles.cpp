#include "DataFiles"

#include "../Vantor/Exception"
#include "../engine/Data"
#include "../engine/Fault"
#include "../engine/RunDocuments"
#include "FaultReport"
#include "FileBytes"

#include <memory>
#include <new>
#include <stdexcept>
#include <string>

namespace kiv::tools {

namespace {

// The format of the data file path: by its name, else the one given.
DataFormat formatOf(const std::string& path, DataFormat given) {
    if (path.ends_with(".json"))
        return DataFormat::json;
    if (path.ends_with(".yaml") || path.ends_with(".yml"))
        return DataFormat::yaml;
    return given;
}

// The name that messages give the data file path.
std::string nameOf(const std::string& path) {
    return path == "-" ? "<stdin>" : path;
}

// Reports the fault that loading text raised, at its place in text when it has one.
void reportDataFault(const std::string& name, std::string_view text,
                     const vantor::Exception& fault) {
    const std::optional<kiv::Position> position =
        kiv::positionIn(vantor::ZString(text.data(), text.size()), fault.where);
    if (position)
        reportFault(name, *position, kiv::dataFaultMessage(fault.text));
    else
        reportFault(name, fault.text);
}

// Loads the data of the file path into data, or reports why it cannot.
DataLoading loadFile(const std::string& path, DataFormat given,
                     std::shared_ptr<const kiv::Data>& data) {
    const std::string name = nameOf(path);
    std::string text;
    switch (readFile(path, text, largestVariablesFile)) {
    case Reading::whole:
        break;
    case Reading::tooLarge:
        reportFault(name, "data file is too large.");
        return DataLoading::unreadable;
    case Reading::failed:
        return DataLoading::unreadable;
    }
    try {
        data = formatOf(path, given) == DataFormat::json
                   ? kiv::Data::fromJson(text, kiv::Data::Root::record)
                   : kiv::Data::fromYaml(text, kiv::Data::Root::record);
        return DataLoading::loaded;
    } catch (const vantor::Exception& fault) {
        reportDataFault(name, text, fault);
    } catch (const std::bad_alloc&) {
        reportFault(name, "Out of memory.");
    } catch (const std::length_error&) {
        reportFault(name, "Data is too large.");
    }
    return DataLoading::faulty;
}

} // namespace

DataLoading loadDataFiles(const Options& options, kiv::Global& global) {
    std::shared_ptr<const kiv::Data> data;
    for (const std::string& path : options.dataFiles) {
        std::shared_ptr<const kiv::Data> file;
        if (const DataLoading loading = loadFile(path, options.dataFormat, file);
            loading != DataLoading::loaded)
            return loading;
        data = data ? kiv::Data::merged(*data, *file) : std::move(file);
    }
    global.data = std::move(data);
    return DataLoading::loaded;
}

} // namespace kiv::tools
