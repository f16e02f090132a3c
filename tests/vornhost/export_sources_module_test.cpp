// vornhost export of sheet streams and CSV files: the cells that come back when the DIF is
// imported again, and the report of what DIF text cannot carry, which is the same whatever
// the sheet was read from.
#include <cmath>
#include <set>
#include <sstream>

#include "tests/support/sheet_stream.h"
#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::LotusFile;
using hostrun::Outcome;
using hostrun::SheetStream;
using hostrun::vornhost;
using sheetstream::Cell;
using sheetstream::number;
using sheetstream::text;
namespace fs = std::filesystem;

// The sheet stream the module makes of `dif`, decoded strictly.
sheetstream::Sheet importDif(const std::string& dif) {
    Outcome r = vornhost({"import", "-", "-o", "-"}, dif);
    EXPECT_EQ(r.status, 0) << r.err;
    sheetstream::Sheet sheet;
    EXPECT_EQ(sheetstream::decode(reinterpret_cast<const unsigned char*>(r.out.data()),
                                  static_cast<int>(r.out.size()), sheet),
              "");
    return sheet;
}

// Exports standard input with `options` and imports the DIF again.
struct Exported {
    Outcome run;
    sheetstream::Sheet back;
};

Exported exportAndBack(const std::string& input, std::vector<std::string> options = {}) {
    options.insert(options.begin(), {"export", "-", "-o", "-"});
    Exported e;
    e.run = vornhost(options, input);
    EXPECT_EQ(e.run.status, 0) << e.run.err;
    if (e.run.status == 0) e.back = importDif(e.run.out);
    return e;
}

std::string name(int row, int column) {
    std::string letters;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters + std::to_string(row + 1);
}

// The lines of standard error after "vornhost: FILE: ", each without its line feed.
std::vector<std::string> reportLines(const std::string& err, const std::string& file) {
    std::vector<std::string> lines;
    std::string prefix = "vornhost: " + file + ": ";
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        std::string line = err.substr(at, end - at);
        if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        at = end == std::string::npos ? err.size() : end + 1;
    }
    return lines;
}

// The cells a --verbose report names on its line that holds `kind`.
std::set<std::string> reportedCells(const std::string& err, const std::string& kind) {
    std::set<std::string> cells;
    for (const std::string& line : reportLines(err, "<stdin>")) {
        if (line.find(kind) == std::string::npos) continue;
        size_t list = line.rfind(": ");
        for (size_t at = list + 2; list != std::string::npos && at < line.size();) {
            size_t end = std::min(line.find(", ", at), line.size());
            cells.insert(line.substr(at, end - at));
            at = end + 2;
        }
    }
    return cells;
}

// The export writes six decimals: a value comes back within half a unit of the last one.
void expectWithinSixDecimals(double back, double v, const std::string& where) {
    EXPECT_LE(std::fabs(back - v), 5e-7 * (1 + 1e-9) + std::fabs(v) * 1e-15) << where;
}

// --- the number report ---

const char kZero[] = "nonzero number", kRounded[] = "to six decimals",
           kNotFinite[] = "as DIF error values";

TEST(ExportReport, ANumberIsReportedExactlyWhenItsSixDecimalTextDoesNotGiveItBack) {
    const double values[] = {0,
                             -0.0,
                             1e-7,
                             -2.5e-7,
                             4.999999e-7,
                             5e-7,
                             5.1e-7,
                             0.1,
                             0.0078125,
                             0.1234565,
                             0.123456,
                             -12.5,
                             99.9999995,
                             3.14159265358979,
                             1e15 + 0.25,
                             1e22,
                             1.7976931348623157e308,
                             5e-324,
                             -1e-300,
                             123456789012345678.0,
                             2.5,
                             99999999.123456,
                             99999999.1234567,
                             123456789.1234567,
                             -987654321.5,
                             1e8 + 1e-6};
    SheetStream s("Sheet1");
    for (size_t i = 0; i < std::size(values); ++i) s.number(0, static_cast<int>(i), values[i]);
    Exported e = exportAndBack(s.end().bytes(), {"--verbose"});
    std::set<std::string> zero = reportedCells(e.run.err, kZero);
    std::set<std::string> rounded = reportedCells(e.run.err, kRounded);
    ASSERT_EQ(e.back.cells.size(), std::size(values));
    for (size_t i = 0; i < std::size(values); ++i) {
        double v = values[i], back = e.back.cells[i].number;
        std::string where = name(static_cast<int>(i), 0) + " holding " + std::to_string(v);
        bool isZero = zero.count(name(static_cast<int>(i), 0)) > 0;
        bool isRounded = rounded.count(name(static_cast<int>(i), 0)) > 0;
        EXPECT_EQ(back != v, isZero || isRounded) << where << " came back as " << back;
        EXPECT_FALSE(isZero && isRounded) << where;
        if (isZero) {
            EXPECT_LT(std::fabs(v), 5e-7) << where;
            EXPECT_NE(v, 0) << where;
        }
        expectWithinSixDecimals(back, v, where);
    }
    std::vector<std::string> lines = reportLines(e.run.err, "<stdin>");
    EXPECT_EQ(lines.size(), 3u) << e.run.err;  // carried, zero, rounded
    EXPECT_TRUE(contains(e.run.err,
                         "wrote 5 nonzero numbers smaller than 0.0000005 as 0.000000: A3, A4, "
                         "A5, A18, A19\n"))
        << e.run.err;
}

