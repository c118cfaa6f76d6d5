// Workloads: the documents that the benchmarks render, generated in code.
//
// Each workload has a size, counted in the unit its description names (bytes of document,
// references, loop passes or set elements), a generator of its document at any size, and
// the global variables the document reads. The full sizes are the ones reported; every
// benchmark also runs a tenth of each, so that linear growth can be checked.
#ifndef KIV_BENCH_WORKLOADS_H
#define KIV_BENCH_WORKLOADS_H

#include "../engine/Global"

#include <span>
#include <streambuf>
#include <string>

namespace kivbench {

struct Workload {
    const char* name;
    const char* description;
    size_t fullSize;
    std::string (*document)(size_t size);
    void (*setGlobals)(kiv::Global& global);
};

// The six workloads, in the order in which they are reported.
std::span<const Workload> workloads();

// The html workload, an ordinary HTML page with a handful of global references inside one kiv
// element, and the same page with no kiv element around it. Their size is the bytes of the
// page's body; kiv_compare renders them beside the six.
std::span<const Workload> pageWorkloads();

// The workload of that name, among all of them here, or null.
const Workload* findWorkload(const std::string& name);

// The condition that the expression workload tests on every pass of its loop.
inline constexpr const char* loopCondition = "#[i] % 2 == 0";
// A loop whose every pass evaluates loopCondition; kiv's own, so not among the six that are
// compared with other template languages.
const Workload& expressionWorkload();

// The output of the counted loop from a foreach over as many items, the numbers from 1 in
// the element's items attribute: a pass should cost no more than a counted one. kiv's own.
const Workload& foreachWorkload();

// The depth pair: the same HTML text inside one kiv element and inside nestingDepth nested
// ones, with nothing but their heads and end tags around it; the two should cost about the
// same, as every element's extent is found in one pass whatever the depth. Their size is
// the bytes of text; they have no other template language's form.
inline constexpr size_t nestingDepth = 250;
const Workload& shallowWorkload();
const Workload& deepWorkload();

// How a template language writes a reference to a variable: open, name, close.
struct Reference {
    const char* open;
    const char* close;
};
inline constexpr Reference kivGlobalReference{"$[", "]"};

// Texts that the kiv documents share with other template languages' forms of the same
// output, so that both render the same bytes.
std::string htmlText(size_t bytes);
std::string pageText(size_t bytes, Reference reference);
std::string textWithBlankLines(size_t bytes);
std::string substitutionText(size_t references, Reference reference);
std::string headReferences(size_t count, Reference reference);
std::string headName(size_t index);
std::string headValue(size_t index);

struct Variable {
    const char* name;
    const char* value;
};
inline constexpr Variable substitutionVariables[] = {
    {"name", "Ada Lovelace"}, {"order", "A-1042"},  {"date", "2024-05-17"},
    {"city", "London"},       {"total", "1234.50"},
};
inline constexpr Variable mixedTitle{"title", "Mixed"};
inline constexpr Variable pageVariables[] = {
    {"title", "The reading room"},
    {"user", "Ada Lovelace"},
    {"year", "2024"},
    {"site", "Harbour Library"},
};
inline constexpr size_t innerPasses = 5; // passes of the nested loop of the mixed workload

// A stream that formats what it is given and throws it away: where an embedding program
// sends the engine's diagnostic lines when it keeps them on but does not want them.
class NullBuffer : public std::streambuf {
protected:
    int overflow(int ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

} // namespace kivbench

#endif
