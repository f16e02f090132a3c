// What vornhost tells someone trying it for the first time: a file given to the wrong command,
// or under a name of another type, is read as what its bytes are or refused with the command
// that converts it; nothing says "written" before it is; counts agree with their nouns.
#include "tests/vornhost/host_run.h"

namespace {

using namespace hostrun;

class FirstTries : public ScratchTest {
  protected:
    void SetUp() override {
        ScratchTest::SetUp();
        writeFile(path("s.dif"), readFile(kSales));
        writeFile(path("s.txt"), readFile(kSales));
        writeFile(path("w.wk1"), readFile(kBudget));
        writeFile(path("s.vorn"), vornhost({"import", kSales, "-o", "-"}).out);
        writeFile(path("stream.csv"), readFile(path("s.vorn")));
        writeFile(path("table.txt"), "name,amount\nWeber,12.5\n");
        std::filesystem::create_directory(path("dir"));
    }
    // `text` with each @ made the scratch directory's path and a slash.
    std::string inDir(const std::string& text) const {
        std::string out;
        for (char c : text) out += c == '@' ? (dir / "").string() : std::string(1, c);
        return out;
    }
};

TEST_F(FirstTries, EachMistakeIsToldTheCommandThatDoesTheJob) {
    struct Case {
        std::vector<std::string> args;  // @ is the scratch directory
        int status;
        const char* err;  // the whole of standard error
    } cases[] = {
        {{"export", "@s.dif", "-o", "@s.csv"},
         1,
         "vornhost: @s.dif: not converted: it is DIF text, which export writes: vornhost convert "
         "@s.dif @s.csv\n"},
        // Before, the output that would replace the input was all it said.
        {{"export", "@s.dif"},
         1,
         "vornhost: @s.dif: not converted: it is DIF text, which export writes: vornhost convert "
         "@s.dif @s.csv\n"},
        {{"dump", "@s.dif"},
         1,
         "vornhost: @s.dif: not a sheet stream: it is DIF text; vornhost import @s.dif -o - | "
         "vornhost dump - shows it\n"},
        {{"dump", "@table.txt"},
         1,
         "vornhost: @table.txt: not a sheet stream: it reads as CSV text; vornhost convert "
         "@table.txt @table.dif converts it to DIF\n"},
        {{"import", "@s.vorn", "-o", "@x.vorn"},
         1,
         "vornhost: @s.vorn: not a DIF file: it does not begin with TABLE; it is a sheet stream: "
         "vornhost convert @s.vorn @s.dif\n"},
        {{"import", "@w.wk1", "-o", "@x.vorn"},
         1,
         "vornhost: @w.wk1: not a DIF file: it does not begin with TABLE; it is a Lotus "
         "worksheet: vornhost convert @w.wk1 @w.dif\n"},
        {{"import", "@table.txt", "-o", "@x.vorn"},
         1,
         "vornhost: @table.txt: not a DIF file: it does not begin with TABLE; it reads as CSV "
         "text: vornhost convert @table.txt @table.dif\n"},
        {{"convert", "@dir", "@x.dif"},
         2,
         "vornhost: @dir is a directory: convert takes files (@dir/* names those in it)\n"
         "(try 'vornhost --help')\n"},
        {{"convert", "@s.dif", "@x.dif"},
         2,
         "vornhost: cannot convert dif to dif: convert does dif->vorn, dif->csv, dif->tsv, "
         "vorn->dif, csv->dif, tsv->dif, wk1->dif, wks->dif, vorn->csv and vorn->tsv (the "
         "input's type comes from its first bytes or its name, the output's from its name); "
         "@s.dif is DIF text: vornhost convert @s.dif @s.csv\n"
         "(try 'vornhost --help')\n"},
        {{"export", "@dir", "-o", "@x.dif"}, 1, "vornhost: @dir: cannot read: is a directory\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(inDir(a));
        Outcome r = vornhost(args);
        EXPECT_EQ(r.status, c.status) << args[0] << " " << args[1];
        EXPECT_EQ(r.err, inDir(c.err));
        EXPECT_EQ(entries(dir), (std::vector<std::string>{"dir", "s.dif", "s.txt", "s.vorn",
                                                          "stream.csv", "table.txt", "w.wk1"}))
            << args[0] << " " << args[1];
        EXPECT_EQ(readFile(path("s.dif")), readFile(kSales));
    }
}

// The command each refusal names does the job.
TEST_F(FirstTries, TheCommandsNamedWork) {
    Outcome r = vornhost({"convert", path("s.dif"), path("s.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readFile(path("s.csv")), vornhost({"import", kSales, "--csv", "-o", "-"}).out);
    r = vornhost({"convert", path("s.vorn"), path("s.dif2.dif")});
    EXPECT_EQ(r.status, 0) << r.err;
    r = vornhost({"convert", path("w.wk1"), path("w.dif")});
    EXPECT_EQ(r.status, 0) << r.err;
}

// A file whose name says another type, or none, is read as what its bytes are, and said so.
TEST_F(FirstTries, ANameThatSaysAnotherTypeIsReadAsTheBytesAre) {
    struct Case {
        std::vector<std::string> args;
        const char* note;
        std::vector<std::string> same;  // the command that reads it as its name would
    } cases[] = {
        {{"export", "@table.txt", "-o", "-"},
         "vornhost: @table.txt: read as CSV text, as its first bytes show (its name says no "
         "type)\n",
         {"export", "-", "--csv", "-o", "-"}},
        {{"convert", "@table.txt", "-", "--to", "dif"},
         "vornhost: @table.txt: read as CSV text, as its first bytes show (its name says no "
         "type)\n",
         {"export", "-", "--csv", "-o", "-"}},
        {{"convert", "@s.txt", "-", "--to", "csv"},
         "vornhost: @s.txt: read as DIF text, as its first bytes show (its name says no type)\n",
         {"import", "-", "--csv", "-o", "-"}},
        {{"convert", "@stream.csv", "-", "--to", "dif"},
         "vornhost: @stream.csv: read as a sheet stream, as its first bytes show, though its name "
         "says csv\n",
         {"export", "-", "-o", "-"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(inDir(a));
        Outcome r = vornhost(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(contains(r.err, inDir(c.note))) << r.err;
        Outcome same = vornhost(c.same, readFile(args[1]));
        EXPECT_EQ(same.status, 0) << same.err;
        EXPECT_EQ(r.out, same.out) << args[1];
    }
}

// The warning of an output named as another type comes once the output is written.
TEST_F(FirstTries, NothingIsSaidWrittenBeforeItIs) {
    Outcome r = vornhost({"import", path("s.dif"), "-o", path("x.csv")});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.err, "warning: written as a sheet stream")) << r.err;
    r = vornhost({"export", path("s.dif"), "-o", path("y.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(contains(r.err, "written")) << r.err;
    // What the DIF text would not carry is said of a text written, not of one refused.
    r = vornhost({"export", "-", "--csv", "-o", path("dir")}, "1e-7\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vornhost: " + path("dir") + ": cannot write: Is a directory\n");
    r = vornhost({"export", "-", "--csv", "-o", path("tiny.dif")}, "1e-7\n");
    EXPECT_EQ(r.err,
              "vornhost: <stdin>: wrote 1 nonzero number smaller than 0.0000005 as 0.000000\n");
}

TEST_F(FirstTries, CountsAgreeWithTheirNouns) {
    Outcome r = vornhost({"import", "-d", path("out"), path("s.dif")});
    EXPECT_TRUE(contains(r.err, "vornhost: 1 file: 1 converted, 0 failed;")) << r.err;
    SheetStream one("T");
    one.number(0, 0, 1.5).text(1, 0, "a").end();
    r = vornhost({"dump", "-"}, one.bytes());
    EXPECT_TRUE(contains(r.out, ": 1 number, 1 string, 0 #N/A, 0 #ERROR")) << r.out;
}

}  // namespace
