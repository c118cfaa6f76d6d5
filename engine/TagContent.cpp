// Content processing: text is copied, references replaced, nested elements dispatched.
#include "Tag"

#include "__call"
#include "__comment"
#include "__for"
#include "__if"
#include "__kiv"
#include "__mysql"
#include "__read"
#include "__set"
#include "__while"

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

using vantor::MString;
using vantor::ZString;

namespace kiv {

namespace {

// Runs one element with the tag class T: built on the cursor, destroyed at once, so that
// its output lands in the parent's output where the element stood.
template <typename T> void runTag(ZString& in, MString& parent, Global& global) {
    T tag(in, parent, global);
    tag.prepareHandOver();
}

struct TagClass {
    std::string_view name;
    void (*run)(ZString& in, MString& parent, Global& global);
};

// The names of the template language, in the order in which they are tried.
constexpr TagClass tagClasses[] = {
    {"mysql", runTag<__mysql>}, {"comment", runTag<__comment>}, {"for", runTag<__for>},
    {"if", runTag<__if>},       {"kiv", runTag<__kiv>},         {"read", runTag<__read>},
    {"set", runTag<__set>},     {"call", runTag<__call>},       {"while", runTag<__while>},
};

// For each byte, the set of tag classes whose name begins with it, as bits by index.
const std::array<unsigned, 256> tagClassesByFirstLetter = [] {
    std::array<unsigned, 256> table{};
    for (size_t index = 0; index < std::size(tagClasses); ++index)
        table[static_cast<unsigned char>(tagClasses[index].name[0])] |= 1u << index;
    return table;
}();

// Bytes at which plain text may stop: a tag, a local or a global reference can start there.
// A table makes the scan over plain text one lookup a byte.
const std::array<bool, 256> mayStopPlainText = [] {
    std::array<bool, 256> table{};
    table['<'] = table['#'] = table['$'] = true;
    return table;
}();

#if defined(__x86_64__)
// With AVX2, plain text is tested thirty-two bytes at a time, and a "<" only when the byte
// after it is the first letter of a tag name: a nibble-table lookup (vpshufb) tells that for
// every byte at once. The letters' high nibbles are numbered; for each nibble value, the
// tables hold the bits of the high nibbles that it completes to a first letter.
struct NibbleTables {
    std::array<char, 16> low{};
    std::array<char, 16> high{};
    int highNibbles = 0; // how many bits are in use
};

constexpr NibbleTables firstLetterNibbles = [] {
    NibbleTables tables;
    std::array<int, 16> bitOfHigh{};
    for (const TagClass& tagClass : tagClasses) {
        const auto letter = static_cast<unsigned char>(tagClass.name[0]);
        const int high = letter >> 4;
        if (bitOfHigh[high] == 0)
            bitOfHigh[high] = 1 << tables.highNibbles++;
        tables.high[high] = static_cast<char>(tables.high[high] | bitOfHigh[high]);
        tables.low[letter & 15] = static_cast<char>(tables.low[letter & 15] | bitOfHigh[high]);
    }
    return tables;
}();
static_assert(firstLetterNibbles.highNibbles <= 8, "one bit a high nibble must fit a byte");

// Copies plain text from p to to, 32 bytes at a time, over the whole blocks that have one
// more byte after them before limit, up to the first byte that may end plain text. Returns
// that byte, or the first byte not tested; the bytes before it are copied, and those of its
// block after it may be too (to has room for the bytes up to limit). Reading each byte once for the
// test and the copy halves the memory traffic of a long text. A leaf, so that the loop keeps its
// constants and its pointers in registers.
__attribute__((target("avx2"))) const char* copyToPlainTextStopAvx2(const char* p,
                                                                    const char* limit, char* to) {
    const __m256i angle = _mm256_set1_epi8('<');
    const __m256i hash = _mm256_set1_epi8('#');
    const __m256i dollar = _mm256_set1_epi8('$');
    const __m256i bracket = _mm256_set1_epi8('[');
    const __m256i nibble = _mm256_set1_epi8(15);
    const __m256i low = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(firstLetterNibbles.low.data())));
    const __m256i high = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(firstLetterNibbles.high.data())));
    for (; limit - p > 32; p += 32, to += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), bytes);
        const __m256i lowBits = _mm256_shuffle_epi8(low, _mm256_and_si256(next, nibble));
        const __m256i highBits =
            _mm256_shuffle_epi8(high, _mm256_and_si256(_mm256_srli_epi16(next, 4), nibble));
        const __m256i notLetter =
            _mm256_cmpeq_epi8(_mm256_and_si256(lowBits, highBits), _mm256_setzero_si256());
        const __m256i tags = _mm256_andnot_si256(notLetter, _mm256_cmpeq_epi8(bytes, angle));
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
#endif

} // namespace

