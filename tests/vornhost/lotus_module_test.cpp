// vornhost export of Lotus 1-2-3 files: read as the host loads them, every cell the file holds
// reaches the DIF, later generations and look-alikes are refused, damaged files are not
// half-read.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "tests/support/little_endian.h"
#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::LotusFile;
using hostrun::Outcome;
using hostrun::vornhost;
namespace fs = std::filesystem;

// What a Lotus file holds, walked here without vornhost's code: the cells by (row, column),
// the later of two at one position winning.
struct LotusCell {
    enum Kind { Number, Integer, Label, Formula, FormulaString } kind;
    double number = 0;
    std::string text;
};
using CellMap = std::map<std::pair<int, int>, LotusCell>;

unsigned u16(const std::string& b, size_t at) {
    return static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8;
}

double f64(const std::string& b, size_t at) {
    return le::f64(reinterpret_cast<const unsigned char*>(b.data()) + at);
}

CellMap lotusCells(const std::string& b) {
    CellMap cells;
    std::pair<int, int> lastFormula{-1, -1};
    for (size_t at = 0; at + 4 <= b.size();) {
        unsigned type = u16(b, at), length = u16(b, at + 2);
        size_t p = at + 4;
        at = p + length;
        if (type == 1) break;
        if (type < 13 || (type > 16 && type != 51)) continue;
        std::pair<int, int> key{static_cast<int>(u16(b, p + 3)), static_cast<int>(u16(b, p + 1))};
        std::string text = b.substr(p + (type == 15 ? 6 : 5), length - (type == 15 ? 6 : 5));
        text = text.substr(0, text.find('\0'));
        if (type == 51) {
            if (key == lastFormula) cells[key] = {LotusCell::FormulaString, 0, text};
            lastFormula = {-1, -1};
            continue;
        }
        lastFormula = type == 16 ? key : std::pair<int, int>{-1, -1};
        if (type == 13)
            cells[key] = {LotusCell::Integer, double(static_cast<int16_t>(u16(b, p + 5))), ""};
        if (type == 14) cells[key] = {LotusCell::Number, f64(b, p + 5), ""};
        if (type == 15) cells[key] = {LotusCell::Label, 0, text};
        if (type == 16) cells[key] = {LotusCell::Formula, f64(b, p + 5), ""};
    }
    return cells;
}

std::string field(const std::vector<std::vector<std::string>>& csv, int row, int column) {
    if (row >= static_cast<int>(csv.size()) || column >= static_cast<int>(csv[row].size()))
        return "";
    return csv[row][column];
}

// Exports `file` and imports the DIF again, both through vornhost; the cells as CSV.
struct RoundTrip {
    Outcome exported, imported;
    std::vector<std::vector<std::string>> csv;
};

RoundTrip roundTrip(const std::string& file) {
    RoundTrip t;
    t.exported = vornhost({"export", file, "-o", "-", "--verbose"});
    t.imported = vornhost({"import", "-", "--csv"}, t.exported.out);
    t.csv = hostrun::parseCsv(t.imported.out);
    return t;
}