TEST(ExportReport, InfinitiesAndNaNsAreReported) {
    double nan = std::nan("");
    SheetStream s("Sheet1");
    s.number(0, 0, INFINITY).number(1, 0, -INFINITY).number(2, 0, nan).number(3, 0, 1);
    Outcome r = vornhost({"export", "-", "-o", "-"}, s.end().bytes());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "vornhost: <stdin>: wrote 3 infinities or NaNs as DIF error values (0,0 then "
              "ERROR), since DIF has no number for them\n");
    EXPECT_TRUE(contains(r.out, "0,0\nERROR\n0,0\nERROR\n0,0\nERROR\n0,1.000000\nV\n"));
}

// One table read from a Lotus file, a sheet stream, a CSV and a worksheet record stream.
TEST(ExportReport, IsTheSameWhateverTheSheetWasReadFrom) {
    LotusFile lotus;
    lotus.number(0, 0, 1e-7).number(1, 0, 0.1234567).number(2, 0, 2);
    lotus.label(0, 1, "two\nlines").label(1, 1, "plain");
    SheetStream sheet("Sheet1");
    sheet.number(0, 0, 1e-7).number(1, 0, 0.1234567).number(2, 0, 2);
    sheet.text(0, 1, "two\nlines").text(1, 1, "plain").end();
    records::Stream stream;
    stream.number(0, 0, 1e-7).number(1, 0, 0.1234567).number(2, 0, 2);
    stream.label(0, 1, "two\nlines").label(1, 1, "plain").end();
    const std::string csv = "1e-7,0.1234567,2\r\n\"two\nlines\",plain\r\n";
    const std::vector<std::string> expected = {
        "wrote 1 nonzero number smaller than 0.0000005 as 0.000000: A1",
        "rounded 1 number to six decimals, which read back as other values: B1",
        "wrote the line breaks of 1 label as spaces, since a DIF string is one line: A2",
    };
    struct Source {
        const char* what;
        std::string bytes;
        std::vector<std::string> options;
    } sources[] = {
        {"sheet stream", sheet.bytes(), {}},
        {"CSV", csv, {"--csv"}},
        {"record stream", hostrun::asString(stream.bytes), {}},
        {"Lotus", lotus.file(), {}},
    };
    std::string dif;
    for (const Source& source : sources) {
        std::vector<std::string> args = {"export", "-", "-o", "-", "--verbose"};
        args.insert(args.end(), source.options.begin(), source.options.end());
        Outcome r = vornhost(args, source.bytes);
        EXPECT_EQ(r.status, 0) << source.what << ": " << r.err;
        std::vector<std::string> losses;
        for (const std::string& line : reportLines(r.err, "<stdin>"))
            if (line.rfind("wrote", 0) == 0 || line.rfind("rounded", 0) == 0)
                losses.push_back(line);
        EXPECT_EQ(losses, expected) << source.what << ": " << r.err;
        if (dif.empty()) dif = r.out;
        EXPECT_EQ(r.out, dif) << source.what;
    }
}

TEST(ExportReport, WithoutVerboseCountsOnly) {
    Outcome r = vornhost({"export", "-", "--csv", "-o", "-"}, "0.1234567,1e-7,0.7654321\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "vornhost: <stdin>: wrote 1 nonzero number smaller than 0.0000005 as 0.000000\n"
              "vornhost: <stdin>: rounded 2 numbers to six decimals, which read back as other "
              "values\n");
}

// --- sheet streams ---

struct SheetCase {
    const char* name;
    SheetStream stream;
    std::vector<Cell> back;
    std::vector<std::string> report;  // with --verbose
};

void PrintTo(const SheetCase& c, std::ostream* os) {
    *os << c.name;
}

class SheetStreamExport : public ::testing::TestWithParam<SheetCase> {};

TEST_P(SheetStreamExport, GivesTheCellsBackAndSaysWhatItChanged) {
    SheetCase c = GetParam();
    // Cells left out are a failure but for --allow-loss (see below); here what is written.
    Exported e = exportAndBack(c.stream.end().bytes(), {"--verbose", "--allow-loss"});
    EXPECT_EQ(e.back.cells, c.back);
    EXPECT_EQ(e.back.title, "Sheet1");
    EXPECT_EQ(reportLines(e.run.err, "<stdin>"), c.report) << e.run.err;
}

// Regression: cells beyond the columns a record stream holds were left out with exit status 0,
// one line on standard error saying so. Now the DIF of the rest is written, the cells are named
// and the status is 1, unless --allow-loss takes the loss for success.
TEST(SheetStreamLoss, CellsLeftOutFailTheExportWithTheRestWritten) {
    std::string stream = SheetStream("Sheet1").number(0, 0, 1).number(40000, 2, 4).end().bytes();
    for (bool allowed : {false, true}) {
        std::vector<std::string> args = {"export", "-", "-o", "-"};
        if (allowed) args.push_back("--allow-loss");
        Outcome r = vornhost(args, stream);
        EXPECT_EQ(r.status, allowed ? 0 : 1) << r.err;
        std::vector<std::string> lines = {
            "left out 1 cell beyond column 32768 (AVLH), the last a worksheet record stream "
            "holds: BGDM3"};
        if (!allowed)
            lines.push_back(
                "not every cell was written: 1 cell is left out of <stdout>, which "
                "holds the rest (--allow-loss takes that for success)");
        EXPECT_EQ(reportLines(r.err, "<stdin>"), lines) << r.err;
        EXPECT_EQ(importDif(r.out).cells, std::vector<Cell>{number(0, 0, 1)});
    }
}

