// Inputs whose text passes what the filter's int lengths hold once vornhost has recoded it: made
// in a scratch directory, never shipped. Slow (seconds, gigabytes): labelled long.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;

class RecodedSize : public hostrun::ScratchTest {};

// A cp1252 DIF of 1.1 GB whose labels are all 'é': in UTF-8, which the import reads, 2.2 GB.
// Cast to int, that length once gave a text of a few hundred bytes and a CSV of a few cells
// with exit status 0. Whatever vornhost does with it, it never writes a part of it as the whole.
TEST_F(RecodedSize, Cp1252TextThatRecodesPast2GiBIsNeverCutSilently) {
    constexpr long kRows = 1'100'000;
    const std::string in = path("big1252.dif"), out = path("big.csv");
    {
        std::FILE* f = std::fopen(in.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fprintf(
            f, "TABLE\n0,1\n\"x\"\nVECTORS\n0,1\n\"\"\nTUPLES\n0,%ld\n\"\"\nDATA\n0,0\n\"\"\n",
            kRows);
        std::string row = "-1,0\nBOT\n1,0\n\"" + std::string(1000, '\xE9') + "\"\n";
        std::string thousand;
        for (int k = 0; k < 1000; ++k) thousand += row;
        for (long r = 0; r < kRows; r += 1000)
            ASSERT_EQ(std::fwrite(thousand.data(), 1, thousand.size(), f), thousand.size());
        std::fputs("-1,0\nEOD\n", f);
        ASSERT_EQ(std::fclose(f), 0);
    }
    hostrun::Outcome r =
        hostrun::vornhost({"import", in, "--from-code", "cp1252", "--csv", "-o", out});
    if (r.status != 0) {
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(contains(r.err, "too large")) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out));
        return;
    }
    // Converted: then every row is there, each its 1000 characters.
    std::FILE* f = std::fopen(out.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    long lines = 0;
    for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
    std::fclose(f);
    EXPECT_EQ(lines, kRows);
    EXPECT_EQ(std::filesystem::file_size(out), static_cast<uintmax_t>(kRows) * (2000 + 2));
}

}  // namespace
