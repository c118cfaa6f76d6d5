// Fuzz target: the scanning and conversion operations of ZString on arbitrary bytes, at
// arbitrary cursor positions. The first bytes choose positions and sizes; the rest is the text.
#include "../Vantor/Exception"
#include "../Vantor/MString"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// The text under test in a buffer of its own, so that a read past its end is caught.
struct Input {
    std::vector<char> text;
    size_t cursor = 0;     // where the operations start
    size_t maxSize = 0;    // bound for split
    std::string delimiter; // for split and find
};

Input decode(const uint8_t* bytes, size_t size) {
    Input input;
    if (size < 3)
        return input;
    size_t delimiterLength = bytes[2] % 4;
    size_t header = 3 + delimiterLength;
    if (size < header)
        return input;
    input.delimiter.assign(reinterpret_cast<const char*>(bytes + 3), delimiterLength);
    input.text.assign(bytes + header, bytes + size);
    input.cursor = input.text.empty() ? 0 : bytes[0] % (input.text.size() + 1);
    input.maxSize = 1 + bytes[1] % 16;
    return input;
}

// A view of the text with its cursor at the chosen position.
vantor::ZString viewAt(Input& input) {
    vantor::ZString view(input.text.data(), input.text.size());
    view.incrementCursor(static_cast<int>(input.cursor));
    return view;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    Input input = decode(bytes, size);
    if (input.text.empty())
        return 0;

    vantor::ZString view = viewAt(input);
    view.split(input.delimiter, input.maxSize);

    view = viewAt(input);
    view.getContainer();

    view = viewAt(input);
    view.asDouble();
    view.asInteger();

    view = viewAt(input);
    while (!view.eod())
        view.goeol();

    view = viewAt(input);
    view.find(vantor::ZString(input.delimiter.data(), input.delimiter.size()));

    view = viewAt(input);
    view.ifCRLF();
    view.lineIsWhitespace();

    vantor::MString copy(viewAt(input));
    copy.c_str();
    return 0;
}
