// Building the worksheet record stream the module reads, from cells vornhost has read (a sheet
// stream, a CSV): number and label records in row-major order, then the end-of-stream record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/record_stream.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/sheet_reader.h"

namespace vornhost {

using vorn::kMaxRecordIndex, vorn::kMaxLabelText;

// A worksheet record stream holds rows 0 to 32767, and the module's lengths are int: a taller
// table goes to the module in blocks of rows, each a record stream of its own with its rows
// counted from the block's first, whose texts vornhost joins into one DIF (see dif_blocks.h).
constexpr uint32_t kBlockRows = kMaxRecordIndex + 1;
// A block is also ended at a row's start once its records pass this: a row's records are at
// most about 1 GiB (32768 labels of 32760 bytes), so a block stays inside the int lengths.
constexpr size_t kBlockBytes = size_t{1} << 29;

// The cells a writer carried, by the records they became.
struct CellCounts {
    long numbers = 0, labels = 0, errorValues = 0;
    void add(const CellCounts& other) {
        numbers += other.numbers;
        labels += other.labels;
        errorValues += other.errorValues;
    }
};

struct RecordBlock {
    uint32_t firstRow = 0;               // the table's row that is the block's row 0
    std::vector<unsigned char> records;  // ending with the end-of-stream record
};

// Appends records to the blocks of a table. The caller hands cells in row-major order with
// their rows in the table and keeps their columns inside kMaxRecordIndex; a label's text is cut
// to what a label record holds, with a note. What the export will not carry of each cell is
// noted in the losses as its record is written, at the cell's row in the table.
class RecordStreamWriter {
  public:
    // `blockRows`: the most rows a block holds (tests make it small); `firstRow`: the row the
    // first block begins at (a writer of one block of a table's).
    explicit RecordStreamWriter(Losses& losses, uint32_t blockRows = kBlockRows,
                                uint32_t firstRow = 0)
        : losses_(losses), blockRows_(blockRows), firstRow_(firstRow), row_(firstRow) {}

    static bool fits(uint64_t column) { return column <= kMaxRecordIndex; }
    void number(uint32_t row, uint32_t column, double value);
    // An error value, as the number of kErrorValueBits.
    void errorValue(uint32_t row, uint32_t column);
    // With the left-aligned prefix '. A text is cut at a zero byte (the record's text ends
    // there) or at kMaxLabelText characters.
    void label(uint32_t row, uint32_t column, std::string_view text);
    // Ends the last block and hands the blocks over, in the order of their rows (at least one,
    // the first at row 0); the writer starts afresh.
    std::vector<RecordBlock> finish();

    // The bytes of every block's records so far.
    size_t size() const { return written_ + out_.size(); }
    Losses& losses() { return losses_; }
    const CellCounts& carried() const { return carried_; }

  private:
    // The row of the cell about to be written, in its block: a new block is begun at the row
    // when it lies past the block's rows, or past its size once a row ends.
    uint32_t blockRow(uint32_t row) {
        if (row != row_) [[unlikely]]
            nextRow(row);
        return row - firstRow_;
    }
    void nextRow(uint32_t row);

    std::vector<RecordBlock> blocks_;
    std::vector<unsigned char> out_;  // the current block's records
    Losses& losses_;
    uint32_t blockRows_;
    uint32_t firstRow_ = 0, row_ = 0;
    size_t written_ = 0;  // the bytes of the blocks ended
    CellCounts carried_;
};

// A sheet stream read for the export, and the notes of what it will not carry as a whole (the
// cells replaced, the title); false with `error` for a broken stream.
bool readSheetToExport(std::span<const unsigned char> sheetStream, Sheet& sheet,
                       std::vector<std::string>& notes, std::string& error);

// The cells of a sheet's blocks, each in a range of its cells: blocks of up to kBlockRows rows,
// ended at a row's start once their records would pass kBlockBytes, as the writer ends them.
struct CellBlock {
    uint32_t firstRow;
    size_t begin, end;  // in the sheet's cells
};
std::vector<CellBlock> cellBlocks(const Sheet& sheet);

// The records of `cells` (rows in order) of a sheet stream: see sheetToRecords.
void cellsToRecords(std::span<const unsigned char> sheetStream, std::span<const SheetCell> cells,
                    RecordStreamWriter& writer);

// A sheet stream's cells as a record stream: number cells as numbers, string cells as labels,
// error values as the NaN of kErrorValueBits (DIF's error value once exported), not-available
// values as the label #N/A (the export writes no DIF NA), cells past column kMaxRecordIndex
// left out.
// Returns false with `error` for a broken stream.
bool sheetToRecords(std::span<const unsigned char> sheetStream, RecordStreamWriter& writer,
                    std::vector<std::string>& notes, std::string& error);

// Whether `bytes` begin as a sheet stream does.
bool looksLikeSheetStream(std::span<const unsigned char> bytes);

}  // namespace vornhost
