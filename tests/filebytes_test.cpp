// Reading a file whole under a bound, as the kiv command reads its template and vars files:
// a file of the bound is read, a byte more is refused (a regular file unread), and a pipe is
// read no further than the byte that tells, as a device without end must be.
#include "../tools/FileBytes"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

using kiv::tools::readFile;
using kiv::tools::Reading;

constexpr size_t bound = 1000;

class ReadFile : public testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/filebytes_test.XXXXXX";
        folder = mkdtemp(name);
    }
    void TearDown() override { fs::remove_all(folder); }

    // A regular file that holds text.
    std::string regularFile(const std::string& text) {
        const std::string path = folder / "file";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    fs::path folder;
};

// A pipe that holds text and then ends: reading it through /dev/fd leaves in its read end
// what was not read.
struct FedPipe {
    explicit FedPipe(const std::string& text) {
        EXPECT_EQ(pipe(ends), 0);
        EXPECT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(ends[1]);
    }
    ~FedPipe() { close(ends[0]); }
    FedPipe(const FedPipe&) = delete;
    FedPipe& operator=(const FedPipe&) = delete;

    std::string path() const { return "/dev/fd/" + std::to_string(ends[0]); }
    size_t bytesLeft() const {
        char buffer[bound * 2];
        const ssize_t count = read(ends[0], buffer, sizeof buffer);
        return count < 0 ? 0 : static_cast<size_t>(count);
    }

    int ends[2] = {-1, -1};
};

TEST_F(ReadFile, TakesUpToTheBoundAndRefusesAByteMore) {
    for (const size_t size : {size_t{0}, bound - 1, bound, bound + 1, bound + 2}) {
        const std::string content(size, 'v');
        const Reading expected = size <= bound ? Reading::whole : Reading::tooLarge;

        std::string fromFile;
        EXPECT_EQ(readFile(regularFile(content), fromFile, bound), expected) << size;
        EXPECT_EQ(fromFile, size <= bound ? content : "") << size << ": a large file is unread";

        const FedPipe pipe(content);
        std::string fromPipe;
        EXPECT_EQ(readFile(pipe.path(), fromPipe, bound), expected) << size;
        if (size <= bound) {
            EXPECT_EQ(fromPipe, content) << size;
        } else {
            EXPECT_LE(fromPipe.size(), bound) << size;
        }
        EXPECT_EQ(pipe.bytesLeft(), size <= bound ? 0 : size - bound - 1) << size;
    }
}

} // namespace
