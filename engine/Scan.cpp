// The scans at each level. A vector form tests the whole blocks from p on and returns true
// with p on the first stop, or false with p on the first byte it did not test; the form of
// the next lower level then goes on from there.
#include "Scan"

#include <cstring>

#if defined(KIV_SCAN_AVX2)
#include <immintrin.h>
#endif

namespace kiv {

SimdLevel detectSimdLevel() {
#if defined(KIV_SCAN_AVX2)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return SimdLevel::avx2;
#endif
    // SSE2 belongs to every x86-64 processor.
    return buildSimdLevel == SimdLevel::scalar ? SimdLevel::scalar : SimdLevel::sse2;
}

namespace {

// Whether one of a block's candidates (the bits of mask, counted from at) is a stop that stops
// takes whole: true with p on the first such.
template <class Stops>
[[gnu::always_inline]] inline bool takeFirstStop(unsigned mask, const char* at, const char* end,
                                                 const Stops& stops, const char*& p) {
    if (mask == 0) [[likely]]
        return false;
    for (; mask != 0; mask &= mask - 1) {
        const char* hit = at + __builtin_ctz(mask);
        if (stops.at(hit, end)) {
            p = hit;
            return true;
        }
    }
    return false;
}

#if defined(KIV_SCAN_SSE2)
// The long plain-text scan over the blocks of 16 bytes that have one more byte after them,
// copying each block to to when Copy.
template <bool Copy>
bool longPlainTextStopSse2(const char*& p, const char* end, char* to, const PlainTextStops& stops) {
    for (; end - p > 16; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        if constexpr (Copy) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
            to += 16;
        }
        if (takeFirstStop(plainTextCandidatesSse2(bytes, next), p, end, stops, p))
            return true;
    }
    return false;
}

#endif

#if defined(KIV_SCAN_AVX2)
// The bytes of next that are not in the set of the nibble tables low and high, as 0xff
// bytes: the lookup of ByteSet.
__attribute__((target("avx2"))) inline __m256i nonMembers(__m256i next, __m256i low, __m256i high) {
    const __m256i nibble = _mm256_set1_epi8(15);
    const __m256i lowBits = _mm256_shuffle_epi8(low, _mm256_and_si256(next, nibble));
    const __m256i highBits =
        _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(next, 4), nibble));
    return _mm256_cmpeq_epi8(_mm256_and_si256(lowBits, highBits), _mm256_setzero_si256());
}

__attribute__((target("avx2"))) inline __m256i broadcastTable(const std::array<char, 16>& table) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// The long plain-text scan over the blocks of 32 bytes that have one more byte after them: the
// first letters by their nibbles, then each stop so picked out whole; copying each block to to
// when Copy. A leaf, so that the loop keeps its constants and its pointers in registers.
template <bool Copy>
__attribute__((target("avx2"))) bool longPlainTextStopAvx2(const char*& p, const char* end,
                                                           char* to, const PlainTextStops& stops) {
    const __m256i angle = _mm256_set1_epi8('<');
    const __m256i hash = _mm256_set1_epi8('#');
    const __m256i dollar = _mm256_set1_epi8('$');
    const __m256i bracket = _mm256_set1_epi8('[');
    const __m256i low = broadcastTable(stops.firsts.low);
    const __m256i high = broadcastTable(stops.firsts.high);
    const char* at = p;
    for (; end - at > 32; at += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        if constexpr (Copy) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
            to += 32;
        }
        const __m256i tags =
            _mm256_andnot_si256(nonMembers(next, low, high), _mm256_cmpeq_epi8(bytes, angle));
        const __m256i references = _mm256_and_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, hash), _mm256_cmpeq_epi8(bytes, dollar)),
            _mm256_cmpeq_epi8(next, bracket));
        const __m256i candidates = _mm256_or_si256(tags, references);
        if (takeFirstStop(static_cast<unsigned>(_mm256_movemask_epi8(candidates)), at, end, stops,
                          p))
            return true;
    }
    p = at;
    return false;
}

