// The layout of the sheet stream's records: their type bytes, the fields of a cell record and
// the codes they carry. The import writes these records; vornhost reads them back. Nothing here
// depends on the module, so a program that reads streams can include it alone.
#pragma once

#include <cstdint>

namespace vorn {

// Every stream begins with these eight bytes, then the records follow.
constexpr char kSheetMagic[8] = {'V', 'o', 'r', 'n', ' ', 'Q', 'R', 'T'};

enum SheetRecordType : uint8_t {
    kFileHeader = 1,
    kEndRecord = 2,
    kCellRecord = 3,
    kFontRecord = 7,
    kSheetHeader = 12,
};

// A cell record: the record head, three zero bytes, column (16 bits), row (32 bits), the kind
// word, two zero bytes, then the value.
constexpr int kCellValueAt = 16;
enum CellKind : uint16_t { kStatusCell = 0, kStringCell = 1, kNumberCell = 386 };
constexpr int kNumberCellSize = kCellValueAt + 8;  // the double
constexpr int kStatusCellSize = kCellValueAt + 2;  // the status code
constexpr int kStringCellSize(int count) {
    return kCellValueAt + 2 + count + 1;
}  // count, text, 0
// The status codes of a status cell.
enum CellStatus : int { kNotAvailable = 0, kErrorValue = 30 };

}  // namespace vorn