// Compares every cell of the file with what came back. DIF text has no way to carry a line
// break: the export writes each as a space, so the string stays on its line, and vornhost says
// so. Double quotes come back as they were.
void expectEveryCellCameBack(const CellMap& cells, const RoundTrip& t) {
    bool breaks = std::any_of(cells.begin(), cells.end(), [](const auto& c) {
        return c.second.text.find_first_of("\r\n") != std::string::npos;
    });
    EXPECT_EQ(contains(t.exported.err, "as spaces, since a DIF string is one line"), breaks)
        << t.exported.err;
    for (const auto& [key, cell] : cells) {
        auto [row, column] = key;
        std::string got = field(t.csv, row, column);
        std::string where = "row " + std::to_string(row) + ", column " + std::to_string(column);
        if (cell.kind == LotusCell::Label || cell.kind == LotusCell::FormulaString) {
            std::string text = cell.text;
            std::replace_if(
                text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
            EXPECT_EQ(got, text) << where;
            continue;
        }
        double v = cell.number, back = std::strtod(got.c_str(), nullptr);
        if (!std::isfinite(v)) {
            // Written as DIF's error value, read back as an error cell.
            EXPECT_EQ(got, "#ERROR") << where;
        } else {
            // The DIF carries six decimals.
            EXPECT_NEAR(back, v, 5e-7 + 1e-15 * std::fabs(v)) << where << ": " << got;
        }
    }
    EXPECT_FALSE(cells.empty());
    // Nothing came back that the file does not hold.
    for (size_t row = 0; row < t.csv.size(); ++row)
        for (size_t column = 0; column < t.csv[row].size(); ++column)
            if (!t.csv[row][column].empty()) {
                EXPECT_TRUE(cells.count({static_cast<int>(row), static_cast<int>(column)}))
                    << "row " << row << ", column " << column << ": " << t.csv[row][column];
            }
}

std::string carriedLine(const CellMap& cells) {
    long n[5] = {};
    for (const auto& [key, cell] : cells) ++n[cell.kind];
    auto of = [&](LotusCell::Kind kind, const char* noun) {
        return std::to_string(n[kind]) + " " + noun + (n[kind] == 1 ? "" : "s");
    };
    return "carried " + of(LotusCell::Number, "number") + ", " + of(LotusCell::Integer, "integer") +
           ", " + of(LotusCell::Label, "label") + ", " + of(LotusCell::Formula, "formula value") +
           ", " + of(LotusCell::FormulaString, "formula string") + "\n";
}

bool isSupportedLotus(const std::string& b) {
    return b.size() >= 6 && u16(b, 0) == 0 && u16(b, 2) == 2 && u16(b, 4) >= 0x0404 &&
           u16(b, 4) <= 0x0406;
}

std::vector<std::string> corpusWorksheets() {
    return hostrun::corpusFiles({"wild/wk", "peers"}, {".wk1", ".wks"});
}

class CorpusWorksheet : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusWorksheet, ExportsEveryCellOrIsRefusedByName) {
    std::string bytes = hostrun::readFile(GetParam());
    ASSERT_FALSE(bytes.empty()) << GetParam();
    if (!isSupportedLotus(bytes)) {
        Outcome r = vornhost({"export", GetParam(), "-o", "-"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, GetParam() + ": not read: ")) << r.err;
        EXPECT_EQ(r.out, "");
        return;
    }
    CellMap cells = lotusCells(bytes);
    RoundTrip t = roundTrip(GetParam());
    ASSERT_EQ(t.exported.status, 0) << t.exported.err;
    ASSERT_EQ(t.imported.status, 0) << t.imported.err;
    EXPECT_TRUE(contains(t.exported.err, GetParam() + ": " + carriedLine(cells))) << t.exported.err;
    expectEveryCellCameBack(cells, t);
    // No number text that DIF readers do not take, whatever the values.
    EXPECT_FALSE(contains(t.exported.out, "infinity\n")) << GetParam();
    EXPECT_FALSE(contains(t.exported.out, "nan\n")) << GetParam();
}

