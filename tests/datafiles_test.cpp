// The data that the kiv command's --data files give a run: each file in the format of its
// name, the later ones merged into the earlier ones.
#include "../engine/Data"
#include "../tools/DataFiles"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using kiv::tools::DataFormat;
using kiv::tools::DataLoading;

// Each test gets a fresh temporary folder of small YAML and JSON files, loads some of them through
// loadDataFiles, and compares the merged tree as compact JSON. The order of the names given to
// loaded is the order of merging, so a later file wins where two give the same key. The folder is
// removed with its files when the test ends.
class DataFiles : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the folder's real name over the six X characters, so the template must be
        // a writable array and not a literal.
        char name[] = "/tmp/datafiles_test.XXXXXX";
        folder = mkdtemp(name);
        write("base.yaml", "site:\n  title: Base\n  lang: en\nitems: [1, 2]\ndebug: false\n");
        write("site.json", R"({"site": {"title": "Site", "nav": ["home"]}, "items": [3]})");
        write("local.yml", "debug: true\nsite:\n  lang: de\n");
        write("flat.txt", R"({"site": "none"})");
        write("flat.cfg", "site: none\n");
    }
    void TearDown() override { fs::remove_all(folder); }

    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder / name, std::ios::binary) << text;
    }

    // The data that the files give, as JSON; "" when none.
    std::string loaded(const std::vector<std::string>& names,
                       DataFormat format = DataFormat::json) {
        kiv::tools::Options options;
        for (const std::string& name : names)
            options.dataFiles.push_back(folder / name);
        options.dataFormat = format;
        kiv::Global global;
        EXPECT_EQ(kiv::tools::loadDataFiles(options, global), DataLoading::loaded);
        std::string json;
        if (global.data)
            kiv::Data::appendJson(json, global.data->root());
        return json;
    }

    fs::path folder;
};

TEST_F(DataFiles, LaterFilesAreMergedIntoEarlierOnes) {
    const struct {
        std::vector<std::string> names;
        std::string json;
    } cases[] = {
        {{}, ""},
        {{"base.yaml"}, R"({"site":{"title":"Base","lang":"en"},"items":[1,2],"debug":false})"},
        {{"base.yaml", "site.json"},
         R"({"site":{"title":"Site","lang":"en","nav":["home"]},"items":[3],"debug":false})"},
        {{"base.yaml", "site.json", "local.yml"},
         R"({"site":{"title":"Site","lang":"de","nav":["home"]},"items":[3],"debug":true})"},
        {{"local.yml", "base.yaml"},
         R"({"debug":false,"site":{"lang":"en","title":"Base"},"items":[1,2]})"},
        {{"base.yaml", "flat.txt"}, R"({"site":"none","items":[1,2],"debug":false})"},
    };
    // Records merge key by key, while a list or text replaces what was there: items [1,2] followed
    // by [3] gives [3]. A key keeps the place where it first came, so local.yml before base.yaml
    // leaves debug ahead of site.
    for (const auto& c : cases)
        EXPECT_EQ(loaded(c.names), c.json) << testing::PrintToString(c.names);
}

TEST_F(DataFiles, NamesGiveTheFormatAndTheOptionTheRest) {
    // The name flat.cfg settles no format, so the option does; its text is YAML and would not
    // parse as JSON.
    EXPECT_EQ(loaded({"flat.cfg"}, DataFormat::yaml), R"({"site":"none"})");
    // Here a record replaces the earlier text of site, the reverse of the flat.txt case above.
    EXPECT_EQ(loaded({"flat.txt", "site.json"}, DataFormat::json),
              R"({"site":{"title":"Site","nav":["home"]},"items":[3]})");
    EXPECT_EQ(loaded({"site.json", "local.yml"}, DataFormat::yaml),
              R"({"site":{"title":"Site","nav":["home"],"lang":"de"},"items":[3],"debug":true})");
}

} // namespace
