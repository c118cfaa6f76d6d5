# How kiv's own targets are built. Every flag here is a property of kiv's targets, never of
# the directory, so that none reaches a project that builds kiv as a subproject.

# kiv_options: the warnings, sanitizers and fuzz instrumentation of kiv's own targets. Each
# links it privately (the libraries through $<BUILD_INTERFACE:...>, so that it is not exported);
# its link options still reach the programs that link the static libraries, as they must.
add_library(kiv_options INTERFACE)
target_compile_options(kiv_options INTERFACE -Wall -Wextra -Wpedantic)

# Everything built with sanitizers: ON for AddressSanitizer with UndefinedBehaviorSanitizer,
# which stop at the first report; thread for ThreadSanitizer, which reports every race and
# makes the program fail when it ends.
set(KIV_SANITIZE OFF CACHE STRING "Sanitizers to build with: OFF, ON (address,undefined) or thread")
set_property(CACHE KIV_SANITIZE PROPERTY STRINGS OFF ON thread)
if(KIV_SANITIZE STREQUAL "thread")
  set(KIV_SANITIZERS thread)
elseif(KIV_SANITIZE)
  set(KIV_SANITIZERS address,undefined)
endif()
if(KIV_SANITIZERS)
  target_compile_options(kiv_options INTERFACE -fsanitize=${KIV_SANITIZERS}
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kiv_options INTERFACE -fsanitize=${KIV_SANITIZERS})
  target_compile_definitions(kiv_options INTERFACE KIV_SANITIZED)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # g++ 12 reports false maybe-uninitialized warnings inside <regex> under the sanitizers.
    target_compile_options(kiv_options INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

# libFuzzer targets, which need clang.
option(KIV_FUZZ "Build the fuzz targets (clang only)" OFF)
if(KIV_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "KIV_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage instrumentation for the libraries; the targets link libFuzzer itself.
  target_compile_options(kiv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                         -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(kiv_options INTERFACE -fsanitize=address,undefined)
endif()

# The highest instruction-set level of the engine's scans: auto (and avx2) use the best the
# processor has, sse2 and scalar cap it, so that those forms can be built and tested anywhere.
# The Scan header reads the cap, so it is a public definition of the engine (KIV_SIMD_DEFINITIONS).
set(KIV_SIMD auto CACHE STRING "Highest level of the vector scans: auto, avx2, sse2 or scalar")
set_property(CACHE KIV_SIMD PROPERTY STRINGS auto avx2 sse2 scalar)
if(KIV_SIMD STREQUAL "scalar")
  set(KIV_SIMD_DEFINITIONS KIV_SIMD_CAP_SCALAR)
elseif(KIV_SIMD STREQUAL "sse2")
  set(KIV_SIMD_DEFINITIONS KIV_SIMD_CAP_SSE2)
elseif(NOT KIV_SIMD MATCHES "^(auto|avx2)$")
  message(FATAL_ERROR "KIV_SIMD must be auto, avx2, sse2 or scalar, not '${KIV_SIMD}'")
endif()

# The folder that holds Vantor/ and engine/, from which programs include their headers
# ("engine/Render"): the source tree here, include/kiv when installed.
set(KIV_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/kiv)
