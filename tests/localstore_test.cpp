// LocalStore: the tag-local store, against the ordered map it stands for, and the places of
// its values.
#include "../engine/LocalStore"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using kiv::LocalStore;
using vantor::MString;
using vantor::ZString;

namespace {

std::string textOf(const MString& value) {
    return std::string(value.getCursor(), value.getLength());
}

// One call on the store: try_emplace, or insert_or_assign when assign is set.
struct Step {
    std::string name;
    std::string value;
    bool assign = false;
};

struct StoreCase {
    const char* what;
    std::vector<Step> steps;
    std::vector<std::string> absent; // names that find must not find
};

void PrintTo(const StoreCase& c, std::ostream* os) {
    *os << c.what;
}

// A long value lives in a heap buffer, a short one inside its MString.
const std::string longValue(100, 'v');

std::vector<Step> namesFromTo(char first, char last, bool down) {
    std::vector<Step> steps;
    for (char c = first; c <= last; ++c)
        steps.push_back({std::string(1, c), std::string(1, c) + "-value"});
    if (down)
        std::reverse(steps.begin(), steps.end());
    return steps;
}

class StoreOrder : public ::testing::TestWithParam<StoreCase> {};

// Every sequence of calls leaves the entries, their order, their values and what find
// finds as a std::map with NameOrder leaves them.
TEST_P(StoreOrder, MatchesTheOrderedMap) {
    const StoreCase& c = GetParam();
    LocalStore store;
    std::map<ZString, std::string, kiv::NameOrder> reference;
    for (const Step& step : c.steps) {
        const ZString name(step.name.data(), step.name.size());
        const ZString value(step.value.data(), step.value.size());
        if (step.assign) {
            const auto [entry, added] = store.insert_or_assign(name, MString(value));
            const bool referenceAdded = reference.insert_or_assign(name, step.value).second;
            EXPECT_EQ(added, referenceAdded) << step.name;
            EXPECT_EQ(textOf(entry->second), step.value) << step.name;
        } else {
            const auto [entry, added] = store.try_emplace(name, value);
            const auto [referenceEntry, referenceAdded] = reference.try_emplace(name, step.value);
            EXPECT_EQ(added, referenceAdded) << step.name;
            EXPECT_EQ(textOf(entry->second), referenceEntry->second) << step.name;
        }
    }
    ASSERT_EQ(store.size(), reference.size());
    auto expected = reference.begin();
    for (const auto& entry : store) {
        EXPECT_EQ(entry.first,
                  std::string_view(expected->first.getCursor(), expected->first.getLength()));
        EXPECT_EQ(textOf(entry.second), expected->second);
        ++expected;
    }
    const LocalStore& constant = store;
    for (const Step& step : c.steps) {
        const auto found = constant.find(std::string_view(step.name));
        ASSERT_NE(found, constant.end()) << step.name;
        EXPECT_EQ(textOf(found->second), reference.find(std::string_view(step.name))->second);
    }
    for (const std::string& name : c.absent) {
        EXPECT_EQ(constant.find(std::string_view(name)), constant.end()) << name;
        EXPECT_EQ(reference.find(std::string_view(name)), reference.end()) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(
    LocalStore, StoreOrder,
    ::testing::Values(
        StoreCase{"empty", {}, {"", "a"}},
        StoreCase{"ascending within the block", namesFromTo('a', 'f', false), {"", "g", "aa"}},
        StoreCase{"descending past the block", namesFromTo('a', 't', true), {"0", "u", "ab"}},
        StoreCase{"interleaved past the block",
                  {{"m", "1"},
                   {"c", "2"},
                   {"x", "3"},
                   {"a", "4"},
                   {"q", "5"},
                   {"e", "6"},
                   {"z", "7"},
                   {"b", "8"},
                   {"n", "9"},
                   {"d", longValue},
                   {"y", "11"}},
                  {"f", "o"}},
        StoreCase{"a prefix comes first, bytes compare unsigned",
                  {{"ab", "1"}, {"a", "2"}, {"", "3"}, {"\xe9", "4"}, {"b", "5"}, {"abc", "6"}},
                  {"ac", "\x7f"}},
        StoreCase{"bytes after a common NUL do not tell names apart",
                  {{std::string("a\0b", 3), "1"}, {std::string("a\0c", 3), "2"}, {"a", "3"}},
                  {std::string("a\0", 2)}},
        StoreCase{"a name given again keeps its first value",
                  {{"name", "first"}, {"value", "x"}, {"name", "second"}},
                  {"nam"}},
        StoreCase{"an assignment replaces the value, past the block as well",
                  {{"k", "1"},
                   {"a", "2"},
                   {"k", longValue, true},
                   {"b", "3"},
                   {"c", "4"},
                   {"d", "5"},
                   {"e", "6"},
                   {"f", "7"},
                   {"g", "8"},
                   {"h", "9", true},
                   {"h", "10", true},
                   {"a", "", true}},
                  {"i"}}),
    [](const ::testing::TestParamInfo<StoreCase>& info) {
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

// The value of every entry stays where it was stored while entries are added before and
// after it, beyond what the block holds, and while others are assigned; its text too.
TEST(LocalStorePlaces, ValuesStayInPlaceWhileTheStoreGrows) {
    std::vector<std::string> names;
    for (int index = 0; index < 3 * static_cast<int>(LocalStore::blockSlots); ++index)
        names.push_back(
            std::string(1, 'n').append(std::to_string(index % 2 == 0 ? 100 - index : index)));
    LocalStore store;
    std::vector<std::pair<const MString*, const char*>> places; // the value, its bytes
    for (size_t index = 0; index < names.size(); ++index) {
        const std::string& name = names[index];
        MString& value = store.try_emplace(std::string_view(name)).first->second;
        value = index % 3 == 0 ? longValue + name : name;
        places.emplace_back(&value, value.getCursor());
        // Assigning an earlier value a text of its length keeps both in place.
        if (index > 0)
            store.insert_or_assign(std::string_view(names[index / 2]),
                                   MString(textOf(*places[index / 2].first)));
    }
    for (size_t index = 0; index < names.size(); ++index) {
        const auto found = store.find(std::string_view(names[index]));
        ASSERT_NE(found, store.end()) << names[index];
        EXPECT_EQ(&found->second, places[index].first) << names[index];
        EXPECT_EQ(textOf(found->second), index % 3 == 0 ? longValue + names[index] : names[index]);
    }
}

// An entry given again, by either call, keeps its value's place.
TEST(LocalStorePlaces, AnEntryGivenAgainKeepsItsPlace) {
    LocalStore store;
    MString& value = store.try_emplace(ZString("eval", 4), ZString("yes", 3)).first->second;
    const auto again = store.try_emplace(ZString("eval", 4), ZString("no", 2));
    EXPECT_FALSE(again.second);
    EXPECT_EQ(&again.first->second, &value);
    EXPECT_EQ(textOf(value), "yes");
    const auto assigned = store.insert_or_assign(ZString("eval", 4), MString("no"));
    EXPECT_FALSE(assigned.second);
    EXPECT_EQ(&assigned.first->second, &value);
    EXPECT_EQ(textOf(value), "no");
    EXPECT_EQ(store.size(), 1u);
}

// A ZString names its unparsed part, an MString included; a view names its bytes.
TEST(LocalStoreLookUp, ByViewByZStringAndByTheUnparsedPart) {
    LocalStore store;
    store.try_emplace(std::string_view("start"), ZString("1", 1));
    store.try_emplace(std::string_view("art"), ZString("2", 1));
    ZString cursorMoved("start", 5);
    cursorMoved.incrementCursor(2);
    EXPECT_EQ(textOf(store.find(cursorMoved)->second), "2");
    const MString owned("start");
    EXPECT_EQ(textOf(store.find(owned)->second), "1");
    EXPECT_EQ(textOf(store.find(std::string_view("start"))->second), "1");
    EXPECT_EQ(store.find(std::string_view("star")), store.end());
    EXPECT_EQ(store.find(ZString("starts", 6)), store.end());
}

// The for element keys its variable by the text of its name attribute, a value of the same
// store: the key holds while the store grows past its block.
TEST(LocalStoreLookUp, AKeyMayViewAValueOfTheSameStore) {
    LocalStore store;
    store.try_emplace(ZString("name", 4), ZString("i", 1));
    MString& variable =
        store.try_emplace(store.find(std::string_view("name"))->second).first->second;
    variable = "0";
    // "a" and "z" given again and again, then letters up to "i", the variable's own name.
    for (int index = 0; index < 2 * static_cast<int>(LocalStore::blockSlots); ++index)
        store.try_emplace(std::string_view(index % 2 == 0 ? "a" : "z"), ZString("x", 1));
    static constexpr std::string_view letters = "bcdefghi";
    for (size_t at = 0; at < letters.size(); ++at)
        store.try_emplace(letters.substr(at, 1));
    ASSERT_GT(store.size(), LocalStore::blockSlots);
    const auto found = store.find(std::string_view("i"));
    ASSERT_NE(found, store.end());
    EXPECT_EQ(&found->second, &variable);
    EXPECT_EQ(textOf(variable), "0");
    std::string names;
    for (const auto& entry : store)
        names += std::string(entry.first) + " ";
    EXPECT_EQ(names, "a b c d e f g h i name z ");
}

} // namespace
