// vornhost import and export of one file: what is written where, and that a failed run leaves
// no output, no temporary file and any earlier output as it was.
#include <iconv.h>

#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::Outcome;
using hostrun::readFile;
using hostrun::vornhost;
using hostrun::writeFile;

using hostrun::kSales;
const char kSalesCsv[] =
    "Region,Q1,Q2,Q3,Q4\r\n"
    "North,1250.5,1310,1402.25,1520\r\n"
    "South,980,1015.75,,1120.5\r\n"
    "East,#N/A,845,910,1003.125\r\n"
    "West,1530,1498.5,1605,1710.75\r\n";

class Convert : public hostrun::ScratchTest {};

TEST_F(Convert, ImportOfANonDifFileSaysSoAndLeavesNoFileBehind) {
    writeFile(path("notes.dif"), "\n\n  table\nthis is not DIF\n");
    // With --csv the text is read in pieces as the CSV is written; the refusal once came as
    // "cannot write CSV: not a DIF file", a failed write.
    for (const char* csv : {"", "--csv"}) {
        std::vector<std::string> args = {"import", path("notes.dif")};
        if (*csv) args.push_back(csv);
        Outcome r = vornhost(args);
        EXPECT_EQ(r.status, 1) << csv;
        EXPECT_EQ(r.err, "vornhost: " + path("notes.dif") +
                             ": not a DIF file: it does not begin with TABLE\n")
            << csv;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"notes.dif"});  // no output, no temp file
    }
}

TEST_F(Convert, FailedRunLeavesAnExistingOutputUntouched) {
    writeFile(path("notes.txt"), "plain text");
    writeFile(path("out.vorn"), "earlier result");
    for (const char* csv : {"", "--csv"}) {
        std::vector<std::string> args = {"import", path("notes.txt"), "-o", path("out.vorn")};
        if (*csv) args.push_back(csv);
        EXPECT_EQ(vornhost(args).status, 1);
        EXPECT_EQ(readFile(path("out.vorn")), "earlier result");
    }
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"notes.txt", "out.vorn"}));
}

TEST_F(Convert, OutputThatCannotBeWrittenIsNamed) {
    Outcome r = vornhost({"import", kSales, "-o", path("missing/out.vorn")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "vornhost: " + path("missing/out.vorn") + ": cannot write: "))
        << r.err;
}

TEST_F(Convert, InputThatCannotBeReadIsNamed) {
    Outcome r = vornhost({"import", path("absent.dif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "vornhost: " + path("absent.dif") + ": cannot read: No such file or directory\n");
}

TEST_F(Convert, OutputsAreNamedAfterTheInputBesideIt) {
    writeFile(path("sales.dif"), readFile(kSales));
    ASSERT_EQ(vornhost({"import", path("sales.dif")}).status, 0);
    ASSERT_EQ(vornhost({"import", path("sales.dif"), "--csv"}).status, 0);
    writeFile(path("sheet.wk1"), hostrun::LotusFile().file());
    ASSERT_EQ(vornhost({"export", path("sheet.wk1")}).status, 0);
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"sales.csv", "sales.dif", "sales.vorn",
                                                      "sheet.dif", "sheet.wk1"}));
    EXPECT_EQ(readFile(path("sales.csv")), kSalesCsv);
    EXPECT_EQ(readFile(path("sales.vorn")).substr(0, 8), "Vorn QRT");
    EXPECT_EQ(readFile(path("sheet.dif")).substr(0, 6), "TABLE\n");
}

TEST_F(Convert, ImportToCsvInOneStepIsTheDumpOfTheStream) {
    Outcome csv = vornhost({"import", kSales, "--csv", "-o", "-"});
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(csv.out, kSalesCsv);
    // vornhost import IN -o - | vornhost dump - --csv
    Outcome stream = vornhost({"import", kSales, "-o", "-"});
    ASSERT_EQ(stream.status, 0) << stream.err;
    Outcome dumped = vornhost({"dump", "-", "--csv"}, stream.out);
    EXPECT_EQ(dumped.status, 0) << dumped.err;
    EXPECT_EQ(dumped.out, kSalesCsv);
}

TEST_F(Convert, StandardInputGoesToStandardOutputByDefault) {
    Outcome r = vornhost({"import", "-", "--csv"}, readFile(kSales));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kSalesCsv);
}

// Exporting a record stream saved as x.dif would, by default, write x.dif over it.
TEST_F(Convert, OutputThatWouldReplaceTheInputIsRefused) {
    records::Stream b;
    b.number(0, 0, 1).end();
    std::string stream = hostrun::asString(b.bytes);
    writeFile(path("x.dif"), stream);
    Outcome r = vornhost({"export", path("x.dif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "would replace the input")) << r.err;
    EXPECT_EQ(readFile(path("x.dif")), stream);
}

}  // namespace

namespace {

// The text of `bytes` in `from`, as UTF-8.
std::string asUtf8(const std::string& bytes, const char* from) {
    iconv_t cd = iconv_open("UTF-8", from);
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size(), outLeft = out.size();
    char* to = out.data();
    size_t r = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv_close(cd);
    if (r == static_cast<size_t>(-1)) return "(not " + std::string(from) + ")";
    out.resize(out.size() - outLeft);
    return out;
}

// A CSV many pieces long in another set: every piece in that set, and in a wide one just one
// byte-order mark, at the start, as one recoding of the whole text gives.
TEST_F(Convert, CsvInAnotherSetIsOneTextAcrossItsPieces) {
    std::string dif = "TABLE\r\n0,1\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";
    for (int row = 0; row < 300000; ++row)
        dif += "-1,0\r\nBOT\r\n1,0\r\n\"caf\xC3\xA9 " + std::to_string(row) + "\"\r\n0," +
               std::to_string(row) + ".5\r\nV\r\n";
    dif += "-1,0\r\nEOD\r\n";
    writeFile(path("wide.dif"), dif);
    Outcome utf8 = vornhost({"import", path("wide.dif"), "--csv", "-o", "-"});
    ASSERT_EQ(utf8.status, 0) << utf8.err;
    ASSERT_GT(utf8.out.size(), size_t{5} << 20);
    for (const char* set : {"utf-16", "cp1252"}) {
        Outcome r = vornhost({"import", path("wide.dif"), "--csv", "--to-code", set, "-o", "-"});
        EXPECT_EQ(r.status, 0) << set << ": " << r.err;
        EXPECT_TRUE(asUtf8(r.out, set) == utf8.out) << set;
    }
}

}  // namespace