// KSBASE.WK1 holds six infinite values: six DIF error values, and the report says so.
TEST(KsbaseExport, ItsSixInfinitiesAreDifErrorValues) {
    const std::string file = std::string(VORNDIF_CORPUS_DIR) + "/wild/wk/KSBASE.WK1";
    Outcome r = vornhost({"export", file, "-o", "-"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t errors = 0;
    for (size_t at = 0; (at = r.out.find("\n0,0\nERROR\n", at)) != std::string::npos; ++at)
        ++errors;
    EXPECT_EQ(errors, 6u);
    EXPECT_TRUE(contains(r.err, "wrote 6 infinities or NaNs as DIF error values (0,0 then ERROR)"))
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(Lotus, CorpusWorksheet, ::testing::ValuesIn(corpusWorksheets()),
                         [](const auto& info) {
                             std::string name = fs::path(info.param).filename().string();
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

class LotusExport : public hostrun::ScratchTest {
  protected:
    Outcome exportFile(const std::string& bytes, std::vector<std::string> options = {}) {
        hostrun::writeFile(path("in.wk1"), bytes);
        options.insert(options.begin(), {"export", path("in.wk1"), "-o", path("out.dif")});
        return vornhost(options);
    }
};

TEST_F(LotusExport, CellsGoRowMajorWithIntegersFormulaStringsAndTheLaterDuplicate) {
    LotusFile f;
    f.number(1, 1, 2.5);
    f.integer(0, 0, -7);
    f.label(0, 1, "early");
    f.label(0, 1, "later");
    f.formulaString(1, 0, "text result");
    f.formula(2, 0, 42);
    f.blank(2, 1);
    std::vector<unsigned char> stray = LotusFile::cell(3, 3);
    stray.push_back(0);
    f.record(51, stray);
    f.number(40000, 0, 9);
    Outcome r = exportFile(f.file(), {"--verbose", "--allow-loss"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string in = path("in.wk1") + ": ";
    EXPECT_TRUE(contains(r.err, in + "carried 1 number, 1 integer, 1 label, 1 formula value, "
                                     "1 formula string\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, in + "1 cell was replaced by a later cell at the same position\n"))
        << r.err;
    EXPECT_TRUE(contains(r.err, in + "passed over 1 STRING record that follows no formula"))
        << r.err;
    EXPECT_TRUE(contains(r.err, in + "left out 1 cell beyond row or column 32768")) << r.err;
    Outcome csv = vornhost({"import", path("out.dif"), "--csv", "-o", "-"});
    EXPECT_EQ(csv.out, "-7,text result,42\r\nlater,2.5,\r\n");
}

// The loss report counts each cell as its record goes into the stream: a cell that a later
// one replaced is not counted, whether a STRING record turns the formula just written into a
// label or the file holds the position twice out of order.
TEST_F(LotusExport, LossesAreOfTheCellsThatWonTheirPositions) {
    struct Case {
        const char* name;
        std::function<void(LotusFile&)> cells;
    } cases[] = {
        {"a formula's text result",
         [](LotusFile& f) {
             f.number(0, 0, 1);
             f.formulaString(1, 0, "text");
         }},
        {"a formula's text result, last",
         [](LotusFile& f) {
             f.formula(0, 0, 1e-9);
             f.formulaString(0, 0, "text");
         }},
        {"a later cell out of order",
         [](LotusFile& f) {
             f.number(0, 1, 1e-9);
             f.number(0, 0, 2);
             f.label(0, 1, "later");
         }},
    };
    for (const Case& c : cases) {
        LotusFile f;
        c.cells(f);
        Outcome r = exportFile(f.file());
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.err, "") << c.name;
    }
    LotusFile f;
    f.formula(0, 0, 1e-9);
    f.number(1, 0, 1.0 / 3);
    f.label(0, 1, "two\nlines");
    Outcome r = exportFile(f.file());
    std::string in = "vornhost: " + path("in.wk1") + ": ";
    EXPECT_TRUE(contains(r.err, in + "wrote 1 nonzero number smaller than 0.0000005")) << r.err;
    EXPECT_TRUE(contains(r.err, in + "rounded 1 number to six decimals")) << r.err;
    EXPECT_TRUE(contains(r.err, in + "wrote the line breaks of 1 label as spaces")) << r.err;
}

// A cell left out fails the export, though the DIF of the rest is written, unless the user
// takes that for success.
TEST_F(LotusExport, CellsOutOfRangeAreNamedEvenWithoutVerboseAndFailTheExport) {
    LotusFile f;
    f.number(0, 32768, 1);
    f.number(0, 0, 2);
    const std::string in = "vornhost: " + path("in.wk1");
    const std::string note =
        in + ": left out 1 cell beyond row or column 32768, which DIF export cannot hold: A32769\n";
    Outcome r = exportFile(f.file());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, note + in + ": not every cell was written: 1 cell is left out of " +
                         path("out.dif") +
                         ", which holds the rest (--allow-loss takes that for success)\n");
    Outcome csv = vornhost({"import", path("out.dif"), "--csv", "-o", "-"});
    EXPECT_EQ(csv.out, "2\r\n");
    r = exportFile(f.file(), {"--allow-loss"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, note);
}

// Regression: a STRING record at column 32768 of row 0 had A2's key, so the formula at A2
// took its text and the export said nothing.
TEST_F(LotusExport, StringAtColumn32768OfRow0DoesNotAliasA2) {
    LotusFile f;
    f.formula(0, 1, 5);
    std::vector<unsigned char> string = LotusFile::cell(32768, 0);
    for (char ch : std::string("zzz")) string.push_back(static_cast<unsigned char>(ch));
    string.push_back(0);
    f.record(51, string);
    Outcome r = exportFile(f.file(), {"--verbose"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "passed over 1 STRING record that follows no formula")) << r.err;
    Outcome csv = vornhost({"import", path("out.dif"), "--csv", "-o", "-"});
    EXPECT_EQ(csv.out, "\r\n5\r\n");
}

// A formula beyond the stream's rows is left out with its text result: the STRING record after
// it is not stray.
TEST_F(LotusExport, StringOfAFormulaLeftOutGoesWithIt) {
    LotusFile f;
    f.formulaString(0, 40000, "gone");
    f.number(0, 0, 1);
    Outcome r = exportFile(f.file(), {"--verbose"});
    ASSERT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(contains(r.err, "left out 1 cell beyond row or column 32768")) << r.err;
    EXPECT_FALSE(contains(r.err, "STRING")) << r.err;
}

struct Refused {
    const char* name;
    std::string bytes;
    const char* says;
};

std::string withBof(unsigned type, unsigned length, unsigned version) {
    std::string b = {static_cast<char>(type),    static_cast<char>(type >> 8),
                     static_cast<char>(length),  static_cast<char>(length >> 8),
                     static_cast<char>(version), static_cast<char>(version >> 8)};
    b += std::string(length - 2, '\0');
    LotusFile cells;
    cells.number(0, 0, 1);
    return b + hostrun::asString(cells.bytes).substr(6) + std::string("\x01\0\0\0", 4);
}

void PrintTo(const Refused& r, std::ostream* os) {
    *os << r.name;
}

class RefusedWorksheet : public LotusExport, public ::testing::WithParamInterface<Refused> {};

TEST_P(RefusedWorksheet, GivesAClearMessageAndNoOutput) {
    hostrun::writeFile(path("out.dif"), "kept");
    Outcome r = exportFile(GetParam().bytes);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "vornhost: " + path("in.wk1") + ": ")) << r.err;
    EXPECT_TRUE(contains(r.err, GetParam().says)) << r.err;
    EXPECT_EQ(hostrun::readFile(path("out.dif")), "kept");
    EXPECT_EQ(entries(dir), (std::vector<std::string>{"in.wk1", "out.dif"}));
}

const Refused kRefused[] = {
    {"Release3", withBof(0, 26, 0x1000),
     "not read: a later Lotus 1-2-3 generation (release 3 or after: .wk3, .wk4, .123), BOF "
     "version 0x1000 of length 26"},
    {"Release4", withBof(0, 26, 0x1002), "BOF version 0x1002"},
    {"UnknownVersion", withBof(0, 2, 0x0407),
     "not read: a worksheet of an unknown generation or program, BOF version 0x0407"},
    {"Works3", withBof(0xFF, 2, 0x0404),
     "not read: a Microsoft Works 3 spreadsheet (its first record is of type 0x00FF"},
    {"CutInsideTheBof", std::string("\0\0\x02\0\x06", 5), "a Lotus BOF record"},
    {"RecordRunsPastTheEnd",
     [] {
         LotusFile f;
         f.number(0, 0, 1);
         return hostrun::asString(f.bytes) + std::string("\x0e\0\x64\0\0\0", 6);
     }(),
     "damaged at offset 23: a record of type 14 and length 100 runs past the end of the file"},
    {"NoEof",
     [] {
         LotusFile f;
         f.number(0, 0, 1);
         return hostrun::asString(f.bytes);
     }(),
     "the file ends without an EOF record: it is cut short"},
    {"CellTooShort",
     [] {
         LotusFile f;
         f.record(14, LotusFile::cell(0, 0));
         return f.file();
     }(),
     "damaged at offset 6: a cell record of type 14 and length 5, too short for its fields (13)"},
};

INSTANTIATE_TEST_SUITE_P(Lotus, RefusedWorksheet, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LotusExport, AStreamWithoutABofGoesToTheModuleAsItIs) {
    records::Stream b;
    b.number(0, 0, 1.5).label(1, 0, "x").end();
    Outcome r = exportFile(hostrun::asString(b.bytes));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(vornhost({"import", path("out.dif"), "--csv", "-o", "-"}).out, "1.5,x\r\n");
}

// The example shipped in examples/, as this builder makes it (VORNHOST_WRITE_EXAMPLES=1
// writes it anew): a small household budget as 1-2-3 release 2 saves it, with the range and
// column width records, labels with each prefix, INTEGER and NUMBER cells, formulas with their
// values and one with a string result.
std::string budgetWorksheet() {
    LotusFile f(0x0406);
    f.record(6, {0, 0, 0, 0, 3, 0, 8, 0});  // the active range A1..D9
    f.record(8, {0, 14});                   // column A 14 characters wide
    auto label = [&f](int column, int row, const std::string& text, char prefix = '\'') {
        f.label(column, row, text, prefix);
    };
    // A formula: format, column, row, value, then its size and its bytes (operands, operators,
    // 0x03 ends it); cell references are absolute.
    auto formula = [&f](int column, int row, double value, std::vector<unsigned char> code) {
        std::vector<unsigned char> p = LotusFile::cell(column, row);
        p[0] = 0xA2;  // fixed, two decimals
        p.resize(p.size() + 8);
        le::putF64(p.data() + p.size() - 8, value);
        code.push_back(0x03);
        p.push_back(static_cast<unsigned char>(code.size()));
        p.push_back(0);
        p.insert(p.end(), code.begin(), code.end());
        f.record(16, p);
    };
    auto ref = [](int column, int row) {
        return std::vector<unsigned char>{0x01, static_cast<unsigned char>(column), 0,
                                          static_cast<unsigned char>(row), 0};
    };
    auto plus = [](std::vector<unsigned char> a, const std::vector<unsigned char>& b) {
        a.insert(a.end(), b.begin(), b.end());
        a.push_back(0x09);
        return a;
    };
    auto sum = [](int column, int firstRow, int lastRow) {
        return std::vector<unsigned char>{0x02, static_cast<unsigned char>(column),
                                          0,    static_cast<unsigned char>(firstRow),
                                          0,    static_cast<unsigned char>(column),
                                          0,    static_cast<unsigned char>(lastRow),
                                          0,    0x50,
                                          1};
    };
    label(0, 0, "Household budget 2026");
    label(0, 2, "Item");
    label(1, 2, "Jan", '"');
    label(2, 2, "Feb", '"');
    label(3, 2, "Total", '"');
    label(0, 3, "Rent");
    f.integer(1, 3, 950);
    f.integer(2, 3, 950);
    formula(3, 3, 1900, plus(ref(1, 3), ref(2, 3)));
    label(0, 4, "Groceries");
    f.number(1, 4, 412.35);
    f.number(2, 4, 398.8);
    formula(3, 4, 412.35 + 398.8, plus(ref(1, 4), ref(2, 4)));
    label(0, 5, "Energy");
    f.number(1, 5, 87.5);
    f.blank(2, 5);
    formula(3, 5, 87.5, plus(ref(1, 5), ref(2, 5)));
    label(0, 6, "Total", '^');
    formula(1, 6, 950 + 412.35 + 87.5, sum(1, 3, 5));
    formula(2, 6, 950 + 398.8, sum(2, 3, 5));
    formula(3, 6, 1900 + 412.35 + 398.8 + 87.5, sum(3, 3, 5));
    label(0, 8, "Checked");
    f.formulaString(1, 8, "yes");
    return f.file();
}

TEST(BudgetExample, IsWhatTheBuilderMakesAndExportsAsDocumented) {
    std::string example = std::string(VORNDIF_SOURCE_DIR) + "/examples/budget.wk1";
    if (std::getenv("VORNHOST_WRITE_EXAMPLES")) hostrun::writeFile(example, budgetWorksheet());
    EXPECT_EQ(hostrun::readFile(example), budgetWorksheet());
    CellMap cells = lotusCells(budgetWorksheet());
    RoundTrip t = roundTrip(example);
    EXPECT_EQ(t.exported.status, 0) << t.exported.err;
    EXPECT_TRUE(contains(t.exported.err,
                         "carried 3 numbers, 2 integers, 10 labels, 6 formula values, 1 formula "
                         "string\n"))
        << t.exported.err;
    expectEveryCellCameBack(cells, t);
    EXPECT_EQ(t.imported.out,
              "Household budget 2026,,,\r\n"
              ",,,\r\n"
              "Item,Jan,Feb,Total\r\n"
              "Rent,950,950,1900\r\n"
              "Groceries,412.35,398.8,811.15\r\n"
              "Energy,87.5,,87.5\r\n"
              "Total,1449.85,1348.8,2798.65\r\n"
              ",,,\r\n"
              "Checked,yes,,\r\n");
}

}  // namespace

namespace {

TEST_F(LotusExport, EveryCutOfAWorksheetIsRefusedNotHalfRead) {
    std::string file = budgetWorksheet();
    for (size_t length = 2; length < file.size(); ++length) {
        Outcome r = exportFile(file.substr(0, length));
        EXPECT_EQ(r.status, 1) << length;
        EXPECT_TRUE(contains(r.err, "cut short") || contains(r.err, "runs past the end"))
            << length << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(path("out.dif"))) << length;
    }
}

}  // namespace
