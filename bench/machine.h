// What the benchmarks ran on, for the heading of their tables.
#ifndef KIV_BENCH_MACHINE_H
#define KIV_BENCH_MACHINE_H

#include <string>

namespace kivbench {

// The processor's model, its number of logical CPUs, the compiler and the build type of this
// build, as in "AMD EPYC, 15 logical CPUs, g++ 12.2.0, Release build".
std::string machine();

} // namespace kivbench

#endif