void Tag::processContainer(ZString& container) {
    if (hasContainer && evaluate)
        parseContainer(container);
}

// content := { plain-text | local-reference | global-reference | element }
void Tag::parseContainer(ZString& in) {
    for (unsigned steps = 1; !in.eod(); ++steps) {
        appendPlainText(in);
        if (in.eod())
            break;
        const char stop = in.charAt(0);
        if (stop == '#')
            appendLocalReference(in);
        else if (stop == '$')
            appendGlobalReference(in);
        else
            dispatchTag(in);
        currentRun().checkText(out.getLength(), head.getData());
        if (steps % stepsBetweenClockReadings == 0)
            currentRun().checkTime(head.getData());
    }
}

// Whether an element of the language or a reference starts at p, a "<", "#" or "$".
bool Tag::startsElementOrReference(const char* p, const char* end) {
    if (end - p < 2)
        return false;
    if (*p != '<')
        return p[1] == '[';
    if (tagClassesByFirstLetter[static_cast<unsigned char>(p[1])] == 0)
        return false;
    ZString rest(p, static_cast<size_t>(end - p));
    return tagClassAt(rest) >= 0;
}

// The end of the plain text that starts at p: the first element or reference, or end; or,
// for a text that runs on past its first shortText bytes where the processor has AVX2,
// nullptr, and copyLongPlainText takes it over. With SSE2, sixteen bytes are tested at once,
// each with the byte after it: a "<" not followed by "/" and a "#" or "$" followed by "["
// may stop plain text, and are looked at before the next block is loaded. End tags and other
// uses of "#" and "$" are most of these bytes in a document, and passing over them in the
// vector test keeps the branches of the hot loop predictable.
const char* Tag::plainTextEnd(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i angle = _mm_set1_epi8('<');
    const __m128i hash = _mm_set1_epi8('#');
    const __m128i dollar = _mm_set1_epi8('$');
    const __m128i slash = _mm_set1_epi8('/');
    const __m128i bracket = _mm_set1_epi8('[');
    for (const char* const start = p; end - p > 16; p += 16) {
#if defined(__x86_64__)
        // A text that runs on past its first shortText bytes goes on with AVX2; the many
        // short texts between the elements and references of a document are not worth it.
        if (p - start == shortText && haveAvx2)
            return nullptr;
#endif
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i tags =
            _mm_andnot_si128(_mm_cmpeq_epi8(next, slash), _mm_cmpeq_epi8(bytes, angle));
        const __m128i references =
            _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, hash), _mm_cmpeq_epi8(bytes, dollar)),
                          _mm_cmpeq_epi8(next, bracket));
        for (unsigned mask =
                 static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(tags, references)));
             mask != 0; mask &= mask - 1) {
            const char* hit = p + __builtin_ctz(mask);
            if (startsElementOrReference(hit, end))
                return hit;
        }
    }
#endif
    for (; p < end; ++p) {
        if (mayStopPlainText[static_cast<unsigned char>(*p)] && startsElementOrReference(p, end))
            return p;
    }
    return end;
}

