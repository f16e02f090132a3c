// The export through the built module, as a host calls it, and its text read back by the
// module's own import.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/host_binding.h"
#include "tests/support/little_endian.h"
#include "tests/support/record_stream.h"
#include "tests/support/stream_checks.h"
#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"

using records::Bytes;
using records::Stream;

namespace {

std::string exportThroughModule(Bytes bytes) {
    hostview::Filter* filter = hostview::filter();
    if (!filter) {
        ADD_FAILURE() << "module not loaded: " << dlerror();
        return "";
    }
    int length = 12345;
    void* block =
        filter->exportFile(bytes.data(), static_cast<int>(bytes.size()), length, nullptr, nullptr);
    if (!block) {
        ADD_FAILURE() << "null result";
        return "";
    }
    EXPECT_EQ(streamcheck::checkDifText(static_cast<unsigned char*>(block), length), "");
    EXPECT_TRUE(testalloc::isLive(block)) << "the text block comes from the host allocator";
    std::string text(static_cast<char*>(block), static_cast<size_t>(length));
    MFree(block);
    return text;
}

TEST(ExportModule, WorkedExampleThroughTheVtable) {
    testalloc::reset();
    EXPECT_EQ(exportThroughModule(records::workedExample().bytes), records::kWorkedExampleText);
    EXPECT_EQ(testalloc::liveBlocks(), 0);
}

TEST(ExportModule, RefusedAllocationGivesNullAndLengthZero) {
    Bytes bytes = records::workedExample().bytes;
    testalloc::reset();
    testalloc::failCall(1);
    int length = 99;
    EXPECT_EQ(hostview::filter()->exportFile(bytes.data(), static_cast<int>(bytes.size()), length,
                                             nullptr, nullptr),
              nullptr);
    EXPECT_EQ(length, 0);
    testalloc::reset();
}

// A worksheet record stream written by a generator of the peer corpus: BOF, RANGE, then 20
// number, label and formula records over 6 rows and 4 columns, row 0 column 1, row 1 column 0
// and row 5 column 2 empty. The entries were read off the file's records by hand.
TEST(ExportModule, SourceRecordsOfThePeerCorpus) {
    std::ifstream in(std::string(VORNDIF_CORPUS_DIR) + "/peers/source_records.wk1",
                     std::ios::binary);
    ASSERT_TRUE(in) << "corpus file missing";
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto n = [](const char* v) { return std::string("0,") + v + "\nV\n"; };
    auto s = [](const char* v) { return std::string("1,0\n\"") + v + "\"\n"; };
    std::string bot = records::kBot, empty = records::kEmpty;
    std::string expected = records::header(4, 6) +
                           // row 0
                           n("1651926580.007885") + empty + n("10265.000000") + n("54642.000000") +
                           // row 1: 6.246972140143666e-07 rounds up to one millionth
                           bot + empty + n("0.000001") + n("0.046583") + n("14439.000000") +
                           // row 2
                           bot + s("gamma 584") + n("-4372.100000") +
                           s("lorem ipsum dolor sit amet 321") + n("-2515.730000") +
                           // row 3
                           bot + n("251.965000") + n("0.118066") + s("gamma") + n("72148.000000") +
                           // row 4
                           bot + n("1952.953660") + s("beta") + s("beta 718") + s("Total 395") +
                           // row 5: the tuple ends with its last cell, column 3
                           bot + n("0.355464") + s("Acme Corp") + empty + n("0.080581") +
                           records::kEod;
    EXPECT_EQ(exportThroughModule(bytes), expected);
}

struct Cell {
    bool isText;
    std::string text;
    double number;
};
// Cells of a sheet stream by (row, column).
using Cells = std::map<std::pair<int, int>, Cell>;

Cells cellsOfSheetStream(const unsigned char* s, int length) {
    Cells cells;
    auto u16 = [&](int at) { return s[at] | (s[at + 1] << 8); };
    for (int at = 8; at + 3 <= length;) {
        int type = s[at], size = u16(at + 1);
        if (type == 3) {
            int column = static_cast<int16_t>(u16(at + 6));
            int row = u16(at + 8) | (u16(at + 10) << 16);
            int kind = u16(at + 12);
            if (kind == 386) {
                cells[{row, column}] = {false, "", le::f64(s + at + 16)};
            } else if (kind == 0 && u16(at + 16) == 30) {
                cells[{row, column}] = {false, "ERROR", 0};
            } else if (kind == 1) {
                const char* text = reinterpret_cast<const char*>(s) + at + 18;
                cells[{row, column}] = {true, std::string(text, u16(at + 16) - 1), 0};
            }
        }
        if (type == 2) break;
        at += 1 + size;
    }
    return cells;
}

Cells importCells(const std::string& dif) {
    int length = -1;
    void* stream = hostview::filter()->importFile(
        const_cast<char*>(dif.data()), static_cast<int>(dif.size()), length, nullptr, nullptr);
    if (!stream) {
        ADD_FAILURE() << "the import refused the exported text";
        return {};
    }
    auto* sheet = static_cast<unsigned char*>(stream);
    EXPECT_EQ(streamcheck::checkSheetStream(sheet, length), "");
    Cells cells = cellsOfSheetStream(sheet, length);
    MFree(stream);
    return cells;
}

// Six decimals: within half a millionth, with a margin for the decimal read-back; values past
// 17 significant digits keep those. (Infinities and NaNs come back as error cells.)
bool sameNumber(double got, double want) {
    return std::fabs(got - want) <= 5e-7 * (1 + 1e-9) + 1e-15 * std::fabs(want);
}

void expectSameCells(const Cells& got, const Cells& want, const std::string& what) {
    EXPECT_EQ(got.size(), want.size()) << what;
    for (const auto& [position, cell] : want) {
        auto found = got.find(position);
        if (found == got.end()) {
            ADD_FAILURE() << what << ": no cell at " << position.first << "," << position.second;
            continue;
        }
        EXPECT_EQ(found->second.isText, cell.isText) << what;
        if (!cell.isText && !std::isfinite(cell.number)) {
            EXPECT_EQ(found->second.text, "ERROR") << what << ": an infinity or a NaN";
            continue;
        }
        EXPECT_EQ(found->second.text, cell.text) << what;
        EXPECT_TRUE(cell.isText || sameNumber(found->second.number, cell.number))
            << what << ": " << found->second.number << " for " << cell.number << " at "
            << position.first << "," << position.second;
    }
}

// Export, then import the text: every cell is back at its place, numbers to six decimals and
// labels whole, quotes and all.
TEST(ExportModule, RoundTripThroughTheImportKeepsEveryCell) {
    Stream s;
    Cells expected;
    const double values[] = {0, 1.5, -12.5, 3.14159265358979, 0.0078125, 1e9 + 0.25, -7};
    int i = 0;
    for (int row = 0; row < 12; ++row)
        for (int column = 0; column < 7; ++column, ++i) {
            if ((row * 7 + column) % 5 == 3) continue;  // gaps, and some rows end early
            if (i % 3 == 0) {
                // Labels with quotes among them, at their start, end and inside.
                static const std::string pieces[] = {"cell", "\"quoted\"", "say \"hi\"",
                                                     "\"",   "\"\"\"",     "a\"",
                                                     "\"b",  "1234567\"8", std::string(40, '"')};
                std::string where = std::to_string(row) + "," + std::to_string(column);
                const std::string& piece = pieces[(i / 3) % 9];
                std::string text = (i / 3) % 2 ? where + " " + piece : piece + " " + where;
                s.label(column, row, text);
                expected[{row, column}] = {true, text, 0};
            } else {
                double v = values[i % 7] * (row + 1);
                (i % 2 ? s.number(column, row, v) : s.formula(column, row, v));
                expected[{row, column}] = {false, "", v};
            }
        }
    s.end();
    std::string dif = exportThroughModule(s.bytes);
    int length = -1;
    void* stream = hostview::filter()->importFile(dif.data(), static_cast<int>(dif.size()), length,
                                                  nullptr, nullptr);
    ASSERT_NE(stream, nullptr);
    auto* sheet = static_cast<unsigned char*>(stream);
    EXPECT_EQ(streamcheck::checkSheetStream(sheet, length), "");
    // The sheet header after the title "Sheet1": TUPLES + 1 and VECTORS + 1.
    ASSERT_GT(length, 58);
    EXPECT_EQ(sheet[52] | sheet[53] << 8, 13);
    EXPECT_EQ(sheet[56] | sheet[57] << 8, 8);
    expectSameCells(cellsOfSheetStream(sheet, length), expected, "round trip");
    MFree(stream);
}

// The cells of a worksheet record stream as the export must carry them, read here on their own
// terms: the last record for a position, none at a negative one, label text to its zero byte
// (or its record's end) with line breaks as spaces; empty texts give no cell.
Cells cellsOfRecords(const Bytes& b) {
    Cells cells;
    auto i16 = [&](size_t at) { return static_cast<int16_t>(b[at] | (b[at + 1] << 8)); };
    for (size_t at = 0; at + 4 <= b.size();) {
        int type = i16(at), length = i16(at + 2);
        if (type == 1 || length < 0 || at + 4 + length > b.size()) break;
        const unsigned char* p = b.data() + at + 4;
        bool number = (type == 14 || type == 16) && length >= 13;
        bool label = type == 15 && length >= 6;
        int column = i16(at + 5), row = i16(at + 7);
        if ((number || label) && column >= 0 && row >= 0) {
            std::pair<int, int> position{row, column};
            if (number) {
                cells[position] = {false, "", le::f64(p + 5)};
            } else {
                std::string text;
                for (int k = 6; k < length && p[k] != 0; ++k)
                    text += p[k] == '\r' || p[k] == '\n' ? ' ' : static_cast<char>(p[k]);
                if (text.empty())
                    cells.erase(position);
                else
                    cells[position] = {true, text, 0};
            }
        }
        at += 4 + length;
    }
    return cells;
}

// Worksheet files written by Lotus, Quattro Pro, Works and SheetJS are record streams of this
// layout: exported and imported again, every cell is back (labels with CR LF or double quotes
// inside among them).
TEST(ExportModule, LotusFilesOfTheCorpusSurviveTheRoundTrip) {
    std::vector<std::filesystem::path> files;
    for (const char* dir : {"/wild/wk", "/peers"})
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(VORNDIF_CORPUS_DIR) + dir)) {
            std::string ext = entry.path().extension().string();
            for (char& c : ext) c = static_cast<char>(std::tolower(c));
            if (ext == ".wk1" || ext == ".wks") files.push_back(entry.path());
        }
    ASSERT_GE(files.size(), 13u);
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        testalloc::reset();
        std::string dif = exportThroughModule(bytes);
        expectSameCells(importCells(dif), cellsOfRecords(bytes), file.filename().string());
        EXPECT_EQ(testalloc::liveBlocks(), 0);
    }
}

// SheetJS's worksheet of the peers' table holds `say "hi"` in row 3, column 0: its quotes are
// written doubled, and the text comes back whole.
TEST(ExportModule, ALabelWithQuotesComesBackWhole) {
    std::ifstream in(std::string(VORNDIF_CORPUS_DIR) + "/peers/sheetjs_from_csv.wk1",
                     std::ios::binary);
    ASSERT_TRUE(in) << "corpus file missing";
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string dif = exportThroughModule(bytes);
    EXPECT_NE(dif.find("\n1,0\n\"say \"\"hi\"\"\"\n"), std::string::npos) << dif;
    Cells cells = importCells(dif);
    ASSERT_TRUE(cells.count({3, 0}));
    EXPECT_EQ(cells[std::make_pair(3, 0)].text, "say \"hi\"");
}

}  // namespace