const std::string kLongText(32766, 'x');  // the longest string a DIF import gives

INSTANTIATE_TEST_SUITE_P(
    Sheet, SheetStreamExport,
    ::testing::Values(
        SheetCase{"NumbersAndStrings",
                  SheetStream("Sheet1").number(0, 0, 1.5).text(2, 0, "abc").number(1, 2, -3),
                  {number(0, 0, 1.5), text(2, 0, "abc"), number(1, 2, -3)},
                  {"carried 2 numbers, 1 label"}},
        SheetCase{"ErrorValuesStayErrorsAndNotAvailableBecomesALabel",
                  SheetStream("Sheet1").status(0, 0, 0).status(1, 0, 30).number(2, 0, 4),
                  {text(0, 0, "#N/A"), sheetstream::status(1, 0, 30), number(2, 0, 4)},
                  {"carried 1 number, 1 label, 1 error value",
                   "wrote 1 not-available value as the label #N/A, since the export writes no "
                   "DIF NA values: A1"}},
        SheetCase{"RowsPastARecordStreamsGoInBlocksAndColumnsAreLeftOut",
                  SheetStream("Sheet1")
                      .number(0, 0, 1)
                      .number(0, 32767, 2)
                      .number(0, 32768, 3)
                      .number(40000, 0, 4)
                      .number(32767, 1, 5),
                  {number(0, 0, 1), number(32767, 1, 5), number(0, 32767, 2), number(0, 32768, 3)},
                  {"carried 4 numbers, 0 labels",
                   "left out 1 cell beyond column 32768 (AVLH), the last a worksheet record "
                   "stream holds: BGDM1"}},
        SheetCase{"OutOfOrderAndReplacedCells",
                  SheetStream("Sheet1").number(1, 1, 1).number(0, 0, 2).number(1, 1, 3),
                  {number(0, 0, 2), number(1, 1, 3)},
                  {"1 cell was replaced by a later cell at the same position",
                   "carried 2 numbers, 0 labels"}},
        SheetCase{"TheTitleIsNotCarried",
                  SheetStream("Sales 2026").number(0, 0, 1),
                  {number(0, 0, 1)},
                  {"the title \"Sales 2026\" is not carried: the export names every table Sheet1",
                   "carried 1 number, 0 labels"}},
        SheetCase{"ALongStringIsCut",
                  SheetStream("Sheet1").text(0, 0, kLongText),
                  {text(0, 0, kLongText.substr(0, 32760))},
                  {"carried 0 numbers, 1 label",
                   "cut 1 label to the 32760 characters a label record holds, or at a zero byte: "
                   "A1"}},
        SheetCase{"AnEmptySheet", SheetStream("Sheet1"), {}, {"carried 0 numbers, 0 labels"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SheetStreamExportFailure, ABrokenStreamIsRefusedWithWhereItBreaks) {
    std::string broken = SheetStream().number(0, 0, 1).bytes();  // no end record
    Outcome r = vornhost({"export", "-", "-o", "-"}, broken);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vornhost: <stdin>: broken sheet stream at offset " +
                         std::to_string(broken.size()) +
                         ": the stream ends without an end record\n");
}

// --- every corpus DIF: DIF -> sheet stream -> DIF -> sheet stream ---

class CorpusDif : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusDif, ComesBackThroughTheSheetStreamWithEveryCell) {
    std::string dif = hostrun::readFile(GetParam());
    if (dif.find("<?xml") == 0) GTEST_SKIP() << "XML that happens to end in .dif";
    Outcome first = vornhost({"import", "-", "-o", "-"}, dif);
    ASSERT_EQ(first.status, 0) << first.err;
    sheetstream::Sheet before = importDif(dif);
    Exported e = exportAndBack(first.out, {"--verbose"});
    std::set<std::string> changed = reportedCells(e.run.err, kRounded);
    std::set<std::string> zero = reportedCells(e.run.err, kZero);
    std::set<std::string> notFinite = reportedCells(e.run.err, kNotFinite);
    changed.insert(zero.begin(), zero.end());
    bool notAvailable = false;
    ASSERT_EQ(e.back.cells.size(), before.cells.size()) << e.run.err;
    for (size_t i = 0; i < before.cells.size(); ++i) {
        const Cell &was = before.cells[i], &is = e.back.cells[i];
        std::string where = name(was.row, was.column);
        ASSERT_EQ(is.row, was.row) << where;
        ASSERT_EQ(is.column, was.column) << where;
        switch (was.kind) {
            case sheetstream::Kind::Number:
                EXPECT_EQ(notFinite.count(where) > 0, !std::isfinite(was.number)) << where;
                if (!std::isfinite(was.number)) {
                    EXPECT_EQ(is.kind, sheetstream::Kind::Status) << where;
                    EXPECT_EQ(is.status, 30) << where;
                    break;
                }
                ASSERT_EQ(is.kind, sheetstream::Kind::Number) << where;
                EXPECT_EQ(is.number != was.number, changed.count(where) > 0) << where;
                expectWithinSixDecimals(is.number, was.number, where);
                break;
            case sheetstream::Kind::String:
                EXPECT_EQ(is.text, was.text) << where;
                break;
            case sheetstream::Kind::Status:
                // An error value stays one; DIF's NA is not written, so #N/A is a label.
                if (was.status == 30) {
                    EXPECT_EQ(is, was) << where;
                    break;
                }
                notAvailable = true;
                EXPECT_EQ(is.text, "#N/A") << where;
                break;
        }
    }
    EXPECT_EQ(contains(e.run.err, "as the label #N/A"), notAvailable) << e.run.err;
    // A second round changes nothing: six-decimal values come back as they are.
    Outcome again = vornhost({"import", "-", "-o", "-"}, e.run.out);
    Exported second = exportAndBack(again.out);
    EXPECT_EQ(second.back.cells, e.back.cells);
    EXPECT_EQ(second.run.out, e.run.out);
}

// Every corpus worksheet exported, imported and exported again: the second DIF is the first.
class CorpusWorksheetAgain : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusWorksheetAgain, TheSheetStreamOfItsDifExportsToTheSameDif) {
    Outcome first = vornhost({"export", GetParam(), "-o", "-"});
    if (first.status != 0) GTEST_SKIP() << "a generation vornhost does not read";
    Outcome stream = vornhost({"import", "-", "-o", "-"}, first.out);
    ASSERT_EQ(stream.status, 0) << stream.err;
    Outcome second = vornhost({"export", "-", "-o", "-"}, stream.out);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, first.out);
    EXPECT_FALSE(contains(second.err, "rounded") || contains(second.err, "0.000000")) << second.err;
}

