// The byte scans: the scalar form against the plain definition of each scan, and every vector
// level this build and processor have against the scalar form, on many inputs, starts and
// ends. Each input is copied into a block of its own size, so that a scan that reads past its
// end is caught by the sanitizer build.
#include "../engine/Scan"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using kiv::ByteSet;
using kiv::ContainerStops;
using kiv::SimdLevel;

// The first letters of the engine's names, as the engine's scans are given them.
const ByteSet tagFirsts("mcfikrsw");
// The first three bytes of heads that the scans of containers look at: "set", "if ", "if>",
// "kiv", "for".
const kiv::ByteTriples tagHeads = [] {
    kiv::ByteTriples heads;
    heads.add('s', 'e', 't', 0);
    heads.add('i', 'f', ' ', 1);
    heads.add('i', 'f', '>', 1);
    heads.add('k', 'i', 'v', 2);
    heads.add('f', 'o', 'r', 3);
    return heads;
}();

// The levels to compare: the scalar form and those above it that the engine may use here.
std::vector<SimdLevel> levels() {
    std::vector<SimdLevel> all = {SimdLevel::scalar};
    if (kiv::simdLevel >= SimdLevel::sse2)
        all.push_back(SimdLevel::sse2);
    if (kiv::simdLevel >= SimdLevel::avx2)
        all.push_back(SimdLevel::avx2);
    return all;
}

// A copy of text in a block of exactly its size.
struct Exact {
    explicit Exact(const std::string& text)
        : bytes(std::make_unique<char[]>(text.size())), size(text.size()) {
        std::copy(text.begin(), text.end(), bytes.get());
    }
    const char* begin() const { return bytes.get(); }
    const char* end() const { return bytes.get() + size; }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

// The plain definitions, as offsets into text (text.size() for none).
size_t firstByte(const std::string& text, char byte) {
    return std::min(text.find(byte), text.size());
}

size_t firstHtmlSpecial(const std::string& text) {
    return std::min(text.find_first_of("&<>\"'"), text.size());
}

size_t firstPlainTextStop(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char next = text[i + 1];
        if ((text[i] == '<' && tagFirsts(next)) ||
            ((text[i] == '#' || text[i] == '$') && next == '['))
            return i;
    }
    return text.size();
}

// What the long plain-text scans stop at, with the heads of tagHeads.
const kiv::PlainTextStops longTextStops{tagFirsts, tagHeads};

size_t firstLongPlainTextStop(const std::string& text) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char next = text[i + 1];
        if ((text[i] == '#' || text[i] == '$') && next == '[')
            return i;
        if (text[i] == '<' && i + 3 < text.size() && tagHeads(text.data() + i + 1))
            return i;
    }
    return text.size();
}

size_t firstContainerStop(const std::string& text, const ContainerStops& stops) {
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        const char next = text[i + 1];
        if (stops.references && (text[i] == '#' || text[i] == '$') && next == '[')
            return i;
        if (text[i] != '<')
            continue;
        if (i + 2 >= text.size())
            continue;
        if (next == '/' ? text[i + 2] == stops.endFirst
                        : next == stops.ownFirst || next == stops.splitFirst ||
                              (i + 3 < text.size() && tagHeads(text.data() + i + 1)))
            return i;
    }
    return text.size();
}

// Stops of a scan of the containers of kiv, if with its else, a name outside the engine's, and
// the empty name; and of kiv's noting its references.
const ContainerStops containerStops[] = {
    {tagFirsts, tagHeads, 'k', 'k', 'k'}, {tagFirsts, tagHeads, 'k', 'k', 'k', true},
    {tagFirsts, tagHeads, 'i', 'e', 'i'}, {tagFirsts, tagHeads, 'x', 'x', 'x'},
    {tagFirsts, tagHeads, '>', '>', '>'},
};

// Checks every scan of the part of text from from to to, at every level, against the plain
// definitions.
void checkScans(const std::string& text, size_t from, size_t to) {
    const std::string part = text.substr(from, to - from);
    const Exact exact(part);
    const char* p = exact.begin();
    const char* end = exact.end();
    for (SimdLevel level : levels()) {
        const int at = static_cast<int>(level);
        ASSERT_EQ(kiv::findByte(p, end, '<', level) - p, static_cast<long>(firstByte(part, '<')))
            << part << " level " << at;
        ASSERT_EQ(kiv::countByte(p, end, '<', level),
                  static_cast<size_t>(std::count(part.begin(), part.end(), '<')))
            << part << " level " << at;
        ASSERT_EQ(kiv::findHtmlSpecial(p, end, level) - p,
                  static_cast<long>(firstHtmlSpecial(part)))
            << part << " level " << at;
        const size_t plainStop = firstPlainTextStop(part);
        ASSERT_EQ(kiv::findPlainTextStop(p, end, tagFirsts, level) - p,
                  static_cast<long>(plainStop))
            << part << " level " << at;
        const size_t longStop = firstLongPlainTextStop(part);
        ASSERT_EQ(kiv::findLongPlainTextStop(p, end, longTextStops, level) - p,
                  static_cast<long>(longStop))
            << part << " level " << at;
        std::string copy(part.size(), '\0');
        ASSERT_EQ(kiv::copyToPlainTextStop(p, end, copy.data(), longTextStops, level) - p,
                  static_cast<long>(longStop))
            << part << " level " << at;
        ASSERT_EQ(copy.substr(0, longStop), part.substr(0, longStop)) << part << " level " << at;
        for (const ContainerStops& stops : containerStops) {
            ASSERT_EQ(kiv::findContainerStop(p, end, stops, level) - p,
                      static_cast<long>(firstContainerStop(part, stops)))
                << part << " level " << at << " stops " << stops.ownFirst;
        }
    }
}

