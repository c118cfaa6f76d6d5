// The language's manual page held against the engine's own tables: every element it dispatches
// (with its split tags), every reference modifier and every expression function has its entry
// in kiv-language(7), so that the page cannot fall behind the engine.
#include "../engine/ExpressionProgram"
#include "../engine/Grammar"
#include "roff.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using kivtest::roffText;
using Lines = std::vector<std::string>;

std::string pageText() {
    std::ifstream page(KIV_SOURCE_DIR "/tools/kiv-language.7");
    EXPECT_TRUE(page) << "tools/kiv-language.7";
    std::ostringstream text;
    text << page.rdbuf();
    return text.str();
}

// What the page marks: the titles of the subsections of ELEMENTS, and the tag lines (after
// .TP) of each subsection of ELEMENTS, of SYNTAX and of the Functions subsection, as printed.
struct PageEntries {
    Lines elements;
    std::vector<Lines> elementTags; // beside elements
    Lines syntaxTags;
    Lines functionTags;
};

PageEntries entriesOf(const std::string& page) {
    PageEntries entries;
    std::istringstream in(page);
    std::string section;
    std::string subsection;
    bool tagNext = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(".SH ")) {
            section = roffText(line);
            subsection.clear();
        } else if (line.starts_with(".SS ")) {
            subsection = roffText(line);
            if (section == "ELEMENTS") {
                entries.elements.push_back(subsection);
                entries.elementTags.emplace_back();
            }
        } else if (tagNext) {
            const std::string tag = roffText(line);
            if (section == "ELEMENTS" && !entries.elementTags.empty())
                entries.elementTags.back().push_back(tag);
            else if (section == "SYNTAX")
                entries.syntaxTags.push_back(tag);
            else if (section == "EXPRESSIONS" && subsection == "Functions")
                entries.functionTags.push_back(tag);
        }
        tagNext = line == ".TP";
    }
    return entries;
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The functions that a tag line of Functions names: each name before a "(" outside the
// parentheses of another, so "defined(var(t))" names defined only.
Lines functionsNamedBy(const std::string& tag) {
    Lines names;
    int depth = 0;
    std::string word;
    for (const char c : tag) {
        if (c == '(' && depth++ == 0 && !word.empty())
            names.push_back(word);
        else if (c == ')')
            --depth;
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '_')
            word += c;
        else
            word.clear();
    }
    return names;
}

// The split tags that an element takes: the conditional one and the plain one, when it takes
// them.
Lines splitTagsOf(const kiv::ElementName& element) {
    Lines splits;
    for (const std::string_view split : {element.splits.conditional, element.splits.plain})
        if (!split.empty())
            splits.emplace_back(split);
    return splits;
}

// The engine's elements, split tags, modifiers and functions that the page has no entry for,
// each as "element NAME", "split tag NAME of ELEMENT", "modifier NAME", "function NAME".
Lines missingFromPage(const std::string& page) {
    const PageEntries entries = entriesOf(page);
    Lines missing;
    for (const kiv::ElementName& element : kiv::elementNames) {
        const std::string name(element.name);
        const auto found = std::find(entries.elements.begin(), entries.elements.end(), name);
        if (found == entries.elements.end()) {
            missing.push_back("element " + name);
            continue;
        }
        const Lines& tags =
            entries.elementTags[static_cast<size_t>(found - entries.elements.begin())];
        for (const std::string& split : splitTagsOf(element))
            if (!contains(tags, "<" + split + ">"))
                missing.push_back("split tag " + split + " of " + name);
    }
    for (const kiv::ModifierName& modifier : kiv::modifierNames) {
        const std::string ending = ":" + std::string(modifier.name) + "]";
        if (std::none_of(entries.syntaxTags.begin(), entries.syntaxTags.end(),
                         [&](const std::string& tag) { return tag.ends_with(ending); }))
            missing.push_back("modifier " + std::string(modifier.name));
    }
    Lines functions;
    for (const std::string& tag : entries.functionTags)
        for (const std::string& name : functionsNamedBy(tag))
            functions.push_back(name);
    for (const kiv::ExpressionFunction& function : kiv::expressionFunctions())
        if (!contains(functions, std::string(function.name)))
            missing.push_back("function " + std::string(function.name));
    return missing;
}

TEST(LanguagePage, HasAnEntryForEveryElementModifierAndFunctionOfTheEngine) {
    const std::string page = pageText();
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(missingFromPage(page), Lines{});
}

// Each entry of the tables is found by a mark of its own: spoiling that mark, and nothing else,
// makes exactly that entry missing.
TEST(LanguagePage, AnEntrySpoiltOnThePageIsReportedMissing) {
    const std::string page = pageText();
    struct Case {
        std::string mark;
        std::string spoilt;
        std::string missing;
    };
    std::vector<Case> cases;
    for (const kiv::ElementName& element : kiv::elementNames) {
        const std::string name(element.name);
        const std::string title = "\n.SS " + name + "\n";
        cases.push_back({title, "\n.SS " + name + "s\n", "element " + name});
        for (const std::string& split : splitTagsOf(element)) {
            // The mark of a split tag is its tag line in the element's subsection; a split tag
            // that two elements take has one in each, so the mark runs from the title on.
            const std::string tagLine = "\n.TP\n.B <" + split + ">\n";
            const size_t at = page.find(title);
            const size_t line = page.find(tagLine, at);
            ASSERT_NE(line, std::string::npos) << "split tag " << split << " of " << name;
            const std::string mark = page.substr(at, line + tagLine.size() - at);
            cases.push_back(
                {mark,
                 mark.substr(0, mark.size() - tagLine.size()) + "\n.TP\n.B <" + split + "s>\n",
                 "split tag " + split + " of " + name});
        }
    }
    for (const kiv::ModifierName& modifier : kiv::modifierNames) {
        const std::string name(modifier.name);
        cases.push_back({":" + name + "]\n", ":" + name + "s]\n", "modifier " + name});
    }
    for (const kiv::ExpressionFunction& function : kiv::expressionFunctions()) {
        const std::string name(function.name);
        // The entry's own mark: at the start of a tag line, or after another function on it.
        const std::string atStart = "\n.TP\n.BI " + name + "(";
        const std::string afterOther = "\\ " + name + "(";
        const std::string mark = page.find(atStart) != std::string::npos ? atStart : afterOther;
        cases.push_back({mark, mark.substr(0, mark.size() - 1) + "s(", "function " + name});
    }
    for (const Case& c : cases) {
        const size_t at = page.find(c.mark);
        ASSERT_NE(at, std::string::npos) << c.missing;
        ASSERT_EQ(page.find(c.mark, at + 1), std::string::npos) << c.missing << ": marked twice";
        std::string spoilt = page;
        spoilt.replace(at, c.mark.size(), c.spoilt);
        EXPECT_EQ(missingFromPage(spoilt), Lines{c.missing});
    }
}

TEST(LanguagePage, FunctionsNamedByATagLine) {
    struct Case {
        std::string tag;
        Lines names;
    } cases[] = {
        {"length(t)", {"length"}},
        {"upper(t), lower(t)", {"upper", "lower"}},
        {"defined(name), defined(var(t))", {"defined", "defined"}},
        {"substr(t, start, count)", {"substr"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(functionsNamedBy(c.tag), c.names) << c.tag;
}

} // namespace
