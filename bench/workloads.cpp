/*
 * Builds the template texts that the benchmarks render and pairs each with a name, a description,
 * a full size and a function that fills in the globals. A caller takes a Workload from one of the
 * accessors or by name, calls its document function with a size, and runs its setGlobals on a
 * store before rendering into it. The texts are computed from sizes and row numbers alone, so
 * equal sizes give equal texts. Functions that take a Reference can write the same text in another
 * reference syntax; the workloads here pass kivGlobalReference.
 */
#include "workloads.h"

#include <array>

namespace kivbench {

namespace {

// Decimal, to agree with the "MB" in the descriptions: 10 * megabyte is 10,000,000 bytes.
constexpr size_t megabyte = 1000 * 1000;

// Table rows of HTML: elements that are no kiv tags, attributes and a "#" in a colour.
std::string htmlRow(size_t row) {
    // The number appears three times beside 100 fixed bytes, so row 7 is 103 bytes long and row 10
    // is 106.
    const std::string n = std::to_string(row);
    return "<tr class=\"row\"><td id=\"c" + n + "\">Item " + n +
           "</td><td style=\"color:#336\"><a href=\"/items/" + n + "\">details</a></td></tr>\n";
}

// Every third line is blank: empty, or blanks and tabs.
std::string lineOfList(size_t row) {
    if (row % 3 != 2)
        return "<li class=\"entry\">Entry " + std::to_string(row) + " of the list</li>\n";
    // Blank rows are three apart, so their parity alternates: row 2 is an empty line, row 5 has
    // blanks and a tab, row 8 is empty again.
    return row % 2 == 0 ? "\n" : "  \t \n";
}

// Puts name between the two halves of the syntax. Starting from a std::string makes each + a
// string concatenation.
std::string referenceTo(const char* name, Reference reference) {
    return std::string(reference.open) + name + reference.close;
}

// ---- an ordinary page: the html workload ----

// One block of the page's body, the n-th; the blocks take turns, so that the page mixes
// articles, lists, tables, forms, code and scripts. Many of the tags begin with a letter that
// begins a kiv element's name too (<section>, <cite>, <small>, <strong>, <i>, <img>, <span>,
// <caption>, <form>, <input>, <code>, <kbd>, <script>, <footer>, <wbr>); the text has
// entities, and the attributes both kinds of quotes.
std::string pageBlock(size_t n) {
    // The block's own number goes into ids, links and text, so blocks of the same kind still
    // differ from one another.
    const std::string id = std::to_string(n);
    // Blocks 0 to 5 give one of each kind and block 6 starts over; the default case takes the
    // remainder 5.
    switch (n % 6) {
    case 0:
        return "<section class=\"post\" id=\"post-" + id + "\">\n<h2><a href=\"/posts/" + id +
               "\">Reading room notes, part " + id +
               "</a></h2>\n<p class=\"byline\">By <cite>M. Okafor</cite> &middot; <small>" + id +
               " minutes</small></p>\n<p>It holds maps &amp; ledgers; "
               "<strong>most</strong> are catalogued, and <i>some</i> are on loan &mdash; ask "
               "at the desk.</p>\n"
               "<img src=\"/images/shelf-" +
               id + ".jpg\" alt=\"Shelf " + id + ", &quot;west&quot;\">\n</section>\n";
    case 1:
        return "<div class=\"related\">\n<h3>Related</h3>\n<ul>\n<li><a "
               "href=\"/topics/maps\">Maps &amp; charts</a> <span class=\"count\">(" +
               id +
               ")</span></li>\n<li><a href=\"/topics/letters\">Letters</a></li>\n"
               "<li><a href=\"/topics/ledgers\">Ledgers</a></li>\n</ul>\n</div>\n";
    case 2:
        return "<table class=\"hours\">\n<caption>Hours, room " + id +
               "</caption>\n<tr><th>Day</th><th>Open</th></tr>\n<tr><td>Monday&ndash;Friday</td>"
               "<td>9:00&ndash;18:00</td></tr>\n<tr><td>Saturday</td><td><em>10:00&ndash;14:00"
               "</em></td></tr>\n</table>\n<p>Closed on <strong>public holidays</strong>.</p>\n";
    case 3:
        return "<form action=\"/search\" method=\"get\" class='search'>\n<label for=\"q-" + id +
               "\">Search</label>\n<input type=\"text\" id=\"q-" + id +
               "\" name=\"q\" placeholder='Title, author &hellip;'>\n<button "
               "type=\"submit\">Search</button>\n</form>\n<p><small>Loans "
               "first.</small></p>\n";
    // The "$2" is a dollar sign with no bracket after it, unlike the reference $[title] in the
    // mixed workload.
    case 4:
        return "<p>Cite it as <code>MS-" + id +
               "/2</code>, or press <kbd>Ctrl</kbd>+<kbd>C</kbd> at "
               "/catalogue/<wbr>records/<wbr>" +
               id +
               ".</p>\n<pre><code>if (count &lt; limit) {\n    count += 1;\n}</code></pre>\n"
               "<p>Copies cost 20 cents a page, or <strong>$2</strong> a dozen.</p>\n";
    // The script holds a bare "<" and square brackets that belong to no tag and no reference.
    default:
        return "<script>\nfor (let i = 0; i < n; i++) { if (s[i].id == " + id +
               ") mark(s[i]); }\n</script>\n<footer class=\"post-footer\"><small>Last "
               "changed in week " +
               id + " &middot; <a href=\"#top\">back to the top</a></small></footer>\n";
    }
}

std::string passThrough(size_t bytes) {
    return htmlText(bytes);
}

std::string substitution(size_t references) {
    return substitutionText(references, kivGlobalReference);
}

std::string countedLoop(size_t passes) {
    return "<for name=\"i\" start=\"1\" end=\"" + std::to_string(passes) +
           "\" step=\"1\">item #[i] of the list\n</for>";
}

// Writes the numbers from 1 to items into the attribute, with a comma before each but the first: 3
// gives "1,2,3". The body repeats countedLoop's text, so that the two workloads differ in the loop
// element and not in their output; change both together.
std::string itemLoop(size_t items) {
    std::string list;
    for (size_t item = 1; item <= items; ++item) {
        if (item > 1)
            list += ',';
        list += std::to_string(item);
    }
    return "<foreach name=\"i\" items=\"" + list + "\">item #[i] of the list\n</foreach>";
}

// The condition is the constant "true", so the work of the if lies in choosing a branch and not in
// computing. The inner loop runs anew in each outer pass, so its bodies number passes times
// innerPasses.
std::string mixed(size_t passes) {
    return "<for name=\"i\" start=\"1\" end=\"" + std::to_string(passes) +
           "\" step=\"1\"><if expr=\"true\">row<else>none</if> #[i] $[title]: <for name=\"j\" "
           "start=\"1\" end=\"" +
           std::to_string(innerPasses) + "\" step=\"1\">[#[j]]</for>\n</for>";
}

std::string conditions(size_t passes) {
    return "<for name=\"i\" start=\"1\" end=\"" + std::to_string(passes) +
           "\" step=\"1\"><if expr=\"" + std::string(loopCondition) +
           "\">even<else>odd</if>\n</for>";
}

// The set elements come before all the references, so each value exists when it is used. Their
// global scope goes with kivGlobalReference, which the references are written in.
std::string heads(size_t count) {
    std::string text;
    for (size_t index = 0; index < count; ++index)
        text += "<set name=\"" + headName(index) + "\" value=\"" + headValue(index) +
                "\" scope=\"global\" />";
    return text + headReferences(count, kivGlobalReference);
}

// The container alone is the size asked for; the root's head and end tag come on top.
std::string filtering(size_t bytes) {
    return "<kiv filterblanklines=\"true\">" + textWithBlankLines(bytes) + "</kiv>";
}

std::string page(size_t bytes) {
    return "<kiv>" + pageText(bytes, kivGlobalReference) + "</kiv>";
}

std::string barePage(size_t bytes) {
    return pageText(bytes, kivGlobalReference);
}

// The text inside levels nested kiv elements.
std::string nested(size_t bytes, size_t levels) {
    std::string text;
    for (size_t level = 0; level < levels; ++level)
        text += "<kiv>";
    text += htmlText(bytes);
    for (size_t level = 0; level < levels; ++level)
        text += "</kiv>";
    return text;
}

std::string shallow(size_t bytes) {
    return nested(bytes, 1);
}

std::string deep(size_t bytes) {
    return nested(bytes, nestingDepth);
}

// For documents that use no globals or set their own. It gives those workloads a setter too, as
// renderers call setGlobals without asking whether there is one.
void noGlobals(kiv::Global&) {}

void setSubstitutionGlobals(kiv::Global& global) {
    for (const Variable& variable : substitutionVariables)
        global.value(variable.name) = variable.value;
}

// The document spells out $[title] while the name here comes from mixedTitle, so the two must
// agree.
void setMixedGlobals(kiv::Global& global) {
    global.value(mixedTitle.name) = mixedTitle.value;
}

void setPageGlobals(kiv::Global& global) {
    for (const Variable& variable : pageVariables)
        global.value(variable.name) = variable.value;
}

// The size's unit depends on the document function: bytes for pass-through and filtering,
// references for substitution, passes for the loops, and set elements for heads. The thread
// benchmark looks up "mixed" by name and uses the result at once, so that entry must keep its
// name.
const std::array<Workload, 6> allWorkloads{{
    {"pass-through", "HTML text, no kiv tags, no references", 10 * megabyte, passThrough,
     noGlobals},
    {"substitution", "global references among short runs of text", 100000, substitution,
     setSubstitutionGlobals},
    {"counted-loop", "for loop, one short line per pass", 200000, countedLoop, noGlobals},
    {"mixed", "for loop of if/else, references and a nested for", 20000, mixed, setMixedGlobals},
    {"heads", "set elements, then a reference to each", 10000, heads, noGlobals},
    {"filtering", "filterblanklines, one line in three blank", 10 * megabyte, filtering, noGlobals},
}};

const std::array<Workload, 2> pages{{
    {"html", "10 MB of an HTML page inside one kiv element, five global references", 10 * megabyte,
     page, setPageGlobals},
    {"html-bare", "the html workload's page with no kiv element around it", 10 * megabyte, barePage,
     setPageGlobals},
}};

const Workload conditionWorkload{"conditions",
                                 "for loop of if/else on an expr of the loop variable", 200000,
                                 conditions, noGlobals};

const Workload itemWorkload{"foreach", "foreach of the counted loop's output, one item a pass",
                            200000, itemLoop, noGlobals};

const Workload shallowDepth{"depth-1", "4 MB of HTML inside one kiv element", 4 * megabyte, shallow,
                            noGlobals};
static_assert(nestingDepth == 250, "the deep workload's name and description give its depth");
const Workload deepDepth{"depth-250", "4 MB of HTML inside 250 nested kiv elements", 4 * megabyte,
                         deep, noGlobals};

} // namespace

std::span<const Workload> workloads() {
    return allWorkloads;
}

std::span<const Workload> pageWorkloads() {
    return pages;
}

const Workload& expressionWorkload() {
    return conditionWorkload;
}

const Workload& foreachWorkload() {
    return itemWorkload;
}

const Workload& shallowWorkload() {
    return shallowDepth;
}

const Workload& deepWorkload() {
    return deepDepth;
}

const Workload* findWorkload(const std::string& name) {
    // The list holds temporary spans, but their elements are the constant arrays above, so the
    // address returned stays valid after the loop.
    for (std::span<const Workload> group : {workloads(), pageWorkloads()}) {
        for (const Workload& workload : group) {
            if (name == workload.name)
                return &workload;
        }
    }
    // These four belong to neither group, so they are listed by hand; another single workload has
    // to be added here to be found by name.
    for (const Workload* workload :
         {&conditionWorkload, &itemWorkload, &shallowDepth, &deepDepth}) {
        if (name == workload->name)
            return workload;
    }
    // The comparison is exact, including case, and a name that matches nothing gives null.
    return nullptr;
}

// Adds whole rows until the size is reached, so the text may run over by less than a row: 200
// bytes asked for gives two rows, 206 bytes. Zero gives an empty text.
std::string htmlText(size_t bytes) {
    std::string text;
    for (size_t row = 0; text.size() < bytes; ++row)
        text += htmlRow(row);
    return text;
}

// The page's head and first heading, the body's blocks up to the size asked for, and the
// footer; the references are in the head and the footer.
std::string pageText(size_t bytes, Reference reference) {
    const auto ref = [&](size_t index) {
        return referenceTo(pageVariables[index].name, reference);
    };
    // Variable 0 goes into both the title and the heading, which makes five references from four
    // variables.
    std::string text = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>" +
                       ref(0) +
                       "</title>\n<link rel=\"stylesheet\" href=\"/style.css\">\n</head>\n"
                       "<body>\n<header><p>Signed in as <strong>" +
                       ref(1) + "</strong></p></header>\n<main>\n<h1>" + ref(0) + "</h1>\n";
    // Only the blocks count towards bytes; the head and footer come on top, and a size of 0 still
    // gives a complete page without blocks.
    const size_t start = text.size();
    for (size_t n = 0; text.size() - start < bytes; ++n)
        text += pageBlock(n);
    return text + "</main>\n<footer><p>&copy; " + ref(2) + " " + ref(3) +
           "</p></footer>\n</body>\n</html>\n";
}

std::string textWithBlankLines(size_t bytes) {
    std::string text;
    for (size_t row = 0; text.size() < bytes; ++row)
        text += lineOfList(row);
    return text;
}

// Lines of five references each, one to every substitution variable.
std::string substitutionText(size_t references, Reference reference) {
    // The lines use indexes 0 to 4, so substitutionVariables needs at least five entries.
    const auto ref = [&](size_t index) {
        return referenceTo(substitutionVariables[index].name, reference);
    };
    std::string text;
    // The division drops a remainder: 12 references give two lines, which hold 10.
    for (size_t line = 0; line < references / 5; ++line)
        text += "Dear " + ref(0) + ", order " + ref(1) + " of " + ref(2) + " ships to " + ref(3) +
                " for " + ref(4) + ".\n";
    return text;
}

std::string headReferences(size_t count, Reference reference) {
    std::string text;
    // The temporary name lives until the end of the statement, so its c_str() is still valid while
    // referenceTo copies it.
    for (size_t index = 0; index < count; ++index)
        text += referenceTo(headName(index).c_str(), reference) + "\n";
    return text;
}

// Both the set elements and the references take their names from here, which keeps them in step:
// index 12 is "v12" in both.
std::string headName(size_t index) {
    std::string name = "v";
    return name.append(std::to_string(index));
}

std::string headValue(size_t index) {
    return "value " + std::to_string(index);
}

} // namespace kivbench
