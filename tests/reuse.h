// Test helpers for macros and blocks: a scratch include root, and documents rendered three
// ways (see render.h) with the places of their faults.
#ifndef KIV_TESTS_REUSE_H
#define KIV_TESTS_REUSE_H

#include "render.h"

#include "../Vantor/Exception"
#include "../engine/Global"
#include "../engine/RunDocuments"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivtest {

// A document and what rendering it gives (see ReuseTest::outcome).
struct ReuseCase {
    std::string document;
    std::string outcome;
};

// A scratch include root, and renders of documents three ways with their faults' places.
class ReuseTest : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kiv-reuse-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        global.diagnostics = nullptr;
        global.includeRoot = root;
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    // Writes content to name below the include root, making its directories.
    void file(const std::string& name, const std::string& content) {
        const std::filesystem::path path = std::filesystem::path(root) / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    // What rendering document gives, three ways (see render.h), each with a copy of the store:
    // its output, or "error: TEXT @ " and the places of the fault, the document's own named ""
    // and a file by its path below the root, each site after the first with how the place
    // before it was reached ("rendered" or "included").
    std::string outcome(const std::string& document) {
        kiv::Global run = global;
        try {
            return kivtest::renderThreeWays(document, run, kivtest::detail::Way::plainRender);
        } catch (const vantor::Exception& e) {
            return "error: " + e.text + " @ " + placesOf(run, e.where);
        }
    }

    std::string placesOf(kiv::Global& run, const char* where) const {
        std::string places;
        for (const kiv::Place& place : run.run()->documents().placesOf(where)) {
            if (place.kind != kiv::Place::Kind::where)
                places += place.kind == kiv::Place::Kind::render ? " < rendered " : " < included ";
            std::string name(place.document);
            if (name.starts_with(root + "/"))
                name.erase(0, root.size() + 1);
            places += name + ":" + std::to_string(place.position.line) + ":" +
                      std::to_string(place.position.column);
        }
        return places;
    }

    void expectOutcomes(const std::vector<ReuseCase>& cases) {
        for (const ReuseCase& c : cases)
            EXPECT_EQ(outcome(c.document), c.outcome) << c.document;
    }

    std::string root;
    kiv::Global global;
};

} // namespace kivtest

#endif
