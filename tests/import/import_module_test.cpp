// The import through the built module, as a host loads it: golden whole files and the corpus of
// DIF files written by other programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/csv_table.h"
#include "tests/support/host_binding.h"
#include "tests/support/sheet_stream.h"
#include "tests/support/test_allocator.h"

namespace fs = std::filesystem;
using sheetstream::Cell;
using sheetstream::number;
using sheetstream::status;
using sheetstream::text;

namespace {

std::vector<unsigned char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Hex bytes, with lines starting with # as comments.
sheetstream::Bytes readHexFile(const fs::path& path) {
    std::ifstream in(path);
    std::string line, hex;
    while (std::getline(in, line))
        if (line.empty() || line[0] != '#') hex += line + " ";
    return sheetstream::fromHex(hex);
}

sheetstream::Imported importFile(std::vector<unsigned char> input) {
    hostview::Filter* filter = hostview::filter();
    if (!filter) return {};
    int length = -1;
    void* result =
        filter->importFile(input.data(), static_cast<int>(input.size()), length, nullptr, nullptr);
    return sheetstream::take(result, length);
}

class ImportModuleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(hostview::filter(), nullptr) << dlerror();
        testalloc::reset();
    }
    void TearDown() override { EXPECT_EQ(testalloc::liveBlocks(), 0); }
};

// tests/import/golden/NAME.dif imports to the bytes listed in NAME.hex.
TEST_F(ImportModuleTest, GoldenFiles) {
    int checked = 0;
    for (const auto& entry :
         fs::directory_iterator(fs::path(VORNDIF_SOURCE_DIR) / "tests" / "import" / "golden")) {
        if (entry.path().extension() != ".dif") continue;
        fs::path hex = entry.path();
        hex.replace_extension(".hex");
        auto got = importFile(readFile(entry.path()));
        ASSERT_FALSE(got.isNull) << entry.path();
        EXPECT_EQ(sheetstream::toHex(got.bytes), sheetstream::toHex(readHexFile(hex)))
            << entry.path();
        ++checked;
    }
    EXPECT_GE(checked, 2);
}

