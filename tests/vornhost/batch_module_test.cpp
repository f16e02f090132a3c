// vornhost import and export of many files into a directory: each output named after its
// input, one file's failure reported by name without stopping the others, outputs that would
// collide kept apart or refused, a file named twice converted once, progress only on a
// terminal.
#include <map>

#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::Outcome;
using hostrun::readFile;
using hostrun::vornhost;
using hostrun::writeFile;

using hostrun::kBudget;
using hostrun::kSales;

class Batch : public hostrun::ScratchTest {
  protected:
    void SetUp() override {
        hostrun::ScratchTest::SetUp();
        std::filesystem::create_directory(dir / "in");
        writeFile(path("in/north.dif"), readFile(kSales));
        writeFile(path("in/broken.dif"), "no table here\n");
        writeFile(path("in/south.dif"),
                  "TABLE\n0,1\n\"South\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n0,7\nV\n");
    }
    std::string out(const std::string& name) { return path("out/" + name); }
};

TEST_F(Batch, GoodFilesConvertBadOnesAreNamedAndTheExitCodeSaysSo) {
    Outcome r = vornhost({"import", "-d", path("out"), path("in/north.dif"), path("in/broken.dif"),
                          path("in/missing.dif"), path("in/south.dif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "vornhost: " + path("in/broken.dif") +
                                    ": not a DIF file: it does not begin with TABLE\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "vornhost: " + path("in/missing.dif") + ": cannot read: "))
        << r.err;
    EXPECT_TRUE(contains(r.err, "vornhost: 4 files: 2 converted, 2 failed; ")) << r.err;
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"north.vorn", "south.vorn"}));
    EXPECT_EQ(readFile(out("north.vorn")), vornhost({"import", kSales, "-o", "-"}).out);
    EXPECT_FALSE(contains(r.err, "\r")) << "progress shown on a pipe";
}

TEST_F(Batch, AllGoodExitsZeroWhateverTheNumberOfJobs) {
    for (const char* jobs : {"1", "3"}) {
        std::filesystem::remove_all(dir / "out");
        Outcome r = vornhost({"import", "--csv", "-j", jobs, "-d", path("out"),
                              path("in/north.dif"), path("in/south.dif")});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, "vornhost: 2 files: 2 converted, 0 failed; ")) << r.err;
        EXPECT_EQ(readFile(out("north.csv")), vornhost({"import", kSales, "--csv", "-o", "-"}).out);
        EXPECT_EQ(readFile(out("south.csv")), "7\r\n");
    }
}

TEST_F(Batch, ManyFilesOnSeveralJobsGiveWhatOneJobGives) {
    writeFile(path("in/budget.wk1"), readFile(kBudget));
    std::vector<std::string> imports, exports;
    for (int i = 0; i < 24; ++i) {
        std::string n = std::to_string(i);
        writeFile(path("in/t" + n + ".dif"),
                  i % 2 ? readFile(kSales) : readFile(path("in/south.dif")));
        writeFile(path("in/w" + n + ".wk1"), readFile(kBudget));
        imports.push_back(path("in/t" + n + ".dif"));
        exports.push_back(path("in/w" + n + ".wk1"));
    }
    for (const char* command : {"import", "export"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> inputs = std::string(command) == "import" ? imports : exports;
        std::map<std::string, std::string> outputs[2];
        for (int run = 0; run < 2; ++run) {
            std::filesystem::remove_all(dir / "out");
            std::vector<std::string> args = {command, "-j", run ? "6" : "1", "-d", path("out")};
            args.insert(args.end(), inputs.begin(), inputs.end());
            Outcome r = vornhost(args);
            EXPECT_EQ(r.status, 0) << r.err;
            for (const std::string& name : entries(dir / "out"))
                outputs[run][name] = readFile(out(name));
        }
        EXPECT_EQ(outputs[0].size(), inputs.size());
        EXPECT_EQ(outputs[1], outputs[0]);
    }
}

TEST_F(Batch, ExportRefusesAnUnreadableGenerationAndConvertsTheRest) {
    writeFile(path("in/budget.wk1"), readFile(kBudget));
    writeFile(path("in/works.wks"), std::string("\xff\0\x02\0\x04\x04\x01\0\0\0", 10));
    Outcome r =
        vornhost({"export", "-d", path("out"), path("in/budget.wk1"), path("in/works.wks")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, path("in/works.wks") + ": not read: a Microsoft Works 3")) << r.err;
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"budget.dif"});
    EXPECT_EQ(readFile(out("budget.dif")), vornhost({"export", kBudget, "-o", "-"}).out);
}

