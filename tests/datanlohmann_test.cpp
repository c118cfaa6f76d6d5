// The data tree of a JSON value of nlohmann's library: each kind of value, the order of keys
// that its object types keep, and the nesting limit.
#include "../Vantor/Exception"
#include "../engine/DataFromNlohmann"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace {

using kiv::Data;

// Converts values of nlohmann's library with dataFromNlohmann and compares the trees, written as
// JSON, with expected texts. This helper is a template because the library's sorted and ordered
// objects are different types, and both must convert. The last test checks the nesting limit
// through the exception it raises.
template <typename Json> std::string json(const Json& value) {
    std::string text;
    Data::appendJson(text, kiv::dataFromNlohmann(value)->root());
    return text;
}

TEST(DataFromNlohmann, GivesEveryKindOfValue) {
    const struct {
        nlohmann::json value;
        std::string json;
    } cases[] = {
        {nlohmann::json::parse(R"({"b": [1, -2, 2.5, true, null], "a": {"x": "<y>"}})"),
         R"({"a":{"x":"\u003cy\u003e"},"b":[1,-2,2.5,true,null]})"},
        {nlohmann::json(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {nlohmann::json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {nlohmann::json(0.1), "0.1"},
        {nlohmann::json(1e300), "1e+300"},
        {nlohmann::json(std::nan("")), "null"},
        {nlohmann::json(-std::numeric_limits<double>::infinity()), "null"},
        {nlohmann::json::binary({0x61, 0x00, 0x62}), R"("a\u0000b")"},
        {nlohmann::json::array(), "[]"},
        {nlohmann::json::object(), "{}"},
        {nlohmann::json("caf\xC3\xA9"), "\"caf\xC3\xA9\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json(c.value), c.json) << c.value.dump();

    const auto data = kiv::dataFromNlohmann(nlohmann::json{{"price", 1.5}, {"qty", 3}});
    EXPECT_EQ(data->root().find("price").kind(), Data::Kind::number);
    EXPECT_EQ(data->root().find("qty").text(), "3");
}

TEST(DataFromNlohmann, KeysInTheOrderTheObjectKeeps) {
    // nlohmann::json sorts its keys and ordered_json keeps them as inserted, so one text gives two
    // orders, in the inner record too.
    const char* text = R"({"zeta": 1, "alpha": 2, "mid": {"y": 3, "x": 4}})";
    EXPECT_EQ(json(nlohmann::json::parse(text)), R"({"alpha":2,"mid":{"x":4,"y":3},"zeta":1})");
    EXPECT_EQ(json(nlohmann::ordered_json::parse(text)),
              R"({"zeta":1,"alpha":2,"mid":{"y":3,"x":4}})");
}

TEST(DataFromNlohmann, NestingStopsAtTheDataLimit) {
    // Depth counts the innermost empty list: 1 gives [] and 3 gives [[[]]].
    const auto nestedList = [](int depth) {
        nlohmann::json value = nlohmann::json::array();
        for (int level = 1; level < depth; ++level)
            value = nlohmann::json::array({value});
        return value;
    };
    EXPECT_EQ(kiv::dataFromNlohmann(nestedList(kiv::maxDataNesting))->root().size(), 1u);
    try {
        kiv::dataFromNlohmann(nestedList(kiv::maxDataNesting + 1));
        // Reached only when nothing was thrown; without it, a missing limit would pass unnoticed.
        ADD_FAILURE() << "a list too deep was taken";
    } catch (const vantor::Exception& e) {
        EXPECT_EQ(e.text, "Data is nested too deeply.");
    }
}

} // namespace
