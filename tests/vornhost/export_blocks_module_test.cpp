// Tables taller than a worksheet record stream holds go to DIF whole: exported in blocks of
// 32768 rows and joined, from a CSV and from a sheet stream, and back with every cell.
#include <cstdio>
#include <string>

#include "tests/support/record_stream.h"
#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::Outcome;
using hostrun::readFile;
using hostrun::vornhost;
using hostrun::writeFile;

class ExportBlocks : public hostrun::ScratchTest {
  protected:
    // `in` to DIF and the DIF back to CSV: the CSV vornhost writes of what the DIF holds.
    std::string throughDif(const std::string& in, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"convert", in, path("out.dif")};
        args.insert(args.end(), options.begin(), options.end());
        Outcome r = vornhost(args);
        EXPECT_EQ(r.status, 0) << r.err;
        Outcome back = vornhost({"convert", path("out.dif"), path("back.csv")});
        EXPECT_EQ(back.status, 0) << back.err;
        return readFile(path("back.csv"));
    }
    // The count a header item of the DIF written gives ("TUPLES", "VECTORS").
    long headerCount(const std::string& item) {
        std::string dif = readFile(path("out.dif")).substr(0, 200);
        size_t at = dif.find(item + "\n0,");
        return at == std::string::npos ? -1 : std::stol(dif.substr(at + item.size() + 3));
    }
};

// Rows of a label, an integer and a number of two decimals: what CSV writes back the same.
std::string rowsCsv(long rows, long from = 0) {
    std::string csv;
    char line[64];
    for (long r = from; r < from + rows; ++r) {
        std::snprintf(line, sizeof line, "r%ld,%ld,%ld.25\r\n", r, r * 7, r % 1000);
        csv += line;
    }
    return csv;
}

TEST_F(ExportBlocks, CsvOf100000RowsGoesToDifAndBackWithEveryCell) {
    std::string csv = rowsCsv(100000);
    writeFile(path("in.csv"), csv);
    EXPECT_EQ(throughDif(path("in.csv"), {"-j", "4"}), csv);
    EXPECT_EQ(headerCount("TUPLES"), 100000);
    EXPECT_EQ(headerCount("VECTORS"), 3);
    // One thread writes the same bytes as four.
    std::string four = readFile(path("out.dif"));
    throughDif(path("in.csv"), {"-j", "1"});
    EXPECT_EQ(readFile(path("out.dif")), four);
}

// A sheet stream of a million rows, as the import makes of a DIF of a million rows, goes back
// to DIF with every cell.
TEST_F(ExportBlocks, SheetStreamOfAMillionRowsGoesToDifAndBackWithEveryCell) {
    constexpr long kRows = 1000000;
    std::string dif =
        "TABLE\n0,1\n\"t\"\nVECTORS\n0,2\n\"\"\nTUPLES\n0,1000000\n\"\"\nDATA\n0,0\n\"\"\n";
    std::string csv;
    char entry[96];
    for (long r = 0; r < kRows; ++r) {
        std::snprintf(entry, sizeof entry, "-1,0\nBOT\n0,%ld\nV\n1,0\n\"c%ld\"\n", r, r % 97);
        dif += entry;
        std::snprintf(entry, sizeof entry, "%ld,c%ld\r\n", r, r % 97);
        csv += entry;
    }
    dif += "-1,0\nEOD\n";
    writeFile(path("in.dif"), dif);
    Outcome r = vornhost({"convert", path("in.dif"), path("in.vorn")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(throughDif(path("in.vorn")), csv);
    EXPECT_EQ(headerCount("TUPLES"), kRows);
}

// A table of exactly the rows a record stream holds is one block: the module's own text of it,
// byte for byte, as the record stream of its cells gives it. One row more is a second block.
TEST_F(ExportBlocks, BlockOfExactly32768RowsIsTheModulesTextAndOneRowMoreIsJoined) {
    records::Stream stream;
    for (int r = 0; r < 32768; ++r) {
        stream.label(0, r, "r" + std::to_string(r));
        stream.number(1, r, r * 7);
        stream.number(2, r, r % 1000 + 0.25);
    }
    stream.end();
    writeFile(path("cells.rec"), std::string(stream.bytes.begin(), stream.bytes.end()));
    Outcome module = vornhost({"export", path("cells.rec"), "-o", path("module.dif")});
    ASSERT_EQ(module.status, 0) << module.err;
    writeFile(path("in.csv"), rowsCsv(32768));
    throughDif(path("in.csv"));
    EXPECT_EQ(readFile(path("out.dif")), readFile(path("module.dif")));

    std::string csv = rowsCsv(32769);
    writeFile(path("in.csv"), csv);
    EXPECT_EQ(throughDif(path("in.csv")), csv);
    EXPECT_EQ(headerCount("TUPLES"), 32769);
    // The second block's data follows the first's: the last tuple is the last row's.
    std::string dif = readFile(path("out.dif"));
    EXPECT_TRUE(contains(dif, "-1,0\nBOT\n1,0\n\"r32767\"\n"));
    const std::string tail =
        "-1,0\nBOT\n1,0\n\"r32768\"\n0,229376.000000\nV\n0,768.250000\nV\n-1,0\nEOD\n";
    EXPECT_EQ(dif.substr(dif.size() - tail.size()), tail);
}

// Rows without cells where one block ends and the next begins, a first block with no cell, and
// a narrow last block under wide rows keep every row in its place.
TEST_F(ExportBlocks, EmptyRowsAtABlocksEdgeKeepTheirPlaces) {
    struct Case {
        const char* name;
        std::string csv;
    } cases[] = {
        {"empty rows on both sides of the edge",
         rowsCsv(32766) + "\r\n\r\n\r\n" + rowsCsv(10, 32769)},
        {"the first block's last rows empty",
         rowsCsv(100) + std::string(32668, '\n') + rowsCsv(1, 32768)},
        {"a first block without a cell", std::string(40000, '\n') + "x\n"},
        {"wide rows, then a narrow row in the next block",
         rowsCsv(32768) + std::string(70000 - 32768, '\n') + "last\r\n"},
    };
    for (const Case& c : cases) {
        writeFile(path("in.csv"), c.csv);
        auto in = hostrun::parseCsv(c.csv), out = hostrun::parseCsv(throughDif(path("in.csv")));
        // Rows through the last that holds a cell, each with its cells.
        auto text = [](const std::vector<std::string>& row) {
            std::string all;
            for (const std::string& f : row) all += f;
            return all;
        };
        size_t rows = in.size();
        while (rows > 0 && text(in[rows - 1]).empty()) --rows;
        ASSERT_EQ(out.size(), rows) << c.name;
        for (size_t r = 0; r < rows; ++r)
            ASSERT_EQ(text(out[r]), text(in[r])) << c.name << ", row " << r + 1;
    }
}

}  // namespace
