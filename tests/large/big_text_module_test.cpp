// A DIF text past the 2 GiB the module takes, read in pieces: made in a scratch directory, never
// shipped. Slow (seconds, gigabytes): labelled long.
#include <sys/resource.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "tests/vornhost/host_run.h"

namespace {

class BigText : public hostrun::ScratchTest {};

// Past 2 GiB the module cannot take the text at all; read in pieces it converts, and the
// process holds little beside the mapped input.
TEST_F(BigText, AnInputOfThreeGibibytesConvertsToCsv) {
    if (hostrun::kUnderSanitizer || !std::string_view(VORNDIF_EMULATOR).empty())
        GTEST_SKIP() << "3 GiB of text takes minutes under a sanitizer or an emulator";
    if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process cannot map 3 GiB of input";
    // Rows of 30 empty cells and a number: 261 bytes of text, 33 of CSV.
    std::string row = "-1,0\nBOT\n";
    for (int k = 0; k < 30; ++k) row += "1,0\n\"\"\n";
    row += "0,1\nV\n";
    std::string block;
    while (block.size() < (size_t{1} << 20)) block += row;
    const size_t rowsPerBlock = block.size() / row.size();
    const size_t blocks = (size_t{3} << 30) / block.size() + 1;
    {
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path("big.dif").c_str(), "wb"),
                                                          std::fclose);
        ASSERT_TRUE(f);
        std::fputs("TABLE\n0,1\n\"big\"\nDATA\n0,0\n\"\"\n", f.get());
        for (size_t b = 0; b < blocks; ++b)
            ASSERT_EQ(std::fwrite(block.data(), 1, block.size(), f.get()), block.size());
        std::fputs("-1,0\nEOD\n", f.get());
    }
    const uint64_t inputBytes = std::filesystem::file_size(path("big.dif"));
    ASSERT_GT(inputBytes, uint64_t{3} << 30);
    hostrun::Outcome r =
        hostrun::vornhost({"import", path("big.dif"), "--csv", "-o", path("big.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string line = std::string(30, ',') + "1\r\n";
    EXPECT_EQ(std::filesystem::file_size(path("big.csv")), line.size() * rowsPerBlock * blocks);
    std::ifstream csv(path("big.csv"), std::ios::binary);
    std::string first(line.size(), '\0');
    csv.read(first.data(), static_cast<std::streamsize>(first.size()));
    EXPECT_EQ(first, line);
    csv.seekg(-static_cast<std::streamoff>(line.size()), std::ios::end);
    std::string last(line.size(), '\0');
    csv.read(last.data(), static_cast<std::streamsize>(last.size()));
    EXPECT_EQ(last, line);
    // What the process held beside the mapped input: the pieces in flight, not the table.
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    EXPECT_LT(static_cast<uint64_t>(usage.ru_maxrss) * 1024, inputBytes + (uint64_t{256} << 20));
}

}  // namespace