// Checks the scans of text from every start among its first 35 bytes to its end, and from
// its start to every end among its last 35 bytes: every alignment of the blocks, every tail.
void checkScans(const std::string& text) {
    const size_t size = text.size();
    for (size_t from = 0; from <= std::min<size_t>(size, 35); ++from)
        checkScans(text, from, size);
    for (size_t to = size > 35 ? size - 35 : 0; to <= size; ++to)
        checkScans(text, 0, to);
}

TEST(Scan, TheLevelIsTheBuildsAtMost) {
    EXPECT_LE(kiv::simdLevel, kiv::buildSimdLevel);
    EXPECT_EQ(kiv::detectSimdLevel(), kiv::simdLevel);
}

// Short texts dense with the bytes that the scans look for and with near misses.
TEST(Scan, EveryLevelFindsWhatTheScalarFormFindsInDenseText) {
    std::mt19937 random(12);
    const std::string alphabet = "<<<//#$[[cfikmrswe>ax\n\" \x80\xff";
    for (int round = 0; round < 300; ++round) {
        std::uniform_int_distribution<size_t> length(0, 120);
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        std::string text(length(random), ' ');
        for (char& ch : text)
            ch = alphabet[pick(random)];
        checkScans(text);
    }
}

// Long texts of near misses with one stop of each kind placed at every offset, so that the
// stop falls in every block and lane of the wide tests and in the tails after them.
TEST(Scan, EveryLevelFindsAStopAtEveryOffsetOfLongText) {
    std::string misses;
    while (misses.size() < 400)
        misses += "a</x>#x$ [<td <a <e</d> \"<Kiv>\x80";
    for (const char* stop : {"<kiv ", "<else>", "</kiv>", "</if>", "#[a]", "$[b]", "<s"}) {
        for (size_t offset = 0; offset < 300; offset += 7) {
            std::string text = misses;
            text.replace(offset, std::char_traits<char>::length(stop), stop);
            checkScans(text);
        }
    }
    checkScans(misses);
}

// Values for HTML: every byte that escaping replaces among near misses (bytes one off each,
// bytes with the high bit set), densely at random and alone at every offset of a long text.
TEST(Scan, EveryLevelFindsTheFirstHtmlSpecial) {
    std::mt19937 random(14);
    const std::string alphabet = "&<>\"'%;=?!#()[]a \x80\xa6\xbc\xff";
    for (int round = 0; round < 300; ++round) {
        std::uniform_int_distribution<size_t> length(0, 120);
        std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
        std::string text(length(random), 'x');
        for (size_t i = 0; i < text.size(); i += 1 + random() % 20)
            text[i] = alphabet[pick(random)];
        checkScans(text);
    }
    const std::string misses(300, '%');
    for (const char special : std::string("&<>\"'")) {
        for (size_t offset = 0; offset < 200; offset += 3) {
            std::string text = misses;
            text[offset] = special;
            checkScans(text);
        }
    }
}

// Counts of texts longer than the wide count sums per lane before adding the lanes up: a
// lane that counted every block of a long run of the byte must not wrap.
TEST(Scan, EveryLevelCountsEveryByteOfLongText) {
    for (const size_t size : {4079u, 4080u, 4081u, 8192u, 100003u}) {
        std::string text(size, ',');
        if (size % 2 == 1)
            for (size_t i = 5; i < size; i += 97)
                text[i] = 'x';
        const auto expected = static_cast<size_t>(std::count(text.begin(), text.end(), ','));
        for (SimdLevel level : levels())
            EXPECT_EQ(kiv::countByte(text.data(), text.data() + size, ',', level), expected)
                << size << " level " << static_cast<int>(level);
    }
}

// The plain definitions are what the engine relies on.
TEST(Scan, ScalarFormsMeanWhatTheySay) {
    const ContainerStops kivStops{tagFirsts, tagHeads, 'k', 'k', 'k'};
    const ContainerStops ifStops{tagFirsts, tagHeads, 'i', 'e', 'i'};
    struct Case {
        std::string text;
        size_t plainStop;
        size_t kivStop;
        size_t ifStop;
    };
    for (const Case& c :
         {Case{"", 0, 0, 0}, Case{"<", 1, 1, 1}, Case{"<k", 0, 2, 2}, Case{"<ki", 0, 0, 3},
          Case{"<span><set ", 0, 6, 6}, Case{"<section><set ", 0, 9, 9}, Case{"a</k>", 5, 1, 5},
          Case{"a</i>", 5, 5, 1}, Case{"</", 2, 2, 2}, Case{"<else>", 6, 6, 0},
          Case{"<td>#x$[y", 6, 9, 9}, Case{"#[", 0, 2, 2}, Case{"a<set", 1, 1, 1},
          Case{"<<k", 1, 3, 3}}) {
        const Exact exact(c.text);
        const char* p = exact.begin();
        EXPECT_EQ(kiv::findPlainTextStop(p, exact.end(), tagFirsts, SimdLevel::scalar) - p,
                  static_cast<long>(c.plainStop))
            << c.text;
        EXPECT_EQ(kiv::findContainerStop(p, exact.end(), kivStops, SimdLevel::scalar) - p,
                  static_cast<long>(c.kivStop))
            << c.text;
        EXPECT_EQ(kiv::findContainerStop(p, exact.end(), ifStops, SimdLevel::scalar) - p,
                  static_cast<long>(c.ifStop))
            << c.text;
    }
}

} // namespace
