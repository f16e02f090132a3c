// vornhost import and export of many files into a directory: each output named after its
// input, one file's failure reported by name without stopping the others, outputs that would
// collide kept apart or refused, a file named twice converted once, progress only on a
// terminal.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <map>
#include <thread>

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
    // Planning shows too: 40,000 inputs used to take a silent minute before the first file.
    EXPECT_TRUE(contains(r.out, "\r\033[Kvornhost: planning [1/2]")) << r.out;
    EXPECT_TRUE(contains(r.out, "\r\033[Kvornhost: [1/2] " + path("in/north.dif"))) << r.out;
    EXPECT_TRUE(contains(r.out, "2 files: 2 converted, 0 failed")) << r.out;
}

// x.wk1 and x.wks keep their extension (x.wk1.dif, x.wks.dif), and x.wk1.csv's x.wk1.dif
// then clashes with x.wk1's: the message named x.dif, where there is no clash.
TEST_F(Batch, AClashIsNamedByTheOutputThatClashes) {
    for (const char* name : {"x.wk1", "x.wks"})
        writeFile(path(std::string("in/") + name), readFile(kBudget));
    writeFile(path("in/x.wk1.csv"), "1,2\n");
    Outcome r = vornhost(
        {"export", "-d", path("out"), path("in/x.wk1"), path("in/x.wks"), path("in/x.wk1.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, path("in/x.wk1") + ": not converted: its output " +
                                    out("x.wk1.dif") + " would also be the output of " +
                                    path("in/x.wk1.csv") + ";"))
        << r.err;
    EXPECT_TRUE(contains(r.err, path("in/x.wk1.csv") + ": not converted: its output " +
                                    out("x.wk1.dif") + " would also be the output of " +
                                    path("in/x.wk1") + ";"))
        << r.err;
    EXPECT_EQ(entries(dir / "out"), std::vector<std::string>{"x.wks.dif"});
}

// A link in OUTDIR to another input of the batch: that input was replaced by the first one's
// stream, then failed as no DIF.
TEST_F(Batch, AnOutputThatIsAnotherInputIsRefused) {
    std::filesystem::create_directory(dir / "out");
    std::filesystem::create_symlink("../in/south.dif", out("north.vorn"));
    std::string south = readFile(path("in/south.dif"));
    Outcome r = vornhost({"import", "-d", path("out"), path("in/north.dif"), path("in/south.dif")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "vornhost: " + path("in/north.dif") +
                                    ": not converted: its output " + out("north.vorn") +
                                    " would replace the input " + path("in/south.dif") +
                                    " of this batch\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "2 files: 1 converted, 1 failed")) << r.err;
    EXPECT_EQ(readFile(path("in/south.dif")), south);
    EXPECT_EQ(readFile(out("south.vorn")),
              vornhost({"import", path("in/south.dif"), "-o", "-"}).out);
}

// A FIFO among the outputs whose reader leaves early: SIGPIPE ended the whole batch with 141
// and no message, and the later files were never converted.
TEST_F(Batch, AFifoOutputWhoseReaderLeavesFailsThatFileAlone) {
    std::string table = "TABLE\n0,1\n\"t\"\nDATA\n0,0\n\"\"\n";
    for (int r = 0; r < 20000; ++r) table += "-1,0\nBOT\n0," + std::to_string(r) + "\nV\n";
    writeFile(path("in/big.dif"), table + "-1,0\nEOD\n");
    std::filesystem::create_directory(dir / "out");
    ASSERT_EQ(mkfifo(out("big.vorn").c_str(), 0644), 0);
    // Gone once the first bytes have come: the rest of the stream meets no reader. Not
    // inherited by vornhost (close on exec), which would then be a reader of its own output.
    std::thread reader([this] {
        int fifo = open(out("big.vorn").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        pollfd p{fifo, POLLIN, 0};
        for (int waited = 0; waited < 600; ++waited)
            if (poll(&p, 1, 100) > 0 && (p.revents & POLLIN)) break;
        close(fifo);
    });
    Outcome r = vornhost({"import", "-j", "1", "-d", path("out"), path("in/big.dif"),
                          path("in/north.dif"), path("in/south.dif")});
    reader.join();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, out("big.vorn") + ": cannot write: Broken pipe\n")) << r.err;
    EXPECT_TRUE(contains(r.err, "3 files: 2 converted, 1 failed")) << r.err;
    EXPECT_EQ(entries(dir / "out"),
              (std::vector<std::string>{"big.vorn", "north.vorn", "south.vorn"}));
}

// With threads scarce (too little address space for 1024 stacks, here) the batch aborted on
// std::system_error, temporaries left behind and no file named.
TEST_F(Batch, RunsOnTheThreadsItCanStart) {
    if (hostrun::kUnderSanitizer)
        GTEST_SKIP() << "an address-space limit binds the sanitizer's own reservations";
    if (!std::string_view(VORNDIF_EMULATOR).empty()) GTEST_SKIP() << "the emulator reserves more";
    std::vector<std::string> args = {"import", "-j", "1024", "-d", path("out")};
    for (int i = 0; i < 200; ++i) {
        args.push_back(path("in/f" + std::to_string(i) + ".dif"));
        writeFile(args.back(), readFile(kSales));
    }
    Outcome r = vornhost(args, "", [] {
        rlimit limit{rlim_t{1} << 30, rlim_t{1} << 30};
        setrlimit(RLIMIT_AS, &limit);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "files at a time, not 200: Resource temporarily unavailable\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "200 files: 200 converted, 0 failed")) << r.err;
    std::vector<std::string> names = entries(dir / "out");
    EXPECT_EQ(names.size(), 200u);
    for (const std::string& name : names) EXPECT_TRUE(name.ends_with(".vorn")) << name;
}

// Memory running out in one file's conversion ended the process (std::bad_alloc, exit 134):
// the files after it were never converted and the batch printed no summary.
TEST_F(Batch, AFileThatRunsOutOfMemoryFailsAloneAndTheBatchGoesOn) {
    if (hostrun::kUnderSanitizer)
        GTEST_SKIP() << "an address-space limit binds the sanitizer's own reservations";
    if (!std::string_view(VORNDIF_EMULATOR).empty()) GTEST_SKIP() << "the emulator reserves more";
    // 3.2 million numbers: their records take more than the 100 MB the process may map.
    std::string wide;
    for (int row = 0; row < 32000; ++row)
        for (int column = 0; column < 100; ++column)
            wide += std::to_string(row * 100 + column) + (column == 99 ? "\n" : ",");
    writeFile(path("in/a.csv"), "north,1\n");
    writeFile(path("in/wide.csv"), wide);
    writeFile(path("in/b.csv"), "south,2\n");
    Outcome r = vornhost({"convert", "-j", "1", "--to", "dif", "-d", path("out"), path("in/a.csv"),
                          path("in/wide.csv"), path("in/b.csv")},
                         "", [] {
                             rlimit limit{rlim_t{100} << 20, rlim_t{100} << 20};
                             setrlimit(RLIMIT_AS, &limit);
                         });
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, path("in/wide.csv") + ": out of memory while reading its cells\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, "3 files: 2 converted, 1 failed")) << r.err;
    // No temporary is left behind, and the others are whole.
    EXPECT_EQ(entries(dir / "out"), (std::vector<std::string>{"a.dif", "b.dif"}));
    EXPECT_TRUE(contains(readFile(out("b.dif")), "\"south\"")) << readFile(out("b.dif"));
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
               "-j needs a number from 1 to 1024, not 'all'"},
        // Each of these used to be taken: an empty -j as the default, -j without -d ignored,
        // an empty -d or -o (an unset variable) as the input's own directory or name.
        Misuse{"EmptyJobs",
               {"import", "-j", "", "-d", "out", "a.dif"},
               "-j needs a number, not an empty word"},
        Misuse{"EmptyDirectory",
               {"export", "-d", "", "a.wk1"},
               "-d needs a directory, not an empty word"},
        Misuse{"EmptyOutput",
               {"export", "a.wk1", "-o", ""},
               "-o needs a file name, not an empty word"},
        Misuse{"EmptyModule",
               {"--module", "", "export", "a.wk1"},
               "--module needs a path, not an empty word"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