TEST_F(Batch, InputsDifferingOnlyInTheirExtensionKeepItInTheirOutputName) {
    writeFile(path("in/north.txt"), readFile(kSales));
    Outcome r = vornhost({"import", "-d", path("out"), path("in/north.dif"), path("in/north.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"north.dif.vorn", "north.txt.vorn"}));
    EXPECT_TRUE(contains(r.err, path("in/north.txt") + ": written as " + out("north.txt.vorn") +
                                    ", since another input also makes " + out("north.vorn")))
        << r.err;
}

TEST_F(Batch, InputsOfOneNameInTwoDirectoriesAreRefusedNotOverwritten) {
    std::filesystem::create_directory(dir / "other");
    writeFile(path("other/north.dif"), readFile(kSales));
    Outcome r = vornhost({"import", "-d", path("out"), path("in/north.dif"),
                          path("other/north.dif"), path("in/south.dif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, path("in/north.dif") + ": not converted: its output " +
                                    out("north.vorn") + " would also be the output of " +
                                    path("other/north.dif")))
        << r.err;
    EXPECT_TRUE(contains(r.err, path("other/north.dif") + ": not converted")) << r.err;
    EXPECT_TRUE(contains(r.err, "3 files: 1 converted, 2 failed")) << r.err;
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"south.vorn"});
}

TEST_F(Batch, AFileNamedTwiceIsConvertedOnceWithANote) {
    std::string again = dir.string() + "/in/../in/north.dif";  // another name of the same file
    Outcome r = vornhost({"import", "-d", path("out"), path("in/north.dif"), path("in/south.dif"),
                          path("in/north.dif"), again});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(
        r.err, "vornhost: " + path("in/north.dif") + ": named more than once; converted once\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "vornhost: " + again + ": named more than once (as " +
                                    path("in/north.dif") + "); converted once\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "vornhost: 2 files: 2 converted, 0 failed")) << r.err;
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"north.vorn", "south.vorn"}));
    EXPECT_EQ(readFile(out("north.vorn")), vornhost({"import", kSales, "-o", "-"}).out);
}

TEST_F(Batch, OutputDirectoryIsCreatedButMustBeADirectory) {
    writeFile(path("plain"), "x");
    Outcome r = vornhost({"import", "-d", path("plain"), path("in/north.dif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: " + path("plain") + ": not a directory\n");
    r = vornhost({"import", "-d", path("new"), path("in/north.dif")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries(dir / "new"), std::vector<std::string>{"north.vorn"});
}

TEST_F(Batch, ShowsProgressOnATerminalOnly) {
    bool available = false;
    Outcome r = hostrun::vornhostOnTerminal(
        {"import", "-j", "1", "-d", path("out"), path("in/north.dif"), path("in/south.dif")},
        available);
    if (!available) GTEST_SKIP() << "no pseudo-terminal to be had here";
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "\r\033[Kvornhost: [1/2] " + path("in/north.dif"))) << r.out;
    EXPECT_TRUE(contains(r.out, "2 files: 2 converted, 0 failed")) << r.out;
}

struct Misuse {
    const char* name;
    std::vector<std::string> args;
    const char* says;
};

void PrintTo(const Misuse& m, std::ostream* os) {
    *os << m.name;
}

class BatchMisuse : public ::testing::TestWithParam<Misuse> {};

TEST_P(BatchMisuse, IsAUsageError) {
    Outcome r = vornhost(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, std::string("vornhost: ") + GetParam().says)) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Batch, BatchMisuse,
    ::testing::Values(
        Misuse{"SeveralInputsWithoutADirectory",
               {"import", "a.dif", "b.dif"},
               "several input files need -d OUTDIR"},
        Misuse{"DirectoryAndOutputFile",
               {"import", "-d", "out", "-o", "x", "a.dif"},
               "-o names one output file"},
        Misuse{"StandardInputInABatch", {"export", "-d", "out", "-"}, "standard input has no name"},
        Misuse{"NoJobs", {"import", "-j", "0", "-d", "out", "a.dif"}, "-j needs a number from 1"},
        Misuse{"JobsNotANumber",
               {"import", "-j", "all", "-d", "out", "a.dif"},
               "-j needs a number from 1 to 1024, not 'all'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