std::string testName(const ::testing::TestParamInfo<std::string>& info) {
    std::string n = fs::path(info.param).filename().string();
    for (char& c : n)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return n;
}

INSTANTIATE_TEST_SUITE_P(
    Corpus, CorpusDif,
    ::testing::ValuesIn(hostrun::corpusFiles({"wild/dif", "peers", "peers/edge"}, {".dif"})),
    testName);
INSTANTIATE_TEST_SUITE_P(Corpus, CorpusWorksheetAgain,
                         ::testing::ValuesIn(hostrun::corpusFiles({"wild/wk", "peers"},
                                                                  {".wk1", ".wks"})),
                         testName);

// --- CSV ---

struct CsvCase {
    CsvCase(const char* n, std::string c, std::vector<Cell> b, std::string line = "",
            std::vector<std::string> given = {})
        : name(n),
          csv(std::move(c)),
          back(std::move(b)),
          note(std::move(line)),
          options(std::move(given)) {}
    const char* name;
    std::string csv;
    std::vector<Cell> back;
    std::string note;                  // a line expected on standard error, if any
    std::vector<std::string> options;  // besides --csv
};

void PrintTo(const CsvCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvExport : public ::testing::TestWithParam<CsvCase> {};

TEST_P(CsvExport, GivesTheCellsBack) {
    const CsvCase& c = GetParam();
    std::vector<std::string> options = c.options;
    options.push_back("--csv");
    Exported e = exportAndBack(c.csv, options);
    EXPECT_EQ(e.back.cells, c.back);
    if (!c.note.empty()) {
        EXPECT_TRUE(contains(e.run.err, "vornhost: <stdin>: " + c.note + "\n")) << e.run.err;
    }
}

// What the guess says when it is not the comma.
const std::string kSemicolonGuess =
    "read with ';' between fields and the comma as decimal mark (guessed from its first lines; "
    "--sep and --decimal choose)";
const std::string kTabGuess =
    "read with tab between fields (guessed from its first lines; --sep and --decimal choose)";
// ... and when another separator split the first lines as evenly.
const std::string kSemicolonTieGuess =
    "read with ';' between fields and the comma as decimal mark (guessed from its first lines, "
    "which ',' splits as evenly; --sep and --decimal choose)";
const std::string kTabTieGuess =
    "read with tab between fields (guessed from its first lines, which ',' splits as evenly; "
    "--sep and --decimal choose)";
const std::string kCommaTieGuess =
    "read with ',' between fields (guessed from its first lines, which ';' splits as evenly; "
    "--sep and --decimal choose)";

// Separators, their guess and decimal marks: what a file saved by spreadsheets in other
// locales, or by databases as tab-separated values, gives.
INSTANTIATE_TEST_SUITE_P(
    Separators, CsvExport,
    ::testing::Values(
        CsvCase{
            "SemicolonsWithQuotedSeparatorsAndDecimalCommas",
            "name;note;amount\r\n\"Weber; A\";\"x, y\";12,5\r\nRoth;\"\";-0,25\r\n",
            {text(0, 0, "name"), text(1, 0, "note"), text(2, 0, "amount"), text(0, 1, "Weber; A"),
             text(1, 1, "x, y"), number(2, 1, 12.5), text(0, 2, "Roth"), number(2, 2, -0.25)},
            kSemicolonGuess},
        CsvCase{"TabsWithQuotedTabs",
                "a\tb\tc\n\"x\ty\"\t1.5\t2,5\n",
                {text(0, 0, "a"), text(1, 0, "b"), text(2, 0, "c"), text(0, 1, "x\ty"),
                 number(1, 1, 1.5), text(2, 1, "2,5")},
                kTabGuess},
        CsvCase{"CommasWithQuotedSemicolonsStayCommas",
                "a,b\n\"x;y\",\"1;2\"\n\"p;q\",3\n",
                {text(0, 0, "a"), text(1, 0, "b"), text(0, 1, "x;y"), text(1, 1, "1;2"),
                 text(0, 2, "p;q"), number(1, 2, 3)}},
        CsvCase{"OnlyFieldHasCommas",
                "\"Smith, J\"\n\"Doe, A; B\"\n",
                {text(0, 0, "Smith, J"), text(0, 1, "Doe, A; B")}},
        CsvCase{"DecimalCommasWithAndWithoutSigns",
                "a;b;c;d\n12,5;-0,25;+3,0;7\n,5;5,;1,5e3;1,2,3\n-;0,0;-12;+1\n",
                {text(0, 0, "a"), text(1, 0, "b"), text(2, 0, "c"), text(3, 0, "d"),
                 number(0, 1, 12.5), number(1, 1, -0.25), number(2, 1, 3), number(3, 1, 7),
                 text(0, 2, ",5"), text(1, 2, "5,"), text(2, 2, "1,5e3"), text(3, 2, "1,2,3"),
                 text(0, 3, "-"), number(1, 3, 0), number(2, 3, -12), number(3, 3, 1)},
                kSemicolonGuess},
        CsvCase{"PointsBesideDecimalCommasAreText",
                "a;b\n1.5;2,5\n",
                {text(0, 0, "a"), text(1, 0, "b"), text(0, 1, "1.5"), number(1, 1, 2.5)},
                "read 1 field with a decimal point as text, the decimal mark being the comma "
                "(--decimal . reads them as numbers)"},
        CsvCase{"ThousandsAreNeverGuessed",
                "a;b\n1.234,5;1.234\n",
                {text(0, 0, "a"), text(1, 0, "b"), text(0, 1, "1.234,5"), text(1, 1, "1.234")},
                "read 1 field such as 1.234,5 as text (--thousands . reads their points as "
                "thousands separators)"},
        CsvCase{
            "ThousandsWhenAskedFor",
            "1.234,5;12.345.678;-1.000;1.23;1234,5;12.34.567;.123\n",
            {number(0, 0, 1234.5), number(1, 0, 12345678), number(2, 0, -1000), text(3, 0, "1.23"),
             number(4, 0, 1234.5), text(5, 0, "12.34.567"), text(6, 0, ".123")},
            "",
            {"--thousands", "."}},
        CsvCase{"ThousandCommasWithDecimalPoints",
                "\"1,234.5\"\t\"1,23\"\t2.5\n",
                {number(0, 0, 1234.5), text(1, 0, "1,23"), number(2, 0, 2.5)},
                kTabTieGuess,
                {"--thousands", ","}},
        CsvCase{"AnExplicitDecimalCommaTakesEveryForm",
                "1,5e3;,5;-2;1.5\n",
                {number(0, 0, 1500), number(1, 0, 0.5), number(2, 0, -2), text(3, 0, "1.5")},
                "",
                {"--sep", ";", "--decimal", ","}},
        CsvCase{"APointDecimalBetweenSemicolons",
                "1.5;2,5\n",
                {number(0, 0, 1.5), text(1, 0, "2,5")},
                "",
                {"--sep", ";", "--decimal", "."}},
        CsvCase{"ADecimalCommaLeavesTheGuessToSemicolonsAndTabs",
                "1,5\n2,5\n",
                {number(0, 0, 1.5), number(0, 1, 2.5)},
                "",
                {"--decimal", ","}},
        CsvCase{"PipesWhenAskedFor",
                "a|\"b|c\"|1\n",
                {text(0, 0, "a"), text(1, 0, "b|c"), number(2, 0, 1)},
                "",
                {"--sep", "|"}},
        // Three rows of ';' have two fields, one has three; the comma gives two rows of three.
        CsvCase{"ACloseGuessWithOneLineOfAnExtraSemicolon",
                "x;y\n1,5;2,5\n3,5;4,5\n5,5;6;7\n",
                {text(0, 0, "x"), text(1, 0, "y"), number(0, 1, 1.5), number(1, 1, 2.5),
                 number(0, 2, 3.5), number(1, 2, 4.5), number(0, 3, 5.5), number(1, 3, 6),
                 number(2, 3, 7)},
                kSemicolonGuess},
        // Both split every row in two: the tie goes to the comma...
        CsvCase{"ATieGoesToTheComma",
                "a,b;c\nd,e;f\n",
                {text(0, 0, "a"), text(1, 0, "b;c"), text(0, 1, "d"), text(1, 1, "e;f")},
                kCommaTieGuess},
        // ... unless the commas are decimal commas between semicolons.
        CsvCase{"ATieOfDecimalCommasGoesToTheSemicolon",
                "Weber;12,5\nRoth;7,25\n",
                {text(0, 0, "Weber"), number(1, 0, 12.5), text(0, 1, "Roth"), number(1, 1, 7.25)},
                kSemicolonTieGuess},
        CsvCase{"BlankLinesAndQuotedLineBreaksDoNotSwayTheGuess",
                "a;b\n\n\n\n\"1,\n2,\n3\";4\n",
                {text(0, 0, "a"), text(1, 0, "b"), text(0, 4, "1, 2, 3"), number(1, 4, 4)},
                kSemicolonGuess}),
    [](const auto& info) { return std::string(info.param.name); });

// 700 lines of 100 bytes, more than the guess looks at.
std::string longPreamble() {
    std::string lines;
    for (int i = 0; i < 700; ++i) lines += std::string(99, 'x') + "\n";
    return lines;
}
const std::string kLongPreamble = longPreamble();

// What the file of that preamble and a ';' table gives read with commas: one column.
std::vector<Cell> longPreambleCells() {
    std::vector<Cell> cells;
    for (int row = 0; row < 700; ++row) cells.push_back(text(0, row, std::string(99, 'x')));
    cells.push_back(text(0, 700, "a;b"));
    cells.push_back(text(0, 701, "1;2"));
    return cells;
}

// Files as spreadsheets, banks and databases write them, read without options: each gives its
// cells, or says what it guessed and the option that mends it.
INSTANTIATE_TEST_SUITE_P(
    Dialects, CsvExport,
    ::testing::Values(
        CsvCase{"Pipes",
                "name|city|amount\nWeber|\"Berlin|Mitte\"|12.5\nRoth|Koeln|7\n",
                {text(0, 0, "name"), text(1, 0, "city"), text(2, 0, "amount"), text(0, 1, "Weber"),
                 text(1, 1, "Berlin|Mitte"), number(2, 1, 12.5), text(0, 2, "Roth"),
                 text(1, 2, "Koeln"), number(2, 2, 7)},
                "read with '|' between fields (guessed from its first lines; --sep and --decimal "
                "choose)"},
        // Each comma there is a decimal comma, splitting the rows as evenly as the pipes.
        CsvCase{"PipesWithDecimalCommas",
                "a|1,5\nb|2,25\n",
                {text(0, 0, "a"), number(1, 0, 1.5), text(0, 1, "b"), number(1, 1, 2.25)},
                "read with '|' between fields and the comma as decimal mark (guessed from its "
                "first lines, which ',' splits as evenly; --sep and --decimal choose)"},
        CsvCase{"TabsWithDecimalCommas",
                "Artikel\tPreis\tMenge\nAepfel\t1,99\t3\nBirnen\t-2,5\t1,000\n",
                {text(0, 0, "Artikel"), text(1, 0, "Preis"), text(2, 0, "Menge"),
                 text(0, 1, "Aepfel"), number(1, 1, 1.99), number(2, 1, 3), text(0, 2, "Birnen"),
                 number(1, 2, -2.5), number(2, 2, 1)},
                "read with tab between fields and the comma as decimal mark (guessed from its "
                "first lines; --sep and --decimal choose)"},
        CsvCase{"TabsNamedWithDecimalCommas",
                "1,5\t2,25\n",
                {number(0, 0, 1.5), number(1, 0, 2.25)},
                "read with the comma as decimal mark (guessed from its numbers; --decimal "
                "chooses)",
                {"--sep", "tab"}},
        // As many of each: the point, and a note of the comma's.
        CsvCase{"TabsWithBothMarksKeepThePoint",
                "1.5\t2,5\n",
                {number(0, 0, 1.5), text(1, 0, "2,5")},
                "read 1 field such as 12,5 as text, the decimal mark being the point (--decimal "
                ", reads them as numbers)",
                {"--sep", "tab"}},
        CsvCase{
            "APreambleOfTwoLines",
            "Umsaetze Girokonto;\nZeitraum: 01.01.2024 - 31.01.2024;\n"
            "Buchungstag;Empfaenger;Verwendungszweck;Betrag\n"
            "02.01.2024;Stadtwerke;Abschlag;-85,50\n03.01.2024;Arbeitgeber;Gehalt;1250,00\n",
            {text(0, 0, "Buchungstag"), text(1, 0, "Empfaenger"), text(2, 0, "Verwendungszweck"),
             text(3, 0, "Betrag"), text(0, 1, "02.01.2024"), text(1, 1, "Stadtwerke"),
             text(2, 1, "Abschlag"), number(3, 1, -85.5), text(0, 2, "03.01.2024"),
             text(1, 2, "Arbeitgeber"), text(2, 2, "Gehalt"), number(3, 2, 1250)},
            "skipped the first 2 lines, which split otherwise than the table after them "
            "(--skip-rows 0 reads them)"},
        // The preamble's comma in text splits a line as evenly as the table's decimal commas;
        // its space after the comma tells it from a separator.
        CsvCase{"APreambleOfFiveLines",
                "Kontoauszug\nKunde: Weber, Anna\nIBAN: DE02 1203 0000 0000 2020 51\n"
                "Zeitraum: 01.01.2024 bis 31.01.2024\n\nDatum;Text;Betrag\n"
                "02.01.2024;Miete;-850,00\n03.01.2024;Gehalt;2100,00\n",
                {text(0, 0, "Datum"), text(1, 0, "Text"), text(2, 0, "Betrag"),
                 text(0, 1, "02.01.2024"), text(1, 1, "Miete"), number(2, 1, -850),
                 text(0, 2, "03.01.2024"), text(1, 2, "Gehalt"), number(2, 2, 2100)},
                "skipped the first 5 lines, which split otherwise than the table after them "
                "(--skip-rows 0 reads them)"},
        CsvCase{"APreambleReadWhenAskedFor",
                "Title\na,b\n1,2\n",
                {text(0, 0, "Title"), text(0, 1, "a"), text(1, 1, "b"), number(0, 2, 1),
                 number(1, 2, 2)},
                "",
                {"--skip-rows", "0"}},
        CsvCase{"LinesSkippedAsAskedFor",
                "x;y\n1;2\n3;4\n",
                {number(0, 0, 3), number(1, 0, 4)},
                "",
                {"--skip-rows", "2"}},
        // A first row of more than half the fields is the table's, however short.
        CsvCase{"AShortHeadIsNoPreamble",
                "a,b\n1,2,3\n4,5,6\n",
                {text(0, 0, "a"), text(1, 0, "b"), number(0, 1, 1), number(1, 1, 2),
                 number(2, 1, 3), number(0, 2, 4), number(1, 2, 5), number(2, 2, 6)}},
        CsvCase{
            "QuotedThousandsInACommaFile",
            "Item,Amount,Count\nLaptop,\"1,234.50\",3\nDesk,\"-12,000\",1\n"
            "Chair,99.90,\"1,000,000\"\nNote,\"1,23\",\"1,234.\"\n",
            {text(0, 0, "Item"), text(1, 0, "Amount"), text(2, 0, "Count"), text(0, 1, "Laptop"),
             number(1, 1, 1234.5), number(2, 1, 3), text(0, 2, "Desk"), number(1, 2, -12000),
             number(2, 2, 1), text(0, 3, "Chair"), number(1, 3, 99.9), number(2, 3, 1000000),
             text(0, 4, "Note"), text(1, 4, "1,23"), text(2, 4, "1,234.")},
            "read 3 quoted fields such as \"1,234.50\" as numbers, their commas as thousands "
            "separators"},
        CsvCase{"QuotedThousandsWhenAskedFor",
                "a,\"1,234.5\",\"12,34\"\n",
                {text(0, 0, "a"), number(1, 0, 1234.5), text(2, 0, "12,34")},
                "",
                {"--sep", ",", "--thousands", ","}},
        // Thousands commas asked for leave the comma among the separators guessed.
        CsvCase{"QuotedThousandsAskedForWithTheSeparatorGuessed",
                "a,\"1,234.5\"\nb,\"-2,000\"\n",
                {text(0, 0, "a"), number(1, 0, 1234.5), text(0, 1, "b"), number(1, 1, -2000)},
                "",
                {"--thousands", ","}},
        // What the manual lists as guessed wrong before: a ';' file with as many commas in
        // its text, each followed by a space, ...
        CsvCase{"CommasInTextAfterWhichASpaceStands",
                "Weber, A;Berlin\nRoth, B;Koeln\n",
                {text(0, 0, "Weber, A"), text(1, 0, "Berlin"), text(0, 1, "Roth, B"),
                 text(1, 1, "Koeln")},
                kSemicolonTieGuess},
        // ... and a table whose head row has at most half the fields of its rows: taken for a
        // preamble, and said so ...
        CsvCase{"AHeadOfHalfTheFieldsIsTakenForAPreamble",
                "total\n1,2\n3,4\n",
                {number(0, 0, 1), number(1, 0, 2), number(0, 1, 3), number(1, 1, 4)},
                "skipped the first line, which split otherwise than the table after them "
                "(--skip-rows 0 reads them)"},
        // ... and a preamble longer than the look: nothing there splits, and that is said ...
        CsvCase{"APreamblePastTheLook", kLongPreamble + "a;b\n1;2\n", longPreambleCells(),
                "read with ',' between fields, though no separator splits a line of its first 64 "
                "KiB (--sep and --skip-rows choose)"},
        // ... and a comma file whose text holds ';' more evenly than its commas split it: still
        // guessed wrong, its head taken for a preamble, and said so with the options.
        CsvCase{"SemicolonsInTextOfACommaFile",
                "code,list\n1,a;b,\n2,c;d,\n3,e;f\n",
                {text(0, 0, "1,a"), text(1, 0, "b,"), text(0, 1, "2,c"), text(1, 1, "d,"),
                 text(0, 2, "3,e"), text(1, 2, "f")},
                kSemicolonGuess}),
    [](const auto& info) { return std::string(info.param.name); });

const std::string kLongField(40000, 'y');

INSTANTIATE_TEST_SUITE_P(
    Csv, CsvExport,
    ::testing::Values(
        CsvCase{"CrLfWithAByteOrderMark",
                "\xEF\xBB\xBFname,value\r\nab,12\r\n",
                {text(0, 0, "name"), text(1, 0, "value"), text(0, 1, "ab"), number(1, 1, 12)}},
        CsvCase{"LfWithoutAFinalLineEnd",
                "a,1\nb,2",
                {text(0, 0, "a"), number(1, 0, 1), text(0, 1, "b"), number(1, 1, 2)}},
        CsvCase{"QuotedCommasAndLineBreaks",
                "\"Smith, J\",\"two\r\nlines\",\"x\ny\"\r\n",
                {text(0, 0, "Smith, J"), text(1, 0, "two  lines"), text(2, 0, "x y")},
                "wrote the line breaks of 2 labels as spaces, since a DIF string is one line"},
        CsvCase{"DoubledQuotes",
                "\"say \"\"hi\"\"\",\"\"\"\"\n",
                {text(0, 0, "say \"hi\""), text(1, 0, "\"")}},
        CsvCase{"EmptyFieldsAndLinesAreNoCells",
                "a,,b\n\n,\"\",c\n",
                {text(0, 0, "a"), text(2, 0, "b"), text(2, 2, "c")}},
        CsvCase{"WhatReadsAsANumber",
                "+1.5,-0,1e3,.5,5.,-2.5E-3,0012,1e400,inf,NaN,+-1,++1, 7,7 ,0x10,1_000,+\n",
                {number(0, 0, 1.5), number(1, 0, -0.0), number(2, 0, 1000), number(3, 0, 0.5),
                 number(4, 0, 5), number(5, 0, -0.0025), number(6, 0, 12), text(7, 0, "1e400"),
                 text(8, 0, "inf"), text(9, 0, "NaN"), text(10, 0, "+-1"), text(11, 0, "++1"),
                 text(12, 0, " 7"), text(13, 0, "7 "), text(14, 0, "0x10"), text(15, 0, "1_000"),
                 text(16, 0, "+")}},
        CsvCase{
            "AQuotedNumberIsANumber", "\"42\",\"4 2\"\n", {number(0, 0, 42), text(1, 0, "4 2")}},
        CsvCase{"TextAfterTheClosingQuoteIsKept",
                "\"ab\"c,d\r\n",
                {text(0, 0, "abc"), text(1, 0, "d")}},
        CsvCase{"AnUnclosedQuoteRunsToTheEnd",
                "a,\"b,c\nd\n",
                {text(0, 0, "a"), text(1, 0, "b,c d ")},
                "the quoted field in B1 has no closing quote: it runs to the end of the file"},
        CsvCase{"ALoneCarriageReturnIsText", "a\rb,c\n", {text(0, 0, "a b"), text(1, 0, "c")}},
        CsvCase{"ALongFieldIsCut",
                kLongField + ",1\n",
                {text(0, 0, kLongField.substr(0, 32760)), number(1, 0, 1)},
                "cut 1 label to the 32760 characters a label record holds, or at a zero byte"},
        CsvCase{"AZeroByteEndsALabel",
                std::string("ab\0cd,1\n", 8),
                {text(0, 0, "ab"), number(1, 0, 1)},
                "cut 1 label to the 32760 characters a label record holds, or at a zero byte"},
        CsvCase{"EmptyFieldsPastTheLimitsNeedNoCell",
                std::string(32767, ',') + "edge\n" + std::string(40000, ',') + "\n" +
                    std::string(32765, '\n') + "last\n" + std::string(5, '\n'),
                {text(32767, 0, "edge"), text(0, 32767, "last")}},
        CsvCase{"AnEmptyFile", "", {}}, CsvCase{"OnlyAByteOrderMark", "\xEF\xBB\xBF", {}}),
    [](const auto& info) { return std::string(info.param.name); });

class CsvLimits : public hostrun::ScratchTest {};

TEST_F(CsvLimits, Utf16IsRefusedNotReadAsBytes) {
    for (const char* mark : {"\xFF\xFE", "\xFE\xFF"}) {
        hostrun::writeFile(path("wide.csv"), std::string(mark) + std::string("a\0,\0", 4));
        Outcome r = vornhost({"export", path("wide.csv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "vornhost: " + path("wide.csv") +
                             ": not converted: UTF-16 text (a UTF-16 byte-order mark, or a zero "
                             "in every other byte); name it with --from-code utf-16, or save it "
                             "as UTF-8\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"wide.csv"});
    }
}

TEST_F(CsvLimits, ACellBeyondTheStreamRefusesTheFileAndWritesNothing) {
    // The second's commas lie past the first 64 KiB, which the guess says it could not split.
    const std::string unsplit = "vornhost: " + path("big.csv") +
                                ": read with ',' between fields, though no separator splits a "
                                "line of its first 64 KiB (--sep and --skip-rows choose)\n";
    struct {
        std::string csv;
        const char* cell;
        std::string note;
    } cases[] = {
        {std::string(32768, ',') + "x\n", "AVLI1", ""},
        {"a\n" + std::string(40000, '\n') + std::string(40000, ',') + "z", "BGDM40002", unsplit},
    };
    for (const auto& c : cases) {
        hostrun::writeFile(path("big.csv"), c.csv);
        Outcome r = vornhost({"export", path("big.csv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.note + "vornhost: " + path("big.csv") + ": not converted: cell " +
                             c.cell +
                             " is beyond the 32768 columns (A to AVLH) that a worksheet record "
                             "stream holds; nothing written\n");
        EXPECT_EQ(entries(dir), std::vector<std::string>{"big.csv"});
    }
}

// A CSV as people write it goes to DIF and back to CSV as it was, but for the text of its
// numbers and its line breaks, which DIF writes as spaces.
class CsvRoundTrip : public hostrun::ScratchTest {};

TEST_F(CsvRoundTrip, QuotesCommasAndLineBreaksComeBack) {
    const std::string csv =
        "Name,Amount,Note\r\n"
        "\"Smith, J\",+1250.50,\"said \"\"yes\"\"\"\r\n"
        "\"O'Neil\",1e3,\"two\r\nlines\"\r\n"
        ",,\r\n"
        "x,-0.25,\" padded \"\r\n";
    const std::string expected =
        "Name,Amount,Note\r\n"
        "\"Smith, J\",1250.5,\"said \"\"yes\"\"\"\r\n"
        "O'Neil,1000,two  lines\r\n"
        ",,\r\n"
        "x,-0.25,\" padded \"\r\n";
    hostrun::writeFile(path("people.csv"), csv);
    Outcome dif = vornhost({"convert", path("people.csv"), path("people.dif")});
    ASSERT_EQ(dif.status, 0) << dif.err;
    EXPECT_EQ(dif.err, "vornhost: " + path("people.csv") +
                           ": wrote the line breaks of 1 label as spaces, since a DIF string is "
                           "one line\n");
    Outcome back = vornhost({"convert", path("people.dif"), path("back.csv")});
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(hostrun::readFile(path("back.csv")), expected);
}

}  // namespace
