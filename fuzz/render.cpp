// Fuzz target: renders the input bytes as a document under the root tag, over a fixed set of
// data, with programs and files switched off and the work, memory and time limits set, so that every input ends within
// milliseconds. An Exception is an expected outcome; anything else (a crash, a leak, a hang) is a
// fault.
#include "../engine/Render"
#include "fixed_data.h"
#include "../Vantor/Exception"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    kiv::Global global;
    global.diagnostics = nullptr;
    global.data = kivfuzz::fixedData();
    global.allowCall = false;
    global.allowRead = false;
    global.allowInclude = false; // the fuzzer must not read files
    global.maxOutput = 1000000;
    global.maxPasses = 1000;
    global.maxMemory = 16000000;
    global.maxTime = 20000;                // a safety net only: well above the fuzzer's own timeout
    global.strict = size % 2 == 1;         // half of the inputs read their variables strictly
    global.filterTagLines = size % 5 == 0; // a fifth filter tag lines from the start of the run
    try {
        kiv::render(vantor::ZString(bytes, size), global);
    } catch (const vantor::Exception&) {
    }
    return 0;
}
