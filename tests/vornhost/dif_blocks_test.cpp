// A table exported in blocks of rows and joined is the text the module writes of the whole
// table in one call, whatever rows the blocks' edges fall on; a block the module writes no
// text of is exported again in halves, and only a row it writes none of loses its cells.
#include "tools/vornhost/dif_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_allocator.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/records.h"
#include "vorndif/vorndif.h"

namespace vornhost {
namespace {

// One cell of a table: a number, or a label when `text` is set.
struct Cell {
    uint32_t row, column;
    double number;
    const char* text;
};

class DifBlocks : public ::testing::Test {
  protected:
    void SetUp() override {
        testalloc::reset();
        module.filter = getVornFileFilter(0);
    }
    void TearDown() override { testalloc::reset(); }

    std::vector<RecordBlock> blocksOf(const std::vector<Cell>& cells, uint32_t blockRows) {
        RecordStreamWriter writer(losses, blockRows);
        for (const Cell& c : cells) {
            if (c.text)
                writer.label(c.row, c.column, c.text);
            else
                writer.number(c.row, c.column, c.number);
        }
        return writer.finish();
    }
    // The joined text of the cells in blocks of `blockRows`, on `jobs` threads.
    std::string joined(const std::vector<Cell>& cells, uint32_t blockRows, unsigned jobs = 1) {
        std::vector<RecordBlock> blocks = blocksOf(cells, blockRows);
        TableText text;
        std::string problem;
        EXPECT_TRUE(text.make(module, blockRecords(blocks), jobs, true, losses, problem))
            << problem;
        return text.whole();
    }
    // The module's text of the cells in one record stream.
    std::string whole(const std::vector<Cell>& cells) {
        std::vector<RecordBlock> blocks = blocksOf(cells, kBlockRows);
        EXPECT_EQ(blocks.size(), 1u);
        int length = 0;
        void* text = module.filter->exportFile(blocks[0].records.data(),
                                               static_cast<int>(blocks[0].records.size()), length,
                                               nullptr, nullptr);
        std::string dif(static_cast<const char*>(text), static_cast<size_t>(length));
        MFree(text);
        return dif;
    }

