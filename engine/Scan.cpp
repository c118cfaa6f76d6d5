// The scans at each level. A vector form tests whole blocks and returns the first stop it
// finds or the first byte it did not test; the form of the next lower level goes on from
// there, and finds at once a stop that it is given.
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

const char* findPlainTextStopScalar(const char* p, const char* end, const ByteSet& tagFirsts) {
    return findPlainTextStop(p, end, tagFirsts, SimdLevel::scalar);
}

const char* copyToPlainTextStopScalar(const char* p, const char* end, char* to,
                                      const ByteSet& tagFirsts) {
    const char* stop = findPlainTextStopScalar(p, end, tagFirsts);
    std::memcpy(to, p, static_cast<size_t>(stop - p));
    return stop;
}

const char* findContainerStopScalar(const char* p, const char* end, const ContainerStops& stops) {
    for (;; ++p) {
        p = findByte(p, end, '<', SimdLevel::scalar);
        if (end - p < 2)
            return end;
        if (stops.at(p, end))
            return p;
    }
}

#if defined(KIV_SCAN_SSE2)
// copyToPlainTextStop over the blocks of 16 bytes that have one more byte after them, with
// the test of findPlainTextStop.
const char* copyToPlainTextStopSse2(const char* p, const char* end, char* to,
                                    const ByteSet& tagFirsts) {
    const __m128i angle = _mm_set1_epi8('<');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i dollar = _mm_set1_epi8('$');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i bracket = _mm_set1_epi8('[');
    for (; end - p > 16; p += 16, to += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), bytes);
        const __m128i tags =
            _mm_andnot_si128(_mm_cmpeq_epi8(next, slash), _mm_cmpeq_epi8(bytes, angle));
        const __m128i references =
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, hash), _mm_cmpeq_epi8(bytes, dollar)),
                          _mm_cmpeq_epi8(next, bracket));
        for (unsigned mask =
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(tags, references)));
             mask != 0; mask &= mask - 1) {
            const char* hit = p + __builtin_ctz(mask);
            if (mayEndPlainText(hit, tagFirsts))
                return hit;
        }
    }
    return p;
}

// findContainerStop over the blocks of 16 bytes that have two more bytes after them: a "<"
// not followed by "/", or followed by "/" and endFirst, is picked out and then looked at.
const char* findContainerStopSse2(const char* p, const char* end, const ContainerStops& stops) {
    const __m128i angle = _mm_set1_epi8('<');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i endFirsts = _mm_set1_epi8(stops.endFirst);
    for (; end - p > 17; p += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
        const __m128i angles = _mm_cmpeq_epi8(bytes, angle);
        const __m128i slashes = _mm_cmpeq_epi8(next, slash);
        const __m128i endTags = _mm_and_si128(slashes, _mm_cmpeq_epi8(after, endFirsts));
        const __m128i candidates =
            _mm_or_si128(_mm_and_si128(angles, endTags), _mm_andnot_si128(slashes, angles));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(candidates)); mask != 0;
             mask &= mask - 1) {
            const char* hit = p + __builtin_ctz(mask);
            if (stops.at(hit, end))
                return hit;
        }
    }
    return p;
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

__attribute__((target("avx2"))) __m256i broadcastTable(const std::array<char, 16>& table) {
    return _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(table.data())));
}

// copyToPlainTextStop over the blocks of 32 bytes that have one more byte after them, with
// the exact test: the first letters by their nibbles. A leaf, so that the loop keeps its
// constants and its pointers in registers.
__attribute__((target("avx2"))) const char*
copyToPlainTextStopAvx2(const char* p, const char* end, char* to, const ByteSet& tagFirsts) {
    const __m256i angle = _mm256_set1_epi8('<');
    const __m256i hash = _mm256_set1_epi8('#');
    const __m256i dollar = _mm256_set1_epi8('$');
    const __m256i bracket = _mm256_set1_epi8('[');
    const __m256i low = broadcastTable(tagFirsts.low);
    const __m256i high = broadcastTable(tagFirsts.high);
    for (; end - p > 32; p += 32, to += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
        const __m256i tags =
            _mm256_andnot_si256(nonMembers(next, low, high), _mm256_cmpeq_epi8(bytes, angle));
        const __m256i references = _mm256_and_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, hash), _mm256_cmpeq_epi8(bytes, dollar)),
            _mm256_cmpeq_epi8(next, bracket));
        const unsigned mask =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_or_si256(tags, references)));
        if (mask != 0)
            return p + __builtin_ctz(mask);
    }
    return p;
}

// findContainerStop over the blocks of 32 bytes that have two more bytes after them, with
// the exact test.
__attribute__((target("avx2"))) const char* findContainerStopAvx2(const char* p, const char* end,
                                                                  const ContainerStops& stops) {
    const __m256i angle = _mm256_set1_epi8('<');
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i ownFirsts = _mm256_set1_epi8(stops.ownFirst);
    const __m256i splitFirsts = _mm256_set1_epi8(stops.splitFirst);
    const __m256i endFirsts = _mm256_set1_epi8(stops.endFirst);
    const __m256i low = broadcastTable(stops.heads.low);
    const __m256i high = broadcastTable(stops.heads.high);
    for (; end - p > 33; p += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        const __m256i angles = _mm256_cmpeq_epi8(bytes, angle);
        const __m256i endTags =
            _mm256_and_si256(_mm256_cmpeq_epi8(next, slash), _mm256_cmpeq_epi8(after, endFirsts));
        const __m256i named =
            _mm256_or_si256(endTags, _mm256_or_si256(_mm256_cmpeq_epi8(next, ownFirsts),
                                                     _mm256_cmpeq_epi8(next, splitFirsts)));
        const __m256i stopsHere =
            _mm256_or_si256(_mm256_and_si256(angles, named),
                            _mm256_andnot_si256(nonMembers(next, low, high), angles));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(stopsHere));
        if (mask != 0)
            return p + __builtin_ctz(mask);
    }
    return p;
}
#endif

} // namespace

const char* copyToPlainTextStop(const char* p, const char* end, char* to, const ByteSet& tagFirsts,
                                SimdLevel level) {
    const char* const from = p;
    switch (level) {
    case SimdLevel::avx2:
#if defined(KIV_SCAN_AVX2)
        p = copyToPlainTextStopAvx2(p, end, to, tagFirsts);
#endif
        [[fallthrough]];
    case SimdLevel::sse2:
#if defined(KIV_SCAN_SSE2)
        p = copyToPlainTextStopSse2(p, end, to + (p - from), tagFirsts);
#endif
        [[fallthrough]];
    case SimdLevel::scalar:
        break;
    }
    return copyToPlainTextStopScalar(p, end, to + (p - from), tagFirsts);
}

const char* findContainerStop(const char* p, const char* end, const ContainerStops& stops,
                              SimdLevel level) {
    switch (level) {
    case SimdLevel::avx2:
#if defined(KIV_SCAN_AVX2)
        p = findContainerStopAvx2(p, end, stops);
#endif
        [[fallthrough]];
    case SimdLevel::sse2:
#if defined(KIV_SCAN_SSE2)
        p = findContainerStopSse2(p, end, stops);
#endif
        [[fallthrough]];
    case SimdLevel::scalar:
        break;
    }
    return findContainerStopScalar(p, end, stops);
}

} // namespace kiv
