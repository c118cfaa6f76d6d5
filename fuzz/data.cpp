// Fuzz target: arbitrary bytes loaded as JSON and as YAML. A fault must name a place within
// the text, and for JSON the locating pass must find every fault the parser finds (its message
// never the parser's own); a tree must take bytes in proportion to the text, and its JSON must
// load again to the same JSON.
#include "../engine/Data"
#include "../Vantor/Exception"

#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace {

using kiv::Data;

// The JSON that a tree's shared nodes may stand for, written at most.
constexpr size_t largestJson = size_t{1} << 22;

void check(bool holds) {
    if (!holds)
        std::abort();
}

// Whether the message of fault is one of the parser's own, which the locating pass should
// have replaced with its own.
bool isParsersMessage(const std::string& fault) {
    for (int code = 0; code < simdjson::NUM_ERROR_CODES; ++code) {
        const std::string message =
            simdjson::error_message(static_cast<simdjson::error_code>(code));
        if (fault.ends_with(": " + message))
            return true;
    }
    return false;
}

// The tree that load gives text, or null when it faults, whose place must lie in text.
template <typename Load> std::shared_ptr<const Data> loaded(Load load, std::string_view text) {
    try {
        return load(text);
    } catch (const vantor::Exception& e) {
        check(e.text.starts_with("Data error at line "));
        check(e.where >= text.data() && e.where <= text.data() + text.size());
        check(!isParsersMessage(e.text));
    }
    return nullptr;
}

// Checks a loaded tree: its size, and that its JSON loads again to the same JSON.
void checkTree(const Data& data, std::string_view text) {
    check(data.bytesUsed() <= 64 * text.size() + 4096);
    std::string json;
    if (!Data::appendJson(json, data.root(), largestJson))
        return;
    // A YAML text's strings may hold bytes that are not UTF-8, which JSON cannot.
    if (!simdjson::validate_utf8(json.data(), json.size()))
        return;
    const std::shared_ptr<const Data> again = Data::fromJson(json);
    std::string twice;
    Data::appendJson(twice, again->root());
    check(twice == json);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    // The fuzzer's own buffer, of exactly size bytes, so that a read past its end is caught.
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    const auto json = [](std::string_view t) { return Data::fromJson(t); };
    const auto yaml = [](std::string_view t) { return Data::fromYaml(t); };
    if (const std::shared_ptr<const Data> data = loaded(json, text))
        checkTree(*data, text);
    if (const std::shared_ptr<const Data> data = loaded(yaml, text))
        checkTree(*data, text);
    return 0;
}