    Module module;
    Losses losses{true};
};

// Tables whose rows meet block edges of 4 rows in every way that matters: empty first rows,
// rows without cells on either side of an edge, a block with no cell at all, a last block of
// one row, trailing cells in a narrow row after a wide one, an empty table.
TEST_F(DifBlocks, JoinedTextIsTheModulesTextOfTheWholeTable) {
    const std::vector<std::vector<Cell>> tables = {
        {},
        {{0, 0, 1.5, nullptr}},
        {{0, 0, 1, nullptr}, {1, 2, 2, nullptr}, {2, 0, 0, "x"}, {3, 1, 4, nullptr}},
        {{0, 0, 1, nullptr}, {4, 0, 2, nullptr}},                      // one row past a block
        {{2, 1, 1, nullptr}, {5, 0, 0, "edge"}},                       // first rows empty
        {{0, 0, 1, nullptr}, {3, 0, 2, nullptr}, {4, 3, 3, nullptr}},  // edge rows filled
        {{1, 0, 1, nullptr}, {13, 2, 0, "after an empty block"}},      // blocks with no cell
        {{0, 5, 1, nullptr}, {6, 0, 0, "narrow"}, {7, 0, 2, nullptr}, {7, 9, 3, nullptr}},
        {{3, 0, 1, nullptr}, {3, 1, 0, "last row of a block"}, {8, 0, 2, nullptr}},
    };
    for (size_t t = 0; t < tables.size(); ++t) {
        std::string expected = whole(tables[t]);
        for (uint32_t rows : {1u, 2u, 3u, 4u, 5u, 100u})
            EXPECT_EQ(joined(tables[t], rows), expected) << "table " << t << ", blocks of " << rows;
        EXPECT_EQ(joined(tables[t], 4, 4), expected) << "table " << t << " on 4 threads";
    }
}

// The header of a joined text counts the whole table: the widest block's columns, every row.
TEST_F(DifBlocks, HeaderCountsTheWholeTable) {
    std::string text = joined({{0, 0, 1, nullptr}, {9, 6, 2, nullptr}, {10, 1, 0, "z"}}, 4);
    const std::string header =
        "TABLE\n0,1\n\"Sheet1\"\nVECTORS\n0,7\n\"\"\nTUPLES\n0,11\n\"\"\nDATA\n0,0\n\"\"\n";
    EXPECT_EQ(text.substr(0, header.size()), header);
    size_t bots = 0;
    for (size_t at = 0; (at = text.find("-1,0\nBOT\n", at)) != std::string::npos; ++at) ++bots;
    EXPECT_EQ(bots, 11u);
    EXPECT_EQ(text.substr(text.size() - 9), "-1,0\nEOD\n");
}

// The writer ends a block where its rows run out, and counts each block's rows from its first.
TEST_F(DifBlocks, WriterBeginsABlockAtTheFirstRowPastTheLast) {
    std::vector<RecordBlock> blocks = blocksOf(
        {{0, 0, 1, nullptr}, {3, 0, 2, nullptr}, {4, 0, 3, nullptr}, {20, 1, 4, nullptr}}, 4);
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].firstRow, 0u);
    EXPECT_EQ(blocks[1].firstRow, 4u);
    EXPECT_EQ(blocks[2].firstRow, 20u);
    // Each is a stream of its own: its records and an end-of-stream record, rows from 0.
    for (const RecordBlock& b : blocks) {
        ASSERT_GE(b.records.size(), 4u);
        EXPECT_EQ(b.records[b.records.size() - 4], 1);
    }
    EXPECT_EQ(blocks[2].records[4 + 3], 0);  // the row field of the block's first record
}

// With the host allocator refusing texts of more than 4 KiB, a table of 20 rows of 300 bytes
// each cannot be written in one block; in halves (and halves of those) it is, to the same bytes.
TEST_F(DifBlocks, BlockTheModuleWritesNoTextOfIsExportedInHalves) {
    std::vector<Cell> cells;
    const std::string label(300, 'a');
    for (uint32_t r = 0; r < 20; ++r) cells.push_back({r, 0, 0, label.c_str()});
    std::string expected = whole(cells);
    testalloc::capSize(4096);
    EXPECT_EQ(joined(cells, kBlockRows), expected);
    EXPECT_EQ(losses.count(Loss::RowTooLong), 0);
}

// A row whose own text the module will not write loses its cells, named, and keeps its tuple,
// so every row after it stays in its place.
TEST_F(DifBlocks, RowTheModuleWritesNoTextOfIsLeftOutAndNamed) {
    const std::string small(10, 's'), large(5000, 'L');
    std::vector<Cell> cells = {{0, 0, 0, small.c_str()},
                               {1, 0, 0, large.c_str()},
                               {1, 1, 2, nullptr},
                               {2, 0, 0, small.c_str()}};
    std::vector<Cell> without = {cells[0], cells[3]};
    std::string expected = whole(without);
    testalloc::capSize(4096);
    EXPECT_EQ(joined(cells, kBlockRows), expected);
    EXPECT_EQ(losses.count(Loss::RowTooLong), 2);
    ASSERT_EQ(losses.lines().size(), 1u);
    EXPECT_NE(losses.lines()[0].find(": A2, B2"), std::string::npos) << losses.lines()[0];
}

// A stream vornhost did not write is never split: its records may be in any order.
TEST_F(DifBlocks, StreamNotToBeSplitIsRefusedWhole) {
    std::vector<RecordBlock> blocks = blocksOf({{0, 0, 0, std::string(5000, 'L').c_str()}}, 4);
    testalloc::capSize(4096);
    TableText text;
    std::string problem;
    EXPECT_FALSE(text.make(module, blockRecords(blocks), 1, false, losses, problem));
    EXPECT_NE(problem.find("no text"), std::string::npos) << problem;
}