std::vector<fs::path> corpusDifFiles() {
    std::vector<fs::path> files;
    const fs::path corpus(VORNDIF_CORPUS_DIR);
    for (const char* dir : {"wild/dif", "peers", "peers/edge"})
        for (const auto& entry : fs::directory_iterator(corpus / dir))
            if (entry.path().extension() == ".dif") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST_F(ImportModuleTest, EveryCorpusDifFileImportsToASoundStream) {
    auto files = corpusDifFiles();
    ASSERT_GE(files.size(), 20u);
    for (const fs::path& path : files) {
        auto got = importFile(readFile(path));
        if (path.filename() == "brwNIMS_2014.dif") {  // XML that happens to end in .dif
            EXPECT_TRUE(got.isNull);
            EXPECT_EQ(got.length, 0);
            continue;
        }
        ASSERT_FALSE(got.isNull) << path;
        EXPECT_EQ(got.problem, "") << path;
        EXPECT_FALSE(got.sheet.cells.empty()) << path;
    }
}

sheetstream::Imported importCorpus(const char* name) {
    return importFile(readFile(fs::path(VORNDIF_CORPUS_DIR) / name));
}

// R's example, in Excel style with CR LF: read by hand, five tuples of a number and a string
// under a first tuple of two names.
TEST_F(ImportModuleTest, ExcelStyleExampleCellByCell) {
    auto got = importCorpus("wild/dif/exDIF.dif");
    ASSERT_EQ(got.problem, "");
    EXPECT_EQ(got.sheet.title, "EXCEL");
    EXPECT_EQ(got.sheet.columnCount, 6);
    EXPECT_EQ(got.sheet.rowCount, 3);
    EXPECT_EQ(
        got.sheet.cells,
        (std::vector<Cell>{text(0, 0, "Var1"), text(1, 0, "Var2"), number(0, 1, 2.7),
                           text(1, 1, "A"), number(0, 2, 3.14), text(1, 2, "B"), number(0, 3, 10),
                           text(1, 3, "A"), number(0, 4, -7), text(1, 4, "A")}));
    // "EXCEL"; two strings of 4 characters, four of 1; four numbers.
    EXPECT_EQ(got.length, 123 + 5 + 2 * 23 + 4 * 20 + 4 * 24);
}

TEST_F(ImportModuleTest, PeerEdgeCasesCellByCell) {
    struct {
        const char* file;
        std::vector<Cell> cells;
    } cases[] = {
        {"peers/edge/e1_before_bot.dif",
         {number(0, 0, 7), text(1, 0, "pre"), number(0, 1, 1), number(1, 1, 2)}},
        {"peers/edge/e2_bools.dif", {number(0, 0, 1), number(1, 0, 0), number(2, 0, 5)}},
        {"peers/edge/e3_na_error.dif",
         {status(0, 0, 0), status(1, 0, 30), status(2, 0, 0), number(0, 1, 1)}},
        {"peers/edge/e4_dquote.dif", {text(0, 0, "say \"hi\""), text(1, 0, "x")}},
        {"peers/edge/e5_no_eod.dif", {number(0, 0, 1), text(1, 0, "a"), number(0, 1, 2)}},
        {"peers/edge/e5b_no_eod_no_final_lf.dif", {number(0, 0, 1), text(1, 0, "a")}},
        {"peers/edge/e6_crlf.dif", {number(0, 0, 1.5), text(1, 0, "ab"), number(0, 1, 2)}},
        {"peers/edge/e7_counts_too_small.dif",
         {number(0, 0, 1), number(1, 0, 2), number(2, 0, 3), number(0, 1, 4)}},
    };
    for (const auto& c : cases) {
        auto got = importCorpus(c.file);
        ASSERT_EQ(got.problem, "") << c.file;
        EXPECT_EQ(got.sheet.title, "t") << c.file;
        EXPECT_EQ(got.sheet.cells, c.cells) << c.file;
    }
}

// The peers' table holds `say "hi"` in row 3, column 0. LibreOffice and SheetJS write its quotes
// doubled, as DIF escapes them; Gnumeric writes them bare. Both come back whole.
TEST_F(ImportModuleTest, PeersStringsWithQuotes) {
    const std::pair<const char*, const char*> cases[] = {
        {"peers/libreoffice_from_csv.dif", "say \"hi\""},
        {"peers/sheetjs_from_csv.dif", "say \"hi\""},
        {"peers/libreoffice_from_sheetjs_from_csv.dif", "say \"hi\""},
        {"peers/sheetjs_from_sheetjs_from_csv.dif", "say \"hi\""},
        {"peers/gnumeric_from_csv.dif", "say \"hi\""},
    };
    for (const auto& [file, want] : cases) {
        auto got = importCorpus(file);
        ASSERT_EQ(got.problem, "") << file;
        auto cell = std::find_if(got.sheet.cells.begin(), got.sheet.cells.end(),
                                 [](const Cell& c) { return c.row == 3 && c.column == 0; });
        ASSERT_NE(cell, got.sheet.cells.end()) << file;
        EXPECT_EQ(*cell, text(0, 3, want)) << file;
    }
}

// Number texts that are no numbers as written, in the files of the writers that write them
// (peers/README.md, wild/PROVENANCE.md): LibreOffice's booleans 0,TRUE and 0,FALSE are 1 and 0,
// its ISO dates and Excel's 2/19/14 are kept as the text they are (the sheet stream has no
// dates), and LibreOffice's numbers in a German locale, 0,1234,5, are read with their comma.
// The two LibreOffice-style files are made by hand in its way of writing.
TEST_F(ImportModuleTest, WritersNumberTextsComeThroughAsWritten) {
    auto cellAt = [](const std::vector<Cell>& cells, int column, int row) {
        auto c = std::find_if(cells.begin(), cells.end(),
                              [&](const Cell& x) { return x.column == column && x.row == row; });
        return c == cells.end() ? text(-1, -1, "") : *c;
    };
    auto libreoffice = importCorpus("peers/libreoffice_from_csv.dif");
    ASSERT_EQ(libreoffice.problem, "");
    EXPECT_EQ(cellAt(libreoffice.sheet.cells, 3, 1), number(3, 1, 1));
    EXPECT_EQ(cellAt(libreoffice.sheet.cells, 3, 2), number(3, 2, 0));
    for (const char* excel : {"wild/dif/write.dif", "wild/dif/wps-write.dif"}) {
        auto got = importCorpus(excel);
        ASSERT_EQ(got.problem, "") << excel;
        EXPECT_EQ(cellAt(got.sheet.cells, 2, 2), text(2, 2, "2/19/14")) << excel;
        EXPECT_EQ(cellAt(got.sheet.cells, 0, 1), number(0, 1, 1)) << excel;  // 0,1 then TRUE
    }
    auto dates = importCorpus("peers/libreoffice_style_booleans_dates.dif");
    ASSERT_EQ(dates.problem, "");
    EXPECT_EQ(dates.sheet.cells,
              (std::vector<Cell>{text(0, 0, "day"), text(1, 0, "paid"), text(2, 0, "amount"),
                                 text(0, 1, "2024-01-15"), number(1, 1, 1), number(2, 1, 1234.5),
                                 text(0, 2, "2023-12-31"), number(1, 2, 0), number(2, 2, -0.25),
                                 text(0, 3, "2024-02-29"), number(1, 3, 1), number(2, 3, 7)}));
    auto german = importCorpus("peers/libreoffice_style_german_prices.dif");
    ASSERT_EQ(german.problem, "");
    EXPECT_EQ(german.sheet.cells,
              (std::vector<Cell>{text(0, 0, "Artikel"), text(1, 0, "Preis"), text(2, 0, "Menge"),
                                 text(0, 1, "Apfel"), number(1, 1, 1234.5), number(2, 1, 3),
                                 text(0, 2, "Birne"), number(1, 2, -0.25), number(2, 2, 10),
                                 text(0, 3, "Kiwi"), number(1, 3, 0.001), number(2, 3, 2)}));
}

// Gnumeric's sample ends its text with padding bytes after EOD; they are never looked at.
TEST_F(ImportModuleTest, BytesAfterEodAreNotRead) {
    auto whole = readFile(fs::path(VORNDIF_CORPUS_DIR) / "wild/dif/sample.dif");
    auto got = importFile(whole);
    ASSERT_EQ(got.problem, "");
    std::string text(whole.begin(), whole.end());
    size_t eod = text.find("EOD");
    ASSERT_NE(eod, std::string::npos);
    auto cut = importFile(std::vector<unsigned char>(whole.begin(), whole.begin() + eod + 3));
    EXPECT_EQ(got.bytes, cut.bytes);
}

}  // namespace

