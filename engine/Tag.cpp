// Reading an element: the head, its attributes and the extent of its container.
#include "Tag"

#include "../Vantor/Exception"
#include "../Vantor/Log"
#include "KeywordValue"

#include <array>
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstring>
#include <string>
#include <string_view>

using vantor::Exception;
using vantor::Log;
using vantor::MString;
using vantor::ZString;
using namespace std::string_view_literals;

namespace kiv {

namespace {

// Whether the count bytes at a and at b are the same; the runs compared here are tag and
// attribute names, a few bytes long, for which a loop beats a call of memcmp.
bool sameBytes(const char* a, const char* b, size_t count) {
    for (size_t index = 0; index < count; ++index) {
        if (a[index] != b[index])
            return false;
    }
    return true;
}

// Whether the name read from a head is the attribute name given.
bool isName(const ZString& attribute, std::string_view name) {
    return attribute.getLength() == name.size() &&
           sameBytes(attribute.getCursor(), name.data(), name.size());
}

// True when the unparsed part of in begins with the bytes of text.
bool startsWithBytes(const ZString& in, const char* text, size_t count) {
    return in.getLength() >= count && sameBytes(in.getCursor(), text, count);
}

} // namespace

void raiseAt(const char* text, const char* where) {
    Exception exception(text);
    exception.where = where;
    throw exception;
}

void Tag::headSyntaxError(const char* headStart) {
    raiseAt("Tag head has a syntax error.", headStart);
}

void Tag::fail(const char* text) const {
    raiseAt(text, head.getData());
}

// element := "<" head-name ( " " | "/" | ">" ) attributes [ container end-tag ]
Tag::Tag(ZString& in, MString& parent, Global& global, ZString splitTagName)
    : ZString(in), level(global, in), global(global), parent(parent), splitTagName(splitTagName) {
    const char* headStart = in.getCursor();
    level.run.checkTime(headStart);
    if (!in.ifNext("<"))
        raiseAt("First character of (in) must be a <.", headStart);
    name = takeRun(in, isHeadNameCharacter);
    if (in.eod() || (!in.startsWith(" ") && !in.startsWith("/") && !in.startsWith(">")))
        headSyntaxError(headStart);
    if (Log::hasSink(vantor::LOG_DEBUG_1))
        Log(vantor::LOG_DEBUG_1) << "Processing tag: " << name;
    else
        Log::countUnheard();

    // The values of the two attributes that every tag reads, noted as they are stored (an
    // entry keeps its place when a later attribute of the same name replaces its value).
    const MString* filterValue = nullptr;
    const MString* evalValue = nullptr;
    hasContainer = readAttributes(in, headStart, [&](const ZString& attribute, const ZString& raw) {
        const MString* value =
            &variables.insert_or_assign(attribute, KeywordValue(raw, global)).first->second;
        if (isName(attribute, "filterblanklines"sv))
            filterValue = value;
        else if (isName(attribute, "eval"sv))
            evalValue = value;
    });
    head = ZString(headStart, static_cast<size_t>(in.getCursor() - headStart));
    if (level.run.tracksMemory())
        level.hold(parent.getLength() + attributeBytes(), headStart);

    if (filterValue)
        filterBlankLines = filterValue->equals("true");

    if (hasContainer) {
        if (Log::hasSink(vantor::LOG_DEBUG_2))
            Log(vantor::LOG_DEBUG_2) << "has Container: " << 1;
        else
            Log::countUnheard();
        scanContainer(in, headStart);
    }
    ZString::operator=(in.parsed());

    if (evalValue) {
        if (evalValue->equals("yes"))
            evaluate = true;
        else if (evalValue->equals("no"))
            evaluate = false;
        else
            fail("Keyword 'eval' must be 'yes' or 'no'.");
    }
}

Tag::Tag(ImplicitRoot, ZString& document, MString& parent, Global& global)
    : ZString(document), container(document.unparsed()), hasContainer(true),
      level(global, implicitRoot, document), global(global), parent(parent) {
    document.incrementCursor(static_cast<int>(document.getLength()));
}

// The bytes of the attributes' values.
size_t Tag::attributeBytes() const {
    size_t bytes = 0;
    for (const auto& [attribute, value] : variables)
        bytes += value.getLength();
    return bytes;
}

bool Tag::variableDefined(ZString name) {
    return variables.find(name) != variables.end();
}

bool Tag::variableDefined(std::string_view name) {
    return variables.find(name) != variables.end();
}

// tag-start := "<" tag ( " " | "/>" | ">" ), with tag the count bytes at tag; the cursor
// does not move.
bool Tag::ifTagName(ZString& in, const char* tag, size_t count) {
    const char* p = in.getCursor();
    if (count == 0 || in.getLength() < count + 2 || p[0] != '<' || p[1] != tag[0] ||
        !sameBytes(p + 1, tag, count))
        return false;
    const char* after = p + 1 + count;
    if (*after == ' ' || *after == '>')
        return true;
    return *after == '/' && in.getLength() >= count + 3 && after[1] == '>';
}

// A name holding a head-name character that is no name character ("!") never matches.
static bool isPlainName(const ZString& name) {
    return std::memchr(name.getData(), '!', name.getLength()) == nullptr;
}

// The same test against this tag's own name; on success the cursor is left after the name.
bool Tag::ifTagName(ZString& in) {
    if (!ifTagName(in, name.getData(), name.getLength()) || !isPlainName(name))
        return false;
    in.incrementCursor(static_cast<int>(1 + name.getLength()));
    return true;
}

// end-tag := "</" name ">"; consumed when it is at the cursor.
bool Tag::ifEndTagName(ZString& in) {
    size_t count = name.getLength();
    if (!startsWithBytes(in, "</", 2) || in.getLength() < count + 3 || !isPlainName(name))
        return false;
    const char* p = in.getCursor() + 2;
    if (!sameBytes(p, name.getData(), count) || p[count] != '>')
        return false;
    in.incrementCursor(static_cast<int>(count + 3));
    return true;
}

// split-tag := "<" split-name whitespace* ( ">" | "/>" ); consumed when it is at the cursor.
bool Tag::ifSplitTagName(ZString& in) {
    size_t count = splitTagName.getLength();
    if (count == 0 || !startsWithBytes(in, "<", 1))
        return false;
    ZString candidate = in.unparsed();
    candidate.nextChar();
    if (!(takeName(candidate) == splitTagName))
        return false;
    candidate.skipWhitespace();
    if (!candidate.ifNext(">") && !candidate.ifNext("/>"))
        return false;
    in.incrementCursor(static_cast<int>(candidate.getCursor() - in.getCursor()));
    return true;
}

// Whether the "<" at p can start an end tag, a split tag or a nested head of this tag: a
// quick look at the bytes after it that passes over most other markup.
bool Tag::mayStartScanned(const char* p, const char* end) const {
    if (end - p < 2)
        return false;
    const char next = p[1];
    if (next == '/')
        return name.getLength() == 0 || (end - p > 2 && p[2] == name.getData()[0]);
    return (name.getLength() != 0 && next == name.getData()[0]) ||
           (splitTagName.getLength() != 0 && next == splitTagName.getData()[0]);
}

#if defined(__x86_64__)
namespace {

// nextScanned's test, 32 bytes at a time: the first "<" from p on, in whole blocks with two
// more bytes after them, that is followed by first, by splitFirst, or by "/" and first; or
// the first byte not tested.
__attribute__((target("avx2"))) const char* nextScannedAvx2(const char* p, const char* end,
                                                            char first, char splitFirst) {
    const __m256i angle = _mm256_set1_epi8('<');
    const __m256i slash = _mm256_set1_epi8('/');
    const __m256i firsts = _mm256_set1_epi8(first);
    const __m256i splitFirsts = _mm256_set1_epi8(splitFirst);
    for (; end - p > 33; p += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
        const __m256i endTag =
            _mm256_and_si256(_mm256_cmpeq_epi8(next, slash), _mm256_cmpeq_epi8(after, firsts));
        const __m256i head =
            _mm256_or_si256(_mm256_cmpeq_epi8(next, firsts), _mm256_cmpeq_epi8(next, splitFirsts));
        const unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(
            _mm256_and_si256(_mm256_cmpeq_epi8(bytes, angle), _mm256_or_si256(endTag, head))));
        if (mask != 0)
            return p + __builtin_ctz(mask);
    }
    return p;
}

} // namespace
#endif