#if defined(__x86_64__)
// Copies the long plain text that starts at p into out and returns its end: its first
// shortText bytes, tested already, then the rest with AVX2, which writes into out's room
// directly. The room asked for is the rest of the container, which the text cannot outrun:
// one request in place of a chain of growths, each of which would copy the output or clear
// new pages for it.
const char* Tag::copyLongPlainText(const char* p, const char* end) {
    out.write(p, shortText);
    p += shortText;
    const char* const from = p;
    const char* stop = end;
    out.writeInPlace(static_cast<size_t>(end - from), [&](char* to) {
        for (;; ++p) {
            p = copyToPlainTextStopAvx2(p, end, to + (p - from));
            if (end - p <= 32) {
                // The rest is too short for the vector test.
                stop = plainTextEnd(p, end);
                std::memcpy(to + (p - from), p, static_cast<size_t>(stop - p));
                break;
            }
            // The test stopped at a byte that may end the text; its block is copied.
            if (startsElementOrReference(p, end)) {
                stop = p;
                break;
            }
        }
        return static_cast<size_t>(stop - from);
    });
    return stop;
}
#endif

// Appends the plain text at the cursor in one piece: everything up to the next element of
// the language or reference. A "<", "#" or "$" that starts neither is part of the text.
void Tag::appendPlainText(ZString& in) {
    const char* start = in.getCursor();
    const char* end = start + in.getLength();
    const char* stop = plainTextEnd(start, end);
#if defined(__x86_64__)
    if (stop == nullptr)
        stop = copyLongPlainText(start, end);
    else
#endif
        out.write(start, static_cast<size_t>(stop - start));
    in.incrementCursor(static_cast<int>(stop - start));
    currentRun().checkText(out.getLength(), head.getData());
}

// reference := ( "#[" | "$[" ) name "]": consumes it and returns the name; a name not closed
// at once by "]" raises error, located at the reference.
static std::string_view takeReferenceName(ZString& in, const char* error) {
    const char* where = in.getCursor();
    const char* end = where + in.getLength();
    const char* name = where + 2;
    const char* nameEnd = name;
    while (nameEnd < end && isNameCharacter(*nameEnd))
        ++nameEnd;
    if (nameEnd == end || *nameEnd != ']')
        raiseAt(error, where);
    in.incrementCursor(static_cast<int>(nameEnd + 1 - where));
    return std::string_view(name, static_cast<size_t>(nameEnd - name));
}

// local-reference: the value of name in this tag's own store.
void Tag::appendLocalReference(ZString& in) {
    auto found = variables.find(takeReferenceName(in, "Local variable name has a syntax error."));
    if (found != variables.end())
        out.write(found->second.getCursor(), found->second.getLength());
}

// global-reference: the value of name in the global store.
void Tag::appendGlobalReference(ZString& in) {
    const std::string_view name = takeReferenceName(in, "Global variable name has a syntax error.");
    const MString& value = global.value(ZString(name.data(), name.size()));
    out.write(value.getCursor(), value.getLength());
}

// The index of the tag class whose element starts at the cursor, or -1. Only the classes
// whose name begins with the byte after the "<" are tried, lowest index first.
int Tag::tagClassAt(ZString& in) {
    if (in.getLength() < 3)
        return -1;
    unsigned candidates = tagClassesByFirstLetter[static_cast<unsigned char>(in.charAt(1))];
    for (; candidates != 0; candidates &= candidates - 1) {
        const int index = __builtin_ctz(candidates);
        const std::string_view name = tagClasses[index].name;
        if (ifTagName(in, name.data(), name.size()))
            return index;
    }
    return -1;
}

// Runs the element at the cursor with its tag class. A fault passing through is noted as
// the run's, innermost element first, for faults that carry no place of their own.
void Tag::dispatchTag(ZString& in) {
    const char* where = in.getCursor();
    try {
        tagClasses[tagClassAt(in)].run(in, out, global);
    } catch (...) {
        currentRun().noteFault(where);
        throw;
    }
}

} // namespace kiv
