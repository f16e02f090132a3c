// Inputs that once broke a conversion (found by fuzzing or reported), replayed through the
// module with the same checks the fuzzers make.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/host_binding.h"
#include "tests/support/stream_checks.h"
#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> cases(const char* direction) {
    std::vector<fs::path> files;
    fs::path dir = fs::path(VORNDIF_SOURCE_DIR) / "fuzz" / "regressions" / direction;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
            files.push_back(entry.path());
    return files;
}

std::vector<unsigned char> bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(Regressions, ImportInputsGiveSoundStreams) {
    for (const fs::path& file : cases("import")) {
        std::vector<unsigned char> text = bytesOf(file);
        testalloc::reset();
        int length = -1;
        void* stream = hostview::filter()->importFile(text.data(), static_cast<int>(text.size()),
                                                      length, nullptr, nullptr);
        bool dif = streamcheck::beginsWithTable(text.data(), static_cast<int>(text.size()));
        EXPECT_EQ(stream != nullptr, dif) << file;
        if (stream) {
            EXPECT_EQ(streamcheck::checkSheetStream(static_cast<unsigned char*>(stream), length),
                      "")
                << file;
        }
        MFree(stream);
        EXPECT_EQ(testalloc::liveBlocks(), 0) << file;
    }
}

TEST(Regressions, ExportInputsGiveCompleteTexts) {
    for (const fs::path& file : cases("export")) {
        std::vector<unsigned char> records = bytesOf(file);
        testalloc::reset();
        int length = -1;
        void* text = hostview::filter()->exportFile(
            records.data(), static_cast<int>(records.size()), length, nullptr, nullptr);
        EXPECT_EQ(streamcheck::checkDifText(static_cast<unsigned char*>(text), length), "") << file;
        MFree(text);
        EXPECT_EQ(testalloc::liveBlocks(), 0) << file;
    }
}

}  // namespace