// The first "<" at or after p that may start an end tag, a split tag or a nested head of
// this tag, or end. With SSE2, sixteen bytes are tested at once, each with the two after it,
// as mayStartScanned tests one; past the first 128 bytes, with AVX2 32 at once where the
// processor has it.
const char* Tag::nextScanned(const char* p, const char* end) const {
#if defined(__SSE2__)
    if (name.getLength() != 0) {
        const char first = name.getData()[0];
        const char splitFirst = splitTagName.getLength() != 0 ? splitTagName.getData()[0] : first;
        const __m128i angle = _mm_set1_epi8('<');
        const __m128i slash = _mm_set1_epi8('/');
        const __m128i firsts = _mm_set1_epi8(first);
        const __m128i splitFirsts = _mm_set1_epi8(splitFirst);
        for (int blocks = 0; end - p > 17; p += 16) {
#if defined(__x86_64__)
            if (++blocks == 8 && haveAvx2) {
                // Its result is a "<" this loop finds at once, or a rest too short for it.
                p = nextScannedAvx2(p, end, first, splitFirst);
                if (end - p <= 17)
                    break;
            }
#endif
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
            const __m128i after = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2));
            const __m128i endTag =
                _mm_and_si128(_mm_cmpeq_epi8(next, slash), _mm_cmpeq_epi8(after, firsts));
            const __m128i head =
                _mm_or_si128(_mm_cmpeq_epi8(next, firsts), _mm_cmpeq_epi8(next, splitFirsts));
            const int mask = _mm_movemask_epi8(
                _mm_and_si128(_mm_cmpeq_epi8(bytes, angle), _mm_or_si128(endTag, head)));
            if (mask != 0)
                return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    for (;; ++p) {
        p = findByte(p, end, '<');
        if (p == end || mayStartScanned(p, end))
            return p;
    }
}

