// DIF to CSV read in pieces on several threads, through the built vornhost: the CSV and the
// report are those of the whole stream, whatever the threads, the output (a file or a pipe),
// and the table (a wider row late in it). A text past 2 GiB: tests/large/.
#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::Outcome;
using hostrun::readFile;
using hostrun::vornhost;
using hostrun::writeFile;

class Pieces : public hostrun::ScratchTest {};

// A table of several pieces: numbers, strings over several lines, empty rows, rows without
// cells, one wider row near its end, and a header that declares fewer rows than it has.
std::string table(int rows, int widerAt) {
    std::string text =
        "TABLE\n0,1\n\"pieces\"\nVECTORS\n0,3\n\"\"\nTUPLES\n0,100\n\"\"\nDATA\n0,0\n"
        "\"\"\n";
    for (int r = 0; r < rows; ++r) {
        text += "-1,0\nBOT\n";
        if (r % 7 == 3) continue;  // an empty row
        text += "0," + std::to_string(r) + ".25\nV\n";
        text += r % 5 == 0 ? "1,0\n\"two\n-1,0\nBOT\nlines\"\n"
                           : "1,0\n\"row " + std::to_string(r) + "\"\n";
        text += "0,0\nNA\n";
        if (r == widerAt) text += "1,0\n\"\"\n1,0\n\"\"\n0,7\nV\n";
    }
    return text + "-1,0\nEOD\n";
}

TEST_F(Pieces, TheCsvAndTheReportAreThoseOfTheWholeStream) {
    writeFile(path("t.dif"), table(120000, 119000));  // about 3.5 MB: several pieces
    Outcome whole = vornhost({"import", path("t.dif"), "-o", path("t.vorn")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    Outcome dumped = vornhost({"dump", "--csv", path("t.vorn")});
    ASSERT_EQ(dumped.status, 0) << dumped.err;
    ASSERT_TRUE(contains(whole.err, "past the size the header declares")) << whole.err;
    for (const char* jobs : {"1", "4", "15"}) {
        Outcome file =
            vornhost({"import", path("t.dif"), "--csv", "-j", jobs, "-o", path("t.csv")});
        EXPECT_EQ(file.status, 0) << file.err;
        EXPECT_EQ(readFile(path("t.csv")), dumped.out) << "-j " << jobs;
        EXPECT_EQ(file.err, whole.err) << "-j " << jobs;
        // Standard output takes the text as it comes: the table is measured before it is written.
        Outcome piped = vornhost({"import", path("t.dif"), "--csv", "-j", jobs, "-o", "-"});
        EXPECT_EQ(piped.status, 0) << piped.err;
        EXPECT_EQ(piped.out, dumped.out) << "-j " << jobs;
    }
}

TEST_F(Pieces, ATableWithoutCellsAfterItsFirstRowsEndsAtItsLastCell) {
    std::string text = "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n0,1\nV\n";
    for (int r = 0; r < 200000; ++r) text += "-1,0\nBOT\n";
    writeFile(path("t.dif"), text);
    Outcome r = vornhost({"import", path("t.dif"), "--csv", "-j", "4", "-o", path("t.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("t.csv")), "1\r\n");
}

}  // namespace