namespace {

// --- cells holding line breaks and quotes, as LibreOffice, Gnumeric and SheetJS write them ---

// A CSV table as the cells a DIF import gives: fields that read whole as numbers are numbers
// (the programs write them so), empty fields no cell.
std::vector<Cell> csvCells(const std::string& csv) {
    std::vector<Cell> cells;
    std::vector<std::vector<std::string>> rows = csvtable::parseCsv(csv);
    for (size_t row = 0; row < rows.size(); ++row)
        for (size_t column = 0; column < rows[row].size(); ++column) {
            const std::string& field = rows[row][column];
            if (field.empty()) continue;
            char* end = nullptr;
            double v = std::strtod(field.c_str(), &end);
            int c = static_cast<int>(column), r = static_cast<int>(row);
            cells.push_back(*end == 0 ? number(c, r, v) : text(c, r, field));
        }
    return cells;
}

std::string corpusText(const std::string& name) {
    std::vector<unsigned char> bytes = readFile(fs::path(VORNDIF_CORPUS_DIR) / name);
    return std::string(bytes.begin(), bytes.end());
}

// Each byte from 0x80 on as the two bytes of its UTF-8 form: UTF-8 text encoded a second time.
std::string encodedTwice(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::vector<Cell> importedCells(const std::string& name) {
    auto got = importCorpus(name.c_str());
    EXPECT_EQ(got.problem, "") << name;
    return got.sheet.cells;
}

// Every cell of the two plain tables where the CSV has it, with what each program changes on
// the way (peers/multiline/README.md): LibreOffice and SheetJS write a CR LF break inside a cell
// as LF and Gnumeric keeps it, Gnumeric reads "€ 5" as 5, SheetJS encodes UTF-8 a second time.
TEST_F(ImportModuleTest, PeersCellsWithLineBreaksAndQuotesAreAllInPlace) {
    const std::string dir = "peers/multiline/";
    for (const std::string table : {"rfc4180", "unicode"}) {
        std::vector<Cell> csv = csvCells(corpusText(dir + table + ".csv"));
        ASSERT_FALSE(csv.empty());
        std::vector<Cell> lf = csv, twice = csv, gnumeric = csv;
        for (Cell& c : lf) {
            for (size_t at; (at = c.text.find("\r\n")) != std::string::npos;) c.text.erase(at, 1);
        }
        for (Cell& c : twice) c.text = encodedTwice(c.text);
        for (Cell& c : gnumeric)
            if (c.text == "\xE2\x82\xAC 5") c = number(c.column, c.row, 5);
        EXPECT_EQ(importedCells(dir + "libreoffice_from_" + table + ".dif"), lf) << table;
        EXPECT_EQ(importedCells(dir + "sheetjs_from_" + table + ".dif"),
                  table == "unicode" ? twice : lf)
            << table;
        EXPECT_EQ(importedCells(dir + "gnumeric_from_" + table + ".dif"), gnumeric) << table;
    }
}

// The hand-made files in each program's way of writing (peers/multiline/README.md) of cells
// whose lines end or begin with quotes, hold only a quote or a line break, are DIF's own words,
// or break at a CR alone: every cell where line_cases.csv has it, as the programs read their own
// files back.
TEST_F(ImportModuleTest, PeersStyleValuesOverSeveralLinesAreAllInPlace) {
    const std::string dir = "peers/multiline/";
    std::vector<Cell> csv = csvCells(corpusText(dir + "line_cases.csv"));
    ASSERT_EQ(csv.size(), 24u);
    for (const char* program : {"libreoffice", "gnumeric", "sheetjs"})
        EXPECT_EQ(importedCells(dir + program + "_style_from_line_cases.dif"), csv) << program;
}

// quotes_edge.csv is not RFC 4180, and each program reads it its own way; its DIF holds what it
// read, and that comes back, every cell in place.
TEST_F(ImportModuleTest, PeersReadingsOfQuotesOutsideTheRulesComeBackAsTheyWroteThem) {
    auto table = [](const char* sp, const char* tail, const char* unclosed) {
        std::vector<Cell> cells = {
            text(0, 0, "a"),       text(1, 0, "b"),        text(0, 1, "sp"),    text(1, 1, sp),
            text(0, 2, "mid"),     text(1, 2, "a\"b"),     text(0, 3, "tail"),  text(1, 3, tail),
            text(0, 4, "empty_q"), text(0, 5, "unclosed"), text(1, 5, unclosed)};
        return cells;
    };
    const std::string dir = "peers/multiline/";
    EXPECT_EQ(importedCells(dir + "libreoffice_from_quotes_edge.dif"),
              table("x", "\"q\"x", "\"never closed"));
    EXPECT_EQ(importedCells(dir + "gnumeric_from_quotes_edge.dif"),
              table(" \"x\"", "q", "never closed\n"));
    EXPECT_EQ(importedCells(dir + "sheetjs_from_quotes_edge.dif"),
              table(" \"x\"", "\"q\"x", "\"never closed\n"));
}

}  // namespace
