/*
 * Joins the CPU model and count, read at run time, with the compiler and build type fixed at
 * compilation.
 */
#include "machine.h"

#include <fstream>
#include <thread>

namespace kivbench {

namespace {

std::string cpuModel() {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        // The first match ends the search; + 2 skips the colon and the space after it.
        if (line.compare(0, 10, "model name") == 0)
            return line.substr(line.find(':') + 2);
    }
    return "unknown CPU";
}

const char* compiler() {
#if defined(__clang__)
    return "clang++ " __clang_version__;
#else
    return "g++ " __VERSION__;
#endif
}

} // namespace

std::string machine() {
    // The count prints as 0 when the library cannot determine it.
    return cpuModel() + ", " + std::to_string(std::thread::hardware_concurrency()) +
           " logical CPUs, " + compiler() + ", " + KIV_BUILD_TYPE + " build";
}

} // namespace kivbench