// A CSV of no quote is read in pieces of 32768 rows side by side: the text joined of its pieces'
// blocks, its report and its counts are those of the one reading, whatever rows the pieces'
// edges fall on (empty lines there, trailing empty lines, a piece without a cell).
TEST_F(DifBlocks, CsvReadInPiecesIsTheCsvReadWhole) {
    std::string csv;
    for (int r = 0; r < 100000; ++r) {
        bool empty = (r >= 32766 && r <= 32769) || (r >= 65536 && r < 98304 + 3);
        if (!empty)
            csv += "r" + std::to_string(r) + "," + std::to_string(r * 0.1) + ",1e-9\r\n";
        else
            csv += "\r\n";
    }
    csv += "\r\n\r\n";
    auto bytes = [](const std::string& text) {
        return std::span<const unsigned char>(reinterpret_cast<const unsigned char*>(text.data()),
                                              text.size());
    };
    auto text = [&](const std::vector<RecordBlock>& blocks, Losses& noted) {
        TableText t;
        std::string problem;
        EXPECT_TRUE(t.make(module, blockRecords(blocks), 1, true, noted, problem)) << problem;
        return t.whole();
    };
    Losses wholeLosses(true), piecesLosses(true);
    std::vector<std::string> wholeNotes, piecesNotes;
    std::string error;
    RecordStreamWriter writer(wholeLosses);
    ASSERT_TRUE(csvToRecords(bytes(csv), {}, writer, wholeNotes, error)) << error;
    CellCounts wholeCells = writer.carried();
    std::string expected = text(writer.finish(), wholeLosses);
    std::vector<RecordBlock> pieces;
    CellCounts cells;
    ASSERT_TRUE(csvToBlocks(bytes(csv), {}, 4, piecesLosses, pieces, cells, piecesNotes, error))
        << error;
    EXPECT_GT(pieces.size(), 2u);
    EXPECT_EQ(text(pieces, piecesLosses), expected);
    EXPECT_EQ(piecesLosses.lines(), wholeLosses.lines());
    EXPECT_EQ(piecesNotes, wholeNotes);
    EXPECT_EQ(cells.numbers, wholeCells.numbers);
    EXPECT_EQ(cells.labels, wholeCells.labels);

    // A cell past the columns in a later piece refuses the file as the one reading does.
    std::string wide = csv + std::string(40000, ',') + "x\r\n";
    std::string wholeError, piecesError;
    RecordStreamWriter again(wholeLosses);
    EXPECT_FALSE(csvToRecords(bytes(wide), {}, again, wholeNotes, wholeError));
    EXPECT_FALSE(
        csvToBlocks(bytes(wide), {}, 4, piecesLosses, pieces, cells, piecesNotes, piecesError));
    EXPECT_EQ(piecesError, wholeError);
    EXPECT_NE(piecesError.find("BGDM100003"), std::string::npos) << piecesError;
}

// The layout of the module's own text: the two counts and the data section.
TEST_F(DifBlocks, LayoutFindsTheCountsAndTheDataSection) {
    std::string text = whole({{2, 3, 1, nullptr}});
    std::optional<DifLayout> l = layoutOf(text);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->columns, 4u);
    EXPECT_EQ(l->rows, 3u);
    EXPECT_EQ(text.substr(l->dataAt, 9), "-1,0\nBOT\n");
    EXPECT_EQ(text.substr(l->dataEnd), "-1,0\nEOD\n");
    for (std::string_view broken :
         {"", "TABLE\n0,1\n\"\"\n-1,0\nEOD\n",
          "TABLE\nVECTORS\n0,x\n\"\"\nTUPLES\n0,1\n\"\"\nDATA\n0,0\n\"\"\n"
          "-1,0\nEOD\n"})
        EXPECT_FALSE(layoutOf(broken)) << broken;
}

}  // namespace
}  // namespace vornhost
