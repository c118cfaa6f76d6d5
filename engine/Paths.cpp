/*
 * Looks up dotted names such as "a.b.c" among the globals, the data attached to them and an
 * element's locals. A lookup splits off the first part, finds it in a store or at the data's root,
 * and walks the rest down with stepInto; an empty Found means that nothing was there. JSON text is
 * appended here too, within the limits of the run.
 */
#include "Paths"

#include "Global"
#include "Grammar"
#include "Limits"
#include "OpenElement"
#include "Run"

#include <stdexcept>

using vantor::MString;

namespace kiv {

namespace {

// The first part of path and the rest after its ".", empty for a single name.
std::pair<std::string_view, std::string_view> splitFirst(std::string_view path) {
    const size_t dot = path.find('.');
    if (dot == std::string_view::npos)
        return {path, {}};
    return {path.substr(0, dot), path.substr(dot + 1)};
}

} // namespace

void appendJsonForRun(std::string& json, Data::Node node, const Run* run, size_t before,
                      const char* where) {
    // roomToGrow gives the size that the whole text may reach, 0 for no limit: with a room of 100
    // and 30 bytes before, the JSON may take 70.
    const size_t room = run ? run->roomToGrow(before) : 0;
    const size_t most = room != 0 ? (room > before ? room - before : 0) : maxDocumentLength;
    if (Data::appendJson(json, node, most))
        return;
    // Raises the fault of the limit that was passed, if one was; otherwise the length error below
    // stands.
    if (room != 0)
        run->checkText(before + json.size(), where);
    throw std::length_error("JSON text too long");
}

Data::Node stepInto(Data::Node node, std::string_view rest) {
    while (node && !rest.empty()) {
        const auto [part, after] = splitFirst(rest);
        node = node.child(part);
        rest = after;
    }
    return node;
}

Found readGlobal(Global& global, std::string_view name, const char* where) {
    if (const Found found = findGlobalPath(global, name))
        return found;
    if (!isPath(name))
        return {&global.read(vantor::ZString(name.data(), name.size()), where), {}};
    if (global.strict)
        Global::undefinedVariable(name, false, where);
    return {};
}

Found findGlobalPath(Global& global, std::string_view path) {
    // The whole path is tried as a variable's name first, so a variable named "a.b" wins over b
    // within the data's a.
    if (const MString* text = global.find(path))
        return {text, {}};
    const auto [first, rest] = splitFirst(path);
    if (rest.empty())
        return global.data ? Found{nullptr, global.data->root().find(first)} : Found{};
    // A variable hides data of the same name, and its text has no parts to step into.
    if (global.find(first))
        return {};
    if (!global.data)
        return {};
    return {nullptr, stepInto(global.data->root().find(first), rest)};
}

Found findLocalPath(const OpenElement* element, std::string_view path) {
    if (!element)
        return {};
    const auto [first, rest] = splitFirst(path);
    const LocalStore::Entry* entry = element->findLocal(first);
    if (entry && rest.empty())
        return foundOf(*entry);
    if (!entry || !entry->node)
        return {};
    return {nullptr, stepInto(entry->node, rest)};
}

} // namespace kiv
