// What vornhost import says about the text the filter read otherwise than it stands: one line
// per kind, on standard error, with exit status 0; nothing for a file read whole.
#include "tests/vornhost/host_run.h"

namespace {

using hostrun::Outcome;
using hostrun::vornhost;

class ImportReport : public hostrun::ScratchTest {};

TEST_F(ImportReport, SaysNothingOfAFileReadWhole) {
    Outcome r = vornhost({"import", hostrun::kSales, "-o", path("sales.vorn")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// One file holding every kind the report knows, each line once, with --verbose naming the cells
// and the kind only the second reading counts with it.
TEST_F(ImportReport, OneLinePerKindAndVerboseNamesThem) {
    std::string data =
        "-1,0\nBOT\n1,0\n\"two\nlines\"\n0,10/11/14\nV\n"
        "-1,0\nBOT\n0,TRUE\nV\n1,0\n\"" +
        std::string(40000, 'x') +
        "\"\n"
        "-1,0\nBOT\n0,1\nV\n0,2  \nV\n";
    for (int i = 2; i < 32768; ++i) data += "1,0\n\"\"\n";
    data += "0,3\nV\n";
    const std::string text =
        "TABLE\n0,1\n\"Quarterly figures 2026\"\nVECTORS\n0,3\n\"\"\n"
        "TUPLES\n0,2\n\"\"\nDATA\n0,0\n\"\"\n" +
        data + '\0' + "-1,0\nEOD\n";
    hostrun::writeFile(path("all.dif"), text);
    const std::string name = "vornhost: " + path("all.dif") + ": ";
    const std::string always[] = {
        "ignored 10 bytes from the zero byte at offset " + std::to_string(text.size() - 10) +
            ", where the text ends for the filter",
        "no EOD: the data was read to the end of the text",
        "cut the title to the 15 characters a title holds: \"Quarterly figur\"",
        "cut 1 string to the 32766 characters a string cell holds",
        "read 1 string over several lines, their line breaks kept",
        "2 cells lie past the size the header declares (VECTORS 3, TUPLES 2; the data reaches 2 "
        "columns and 3 rows): VECTORS and TUPLES look swapped; a host that sizes the sheet from "
        "them cuts it",
        "left out 1 cell beyond column 32768 (AVLH), which the sheet stream cannot hold: AVLI3",
        "read 1 boolean (TRUE, FALSE) as the numbers 1 and 0",
        "kept 1 number text that is no number as a string, as written (2024-01-15, 2/19/14)",
    };
    // A cell left out fails the import, its output written with the rest.
    const std::string failed = "not every cell was written: 1 cell is left out of " +
                               path("all.vorn") +
                               ", which holds the rest (--allow-loss takes that for success)";
    Outcome r = vornhost({"import", path("all.dif"), "-o", path("all.vorn")});
    EXPECT_EQ(r.status, 1);
    std::string want;
    for (const std::string& line : always) want += name + line + "\n";
    EXPECT_EQ(r.err, want + name + failed + "\n");

    Outcome v = vornhost({"import", path("all.dif"), "-o", path("all.vorn"), "--verbose"});
    EXPECT_EQ(v.status, 1);
    const std::string named[] = {
        always[0],          always[1],
        always[2],          always[3] + ": B2",
        always[4] + ": A1", always[5] + ": A3, B3",
        always[6],          always[7] + ": A2",
        always[8] + ": B1", failed,
    };
    want.clear();
    for (const std::string& line : named) want += name + line + "\n";
    EXPECT_EQ(v.err, want);
    // The same stream either way: the second reading only counts.
    Outcome plain = vornhost({"import", path("all.dif"), "-o", "-"});
    Outcome verbose = vornhost({"import", path("all.dif"), "-o", "-", "--verbose"});
    EXPECT_EQ(plain.out, verbose.out);
    EXPECT_EQ(plain.out, hostrun::readFile(path("all.vorn")));
}

// A row of more entries than a sheet stream has columns lost its cells past them with exit 0,
// counted only with --verbose. Now they are named and fail the import, to a sheet stream and
// to CSV, unless --allow-loss takes the rest for success.
TEST_F(ImportReport, CellsPastTheLastColumnFailTheImportUnlessAllowed) {
    std::string text = "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n";
    for (int column = 0; column < 32770; ++column) text += "0," + std::to_string(column) + "\nV\n";
    text += "-1,0\nBOT\n0,7\nV\n-1,0\nEOD\n";
    hostrun::writeFile(path("wide.dif"), text);
    const std::string lost =
        "left out 2 cells beyond column 32768 (AVLH), which the sheet stream cannot hold: "
        "AVLI1, AVLJ1\n";
    for (const std::string out : {"wide.vorn", "wide.csv"}) {
        std::vector<std::string> args = {"import", path("wide.dif"), "-o", path(out)};
        if (out == "wide.csv") args.push_back("--csv");
        Outcome r = vornhost(args);
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err,
                  "vornhost: " + path("wide.dif") + ": " + lost + "vornhost: " + path("wide.dif") +
                      ": not every cell was written: 2 cells are left "
                      "out of " +
                      path(out) + ", which holds the rest (--allow-loss takes that for success)\n");
        EXPECT_TRUE(std::filesystem::exists(path(out))) << out;
        args.push_back("--allow-loss");
        r = vornhost(args);
        EXPECT_EQ(r.status, 0) << out;
        EXPECT_EQ(r.err, "vornhost: " + path("wide.dif") + ": " + lost) << out;
    }
    // The rest is there: the row after the wide one, and its first and last kept cells.
    std::string csv = hostrun::readFile(path("wide.csv"));
    EXPECT_TRUE(csv.starts_with("0,1,2,")) << csv.substr(0, 20);
    EXPECT_TRUE(csv.ends_with(",32767\r\n7" + std::string(32767, ',') + "\r\n") ||
                csv.find(",32767\r\n7") != std::string::npos);
}

// A file cut inside a string: the string is read to the end of the text, and said to be; a
// string closed before the end is not.
TEST_F(ImportReport, TextThatEndsInsideAStringIsSaid) {
    const std::string head = "TABLE\n0,1\n\"t\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n1,0\n\"North\"\n1,0\n";
    const std::string line =
        "the text ends inside a string, which was read to the end as it "
        "stands: a file cut short?";
    for (const char* tail : {"\"Nor", "\"Nor\r\n", "\"Nor\n"}) {
        hostrun::writeFile(path("cut.dif"), head + tail);
        Outcome r = vornhost({"import", path("cut.dif"), "-o", path("cut.vorn")});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.err.find(path("cut.dif") + ": " + line + "\n"), std::string::npos) << tail;
        Outcome v = vornhost({"import", path("cut.dif"), "-o", path("cut.vorn"), "--verbose"});
        EXPECT_NE(v.err.find(line + ": B1\n"), std::string::npos) << tail;
    }
    for (const char* tail : {"\"Nor\"", "\"Nor\"\n", "0,5\nV\n"}) {
        hostrun::writeFile(path("cut.dif"), head + tail);
        Outcome r = vornhost({"import", path("cut.dif"), "-o", path("cut.vorn")});
        EXPECT_EQ(r.err.find("ends inside a string"), std::string::npos) << tail;
        EXPECT_NE(r.err.find("no EOD"), std::string::npos) << tail;
    }
}

// --verbose kept every cell and offset it met and named them all on one line: a 64 MB text
// took 1.5 GB and wrote 245 MB of messages. It names the first eight and counts the rest.
TEST_F(ImportReport, VerboseNamesTheFirstCellsAndCountsTheRest) {
    std::string text = "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n";
    for (int row = 0; row < 20; ++row) text += "-1,0\nBOT\n1,0\n\"two\nlines\"\n";
    text += "-1,0\nEOD\n";
    hostrun::writeFile(path("many.dif"), text);
    Outcome v = vornhost({"import", path("many.dif"), "-o", path("many.vorn"), "--verbose"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err, "vornhost: " + path("many.dif") +
                         ": read 20 strings over several lines, their line breaks kept: A1, A2, "
                         "A3, A4, A5, A6, A7, A8 and 12 more\n");
}

// The counts of --verbose come from vornhost's own build of the import's stages; with a module of
// other identity notes loaded they described other code without a word.
TEST_F(ImportReport, VerboseSaysWhenTheLoadedModuleIsNotTheOneItWasBuiltWith) {
    hostrun::writeFile(path("one.dif"),
                       "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n0,1\nV\n-1,0\nEOD\n");
    // The module without its identity notes: the same code, of no name a host can check.
    std::string other = path("other.so");
    std::string command = std::string(VORNDIF_OBJCOPY) + " --remove-section=.note.vorndif " +
                          VORNDIF_MODULE_PATH + " " + other;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    Outcome v = vornhost({"--module", other, "import", path("one.dif"), "-o", "-", "--verbose"});
    EXPECT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(v.err, "vornhost: " + path("one.dif") +
                         ": the loaded module is unnamed, not the VORNDIF " VORNDIF_VERSION
                         " vornhost was built with: the counts of --verbose describe vornhost's "
                         "own reading\n");
    Outcome own = vornhost({"import", path("one.dif"), "-o", "-", "--verbose"});
    EXPECT_EQ(own.err, "");
}

// convert from DIF and a batch report each file under its own name.
TEST_F(ImportReport, ConvertAndBatchesReportPerFile) {
    hostrun::writeFile(path("a.dif"), "TABLE\n0,1\n\"a\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n0,1\nV\n");
    hostrun::writeFile(path("b.dif"), hostrun::readFile(hostrun::kSales));
    const std::string line = ": no EOD: the data was read to the end of the text\n";
    Outcome c = vornhost({"convert", path("a.dif"), path("a.csv")});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.err, "vornhost: " + path("a.dif") + line);
    Outcome b = vornhost({"import", path("a.dif"), path("b.dif"), "-d", path("out")});
    EXPECT_EQ(b.status, 0);
    EXPECT_TRUE(hostrun::contains(b.err, "vornhost: " + path("a.dif") + line)) << b.err;
    EXPECT_FALSE(hostrun::contains(b.err, path("b.dif"))) << b.err;
}

}  // namespace