// container := { end-tag of a nested same-name element | split-tag | nested head | byte }
//              end-tag
// One forward pass; same-name elements are counted, not recursed into, so that an end tag
// of this name closes the innermost open one and a split tag counts only at this level.
void Tag::scanContainer(ZString& in, const char* headStart) {
    const char* start = in.getCursor();
    int nested = 0;
    while (!in.eod()) {
        // Everything the scan looks for begins with "<".
        const char* end = in.getCursor() + in.getLength();
        const char* next = nextScanned(in.getCursor(), end);
        if (next == end)
            break;
        in.incrementCursor(static_cast<int>(next - in.getCursor()));
        const char* mark = in.getCursor();
        if (ifEndTagName(in)) {
            if (nested-- > 0)
                continue;
            ZString& part = hasContainer2 ? container2 : container;
            part = ZString(start, static_cast<size_t>(mark - start));
            return;
        }
        if (nested == 0 && ifSplitTagName(in)) {
            if (hasContainer2)
                raiseAt("if tag cannot have more than one else.", mark);
            hasContainer2 = true;
            container = ZString(start, static_cast<size_t>(mark - start));
            start = in.getCursor();
            continue;
        }
        if (ifTagName(in)) {
            if (readAttributes(in, mark, [](const ZString&, const ZString&) {})) {
                if (level.depth() + ++nested > level.run.nestingLimit())
                    raiseAt("Tags are nested too deeply.", mark);
            }
            continue;
        }
        in.nextChar();
    }
    in.incrementCursor(static_cast<int>(in.getLength()));
    std::string text = "Missing end tag </" + name.str() + ">.";
    raiseAt(text.c_str(), headStart);
}

} // namespace kiv
