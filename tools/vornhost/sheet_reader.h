// Reading a sheet stream back. The module only ever writes this format; vornhost reads it the
// way the host does, to show people what an import produced and to check it on the way. Every
// byte is untrusted: nothing is read outside the span, and the first fault ends the reading
// with the offset where the stream breaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "formats/sheet_stream.h"

namespace vornhost {

// The record types, as the import writes them.
using vorn::SheetRecordType, vorn::kFileHeader, vorn::kEndRecord, vorn::kCellRecord,
    vorn::kFontRecord, vorn::kSheetHeader;

using vorn::CellKind;

// A cell: where its value lies in the stream, its place and kind (see formats/sheet_stream.h).
using vorn::SheetCell, vorn::cellNumber, vorn::cellText;

// One record as the walk met it, with the fields of its type decoded.
struct SheetRecord {
    size_t offset = 0;  // of the type byte
    uint8_t type = 0;
    uint16_t length = 0;     // as stored: the bytes after the type byte
    int32_t codePage = 0;    // file header
    int32_t rows = 0;        // sheet header: the row count it declares
    uint16_t columns = 0;    // sheet header: the column count it declares
    int32_t fontNumber = 0;  // font record: the value before the name
    std::string_view text;   // sheet header: title; font record: name; string cell: text
    SheetCell cell{};        // cell record
    std::string unusual;     // fixed fields whose value is not the one always written

    bool operator==(const SheetRecord&) const = default;
};

struct StreamBreak {
    size_t offset;
    std::string problem;

    // The message every reader of a broken stream gives.
    std::string message() const {
        return "broken sheet stream at offset " + std::to_string(offset) + ": " + problem;
    }
};

// The stream read record by record, for readers that take one record at a time. A sound stream
// is the magic, a file header first, one sheet header before any cell, records of known types
// whose lengths match their fields, and an end record that is the last byte.
class SheetWalker {
  public:
    // `plainCells` false reads every cell field by field, as any other record: the general
    // path, which the fast one must match record for record (tests and the fuzzer hold them
    // against each other).
    explicit SheetWalker(std::span<const unsigned char> bytes, bool plainCells = true);
    // The next record into `r`, when it is sound. False at the end of the stream, or where it
    // breaks; then `broken` says where and why (nothing for a sound stream).
    bool next(SheetRecord& r) { return nextPlainCell(r) || nextRecord(r); }
    // The next cell record into `c`, the other records before it passed over (and checked as
    // next checks them): for readers that want only the cells, without a whole record each.
    bool nextCell(SheetCell& c);
    const std::optional<StreamBreak>& broken() const { return broken_; }

  private:
    // The common case: a cell as the import writes it, when the next record is one (the checked
    // reading's fixed offsets, vorn::readPlainCell).
    bool plainCellHere(SheetCell& c, std::string_view& text, uint16_t& length);
    bool nextPlainCell(SheetRecord& r);
    bool nextRecord(SheetRecord& r);  // any record, field by field
    std::span<const unsigned char> bytes_;
    size_t at_ = 0, index_ = 0;
    bool plainCells_;
    bool haveSheetHeader_ = false, done_ = false;
    std::optional<StreamBreak> broken_;
};

// Walks the stream, handing each sound record to `onRecord`. Returns where and why the stream
// breaks, or nothing for a sound stream.
std::optional<StreamBreak> walkSheetStream(std::span<const unsigned char> bytes,
                                           const std::function<void(const SheetRecord&)>& onRecord);

struct Sheet {
    std::string_view title;
    int32_t declaredRows = 0;
    uint16_t declaredColumns = 0;
    int32_t codePage = 0;
    std::vector<SheetCell> cells;  // row-major, one per position
    size_t replaced = 0;           // cells that a later cell at the same position replaced
};

// The whole stream as a table. The cells are sorted by row and column whatever order the
// stream gave them in; of two at one position the later one wins and `replaced` counts it.
std::optional<StreamBreak> readSheet(std::span<const unsigned char> bytes, Sheet& sheet);

}  // namespace vornhost