// findContainerStop over the blocks of 32 bytes that have two more bytes after them: the bytes
// after "<" are tested by their nibbles in the vector step against the tables of the first
// bytes, and the stops it picks out are tested whole; with References, a "#" or "$" followed
// by "[" is picked out as well. Returns true with p on the first stop, or false with p on the
// first byte not tested.
template <bool References>
__attribute__((target("avx2"))) bool findContainerStopAvx2Blocks(const char*& p, const char* end,
                                                                 const ContainerStops& stops) {
    const __m256i angle = _mm256_set1_epi8('<');
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i endFirsts = _mm256_set1_epi8(stops.endFirst);
    const __m256i low = broadcastTable(stops.firsts->low);
    const __m256i high = broadcastTable(stops.firsts->high);
    const char* at = p;
    for (; end - at > 33; at += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 2));
        const __m256i angles = _mm256_cmpeq_epi8(bytes, angle);
        const __m256i endTags =
            _mm256_and_si256(_mm256_cmpeq_epi8(next, slash), _mm256_cmpeq_epi8(after, endFirsts));
        __m256i candidates =
            _mm256_or_si256(_mm256_and_si256(angles, endTags),
                            _mm256_andnot_si256(nonMembers(next, low, high), angles));
        if constexpr (References) {
            const __m256i starts = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('#')),
                                                   _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('$')));
            candidates = _mm256_or_si256(
                candidates,
                _mm256_and_si256(starts, _mm256_cmpeq_epi8(next, _mm256_set1_epi8('['))));
        }
        if (takeFirstStop(static_cast<unsigned>(_mm256_movemask_epi8(candidates)), at, end, stops,
                          p))
            return true;
    }
    p = at;
    return false;
}
#endif

} // namespace

namespace {

// The long plain-text scan at level, with the bytes before the stop copied to to when Copy.
template <bool Copy>
const char* longPlainTextStop(const char* p, const char* end, char* to, const PlainTextStops& stops,
                              SimdLevel level) {
    const char* const from = p;
    // Where the bytes from p go; null, and never offset, without Copy.
    const auto target = [&] { return Copy ? to + (p - from) : nullptr; };
#if defined(KIV_SCAN_AVX2)
    if (level == SimdLevel::avx2 && end - p > 32 &&
        longPlainTextStopAvx2<Copy>(p, end, target(), stops))
        return p;
#endif
#if defined(KIV_SCAN_SSE2)
    if (level != SimdLevel::scalar && end - p > 16 &&
        longPlainTextStopSse2<Copy>(p, end, target(), stops))
        return p;
#else
    (void)level;
#endif
    const char* stop = end;
    for (const char* q = p; end - q >= 2; ++q) {
        if (plainTextStopBytes(*q) && stops.at(q, end)) {
            stop = q;
            break;
        }
    }
    if constexpr (Copy)
        std::memcpy(target(), p, static_cast<size_t>(stop - p));
    return stop;
}

} // namespace

const char* findLongPlainTextStop(const char* p, const char* end, const PlainTextStops& stops,
                                  SimdLevel level) {
    return longPlainTextStop<false>(p, end, nullptr, stops, level);
}

const char* copyToPlainTextStop(const char* p, const char* end, char* to,
                                const PlainTextStops& stops, SimdLevel level) {
    return longPlainTextStop<true>(p, end, to, stops, level);
}

#if defined(KIV_SCAN_AVX2)
const char* findContainerStopAvx2(const char* p, const char* end, const ContainerStops& stops) {
    const bool found = stops.references ? findContainerStopAvx2Blocks<true>(p, end, stops)
                                        : findContainerStopAvx2Blocks<false>(p, end, stops);
    if (found || findContainerStopSse2(p, end, stops))
        return p;
    return findContainerStop(p, end, stops, SimdLevel::scalar);
}
#endif

#if defined(KIV_SCAN_AVX2)
namespace {

// The bytes of htmlSpecialBytes among the 32 at p, as a bit mask.
__attribute__((target("avx2"))) inline unsigned htmlSpecialsAvx2(const char* p) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i marks =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('&')),
                                        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('<'))),
                        _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('>')));
    const __m256i quotes = _mm256_or_si256(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('"')),
                                           _mm256_cmpeq_epi8(bytes, _mm256_set1_epi8('\'')));
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(marks, quotes)));
}

} // namespace

__attribute__((target("avx2"))) const char* findHtmlSpecialAvx2(const char* p, const char* end) {
    for (; end - p > 32; p += 32) {
        if (const unsigned mask = htmlSpecialsAvx2(p); mask != 0)
            return p + __builtin_ctz(mask);
    }
    // The last block ends at end: the bytes it shares with the one before hold no special.
    const unsigned mask = htmlSpecialsAvx2(end - 32);
    return mask != 0 ? end - 32 + __builtin_ctz(mask) : end;
}
#endif

} // namespace kiv
