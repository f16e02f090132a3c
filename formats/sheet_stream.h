// The sheet stream, the format an import produces: its records, their field offsets, the fixed
// fields of its header records and the one writer of each record. The module writes it; vornhost
// and the Python package read it back (and may write it). Nothing here depends on anything but
// the standard library.
//
// A stream is the magic, then records back to back: a type byte, a 16-bit length that counts
// itself and the payload (the record's size less 1), the payload. All fields little-endian.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "formats/bytes.h"

namespace vorn {

// Every stream begins with these eight bytes, then the records follow.
constexpr char kSheetMagic[8] = {'V', 'o', 'r', 'n', ' ', 'Q', 'R', 'T'};

// In the order a stream holds them: the file header, the sheet header, two font records, the
// cells, and the end record as the last bytes.
enum SheetRecordType : uint8_t {
    kFileHeader = 1,    // the code page
    kSheetHeader = 12,  // the title, the row and column counts
    kFontRecord = 7,    // a font number and name
    kCellRecord = 3,    // one cell: a number, a string or a status
    kEndRecord = 2,
};

// The record head: the type byte and the length; the payload follows.
constexpr int kRecordLengthAt = 1;
constexpr int kPayloadAt = 3;

// A cell record: the head, three zero bytes, column (16 bits), row (32 bits), the kind word,
// two zero bytes, then the value.
constexpr int kCellColumnAt = 6;
constexpr int kCellRowAt = 8;
constexpr int kCellKindAt = 12;
constexpr int kCellPaddingAt = 14;
constexpr int kCellValueAt = 16;
// A string cell's value: the count (16 bits), then the characters.
constexpr int kCellTextAt = kCellValueAt + 2;
// The kind word.
enum CellKindCode : uint16_t { kStatusCell = 0, kStringCell = 1, kNumberCell = 386 };
// The status codes of a status cell.
enum CellStatus : int { kNotAvailable = 0, kErrorValue = 30 };

// What a cell holds, as a reader tells it apart: a status cell is one of the two marks.
enum class CellKind : uint8_t { Number, String, NotAvailable, Error };

constexpr int kNumberCellSize = kCellValueAt + 8;  // the double
constexpr int kStatusCellSize = kCellValueAt + 2;  // the status code
// A string cell: the count (characters plus the zero byte), the characters, the zero byte.
constexpr int stringCellSize(int characters) {
    return kCellValueAt + 2 + characters + 1;
}

// What the fields hold: a column is 0..32767, a row 0..2147483647, and a string cell carries at
// most 32766 characters, so that its signed 16-bit count stays positive.
constexpr int64_t kMaxColumn = 32767;
constexpr int64_t kMaxRow = INT32_MAX;
constexpr int kMaxStringCell = INT16_MAX - 1;

// A field of a header record that always holds the same value: its width in bytes, its value.
struct FixedField {
    int width;
    int64_t value;
};

// The file header: two fixed fields, then the code page (32 bits).
constexpr FixedField kFileHeaderLead[] = {{4, 3}, {4, 341}};
// The sheet header: the lead, the title as a counted string (16-bit count of the characters
// plus the zero byte, the characters, the zero byte), one fixed byte, the row count (32 bits),
// the column count (16 bits), the tail.
constexpr FixedField kSheetHeaderLead[] = {{1, 0},          {4, 0x00FFFFFF}, {4, 0x00CCCCCC},
                                           {4, 0x00CCCCCC}, {2, 1},          {1, 1}};
constexpr FixedField kSheetHeaderAfterTitle[] = {{1, 0}};
constexpr FixedField kSheetHeaderTail[] = {{1, 0},  {2, 0}, {1, 0},  {1, 0},  {2, 8}, {2, 72},
                                           {4, -1}, {2, 8}, {2, 18}, {4, -1}, {4, 0}};
// A font record: the font number (32 bits), then the name as a counted string.

template <size_t N>
constexpr int fixedWidth(const FixedField (&fields)[N]) {
    int width = 0;
    for (const FixedField& f : fields) width += f.width;
    return width;
}
constexpr int countedSize(int characters) {
    return 2 + characters + 1;
}
constexpr int kFileHeaderSize = kPayloadAt + fixedWidth(kFileHeaderLead) + 4;
constexpr int sheetHeaderSize(int titleLength) {
    return kPayloadAt + fixedWidth(kSheetHeaderLead) + countedSize(titleLength) +
           fixedWidth(kSheetHeaderAfterTitle) + 4 + 2 + fixedWidth(kSheetHeaderTail);
}
constexpr int fontRecordSize(int nameLength) {
    return kPayloadAt + 4 + countedSize(nameLength);
}
constexpr int kEndRecordSize = kPayloadAt;

// The stores of every record, at `p` into room the caller has made. The head of a record of
// `size` bytes: the type byte and the length, and in the same word the first five payload bytes
// `payloadStart` (low byte first) when the record has them. Stores 8 bytes when the record has
// them, else 3.
inline void storeRecordHead(unsigned char* p, SheetRecordType type, int size,
                            uint64_t payloadStart = 0) {
    uint64_t word = type | uint64_t{static_cast<uint16_t>(size - 1)} << 8 | payloadStart << 24;
    if (size >= 8)
        store64(p, word);
    else
        for (int i = 0; i < 3; ++i) p[i] = static_cast<unsigned char>(word >> (8 * i));
}

// All but the value of a cell record of `size` bytes, for a cell the fields hold.
inline void storeCellHead(unsigned char* p, int size, int64_t column, int64_t row,
                          CellKindCode kind) {
    static_assert(kCellColumnAt == kPayloadAt + 3 && kCellRowAt == 8 && kCellKindAt == 12 &&
                      kCellPaddingAt == 14,
                  "the two words below lay the fields out");
    storeRecordHead(p, kCellRecord, size, uint64_t{static_cast<uint16_t>(column)} << 24);
    store64(p + kCellRowAt, uint64_t{static_cast<uint32_t>(row)} | uint64_t{kind} << 32);
}

inline void storeNumberCell(unsigned char* p, int64_t column, int64_t row, double value) {
    storeCellHead(p, kNumberCellSize, column, row, kNumberCell);
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    store64(p + kCellValueAt, bits);
}

// `status`: kNotAvailable or kErrorValue.
inline void storeStatusCell(unsigned char* p, int64_t column, int64_t row, int status) {
    storeCellHead(p, kStatusCellSize, column, row, kStatusCell);
    store16(p + kCellValueAt, status);
}

// A string cell of `count` characters with all but its characters stored (its zero byte
// too); gives where the characters go.
inline unsigned char* storeStringCell(unsigned char* p, int64_t column, int64_t row, int count) {
    storeCellHead(p, stringCellSize(count), column, row, kStringCell);
    store16(p + kCellValueAt, count + 1);
    unsigned char* text = p + kCellTextAt;
    text[count] = 0;
    return text;
}

// The writers of whole records into a sink (see room in formats/bytes.h). Each returns false
// once the sink has failed, but putStringCell, which gives where its characters go, or null.
// The values are the caller's to keep inside their fields.
namespace sheet_detail {

// A header record's payload, stored field by field after its head.
class Payload {
  public:
    explicit Payload(unsigned char* record) : at_(record + kPayloadAt) {}

    void field(int width, int64_t v) {
        if (width == 1) *at_ = static_cast<unsigned char>(v);
        if (width == 2) store16(at_, v);
        if (width == 4) store32(at_, v);
        at_ += width;
    }
    template <size_t N>
    void fixed(const FixedField (&fields)[N]) {
        for (const FixedField& f : fields) field(f.width, f.value);
    }
    void counted(std::string_view text) {
        field(2, static_cast<int64_t>(text.size()) + 1);
        std::memcpy(at_, text.data(), text.size());
        at_ += text.size();
        field(1, 0);
    }

  private:
    unsigned char* at_;
};

}  // namespace sheet_detail

// The magic and the file header.
template <class Sink>
bool putFileHeader(Sink& sink, int32_t codePage) {
    unsigned char* p = room(sink, sizeof kSheetMagic + kFileHeaderSize);
    if (!p) return false;
    std::memcpy(p, kSheetMagic, sizeof kSheetMagic);
    p += sizeof kSheetMagic;
    storeRecordHead(p, kFileHeader, kFileHeaderSize);
    sheet_detail::Payload f(p);
    f.fixed(kFileHeaderLead);
    f.field(4, codePage);
    return true;
}

// `title`: at most kMaxStringCell characters.
template <class Sink>
bool putSheetHeader(Sink& sink, std::string_view title, int32_t rows, int16_t columns) {
    const int size = sheetHeaderSize(static_cast<int>(title.size()));
    unsigned char* p = room(sink, static_cast<size_t>(size));
    if (!p) return false;
    storeRecordHead(p, kSheetHeader, size);
    sheet_detail::Payload f(p);
    f.fixed(kSheetHeaderLead);
    f.counted(title);
    f.fixed(kSheetHeaderAfterTitle);
    f.field(4, rows);
    f.field(2, columns);
    f.fixed(kSheetHeaderTail);
    return true;
}

template <class Sink>
bool putFontRecord(Sink& sink, int32_t fontNumber, std::string_view name) {
    const int size = fontRecordSize(static_cast<int>(name.size()));
    unsigned char* p = room(sink, static_cast<size_t>(size));
    if (!p) return false;
    storeRecordHead(p, kFontRecord, size);
    sheet_detail::Payload f(p);
    f.field(4, fontNumber);
    f.counted(name);
    return true;
}

template <class Sink>
bool putEndRecord(Sink& sink) {
    unsigned char* p = room(sink, kEndRecordSize);
    if (!p) return false;
    storeRecordHead(p, kEndRecord, kEndRecordSize);
    return true;
}

template <class Sink>
bool putNumberCell(Sink& sink, int64_t column, int64_t row, double value) {
    unsigned char* p = room(sink, kNumberCellSize);
    if (!p) return false;
    storeNumberCell(p, column, row, value);
    return true;
}

template <class Sink>
bool putStatusCell(Sink& sink, int64_t column, int64_t row, int status) {
    unsigned char* p = room(sink, kStatusCellSize);
    if (!p) return false;
    storeStatusCell(p, column, row, status);
    return true;
}

// A string cell of `count` characters (1 to kMaxStringCell); gives where the caller stores
// them, null once the sink has failed.
template <class Sink>
unsigned char* putStringCell(Sink& sink, int64_t column, int64_t row, int count) {
    unsigned char* p = room(sink, static_cast<size_t>(stringCellSize(count)));
    return p ? storeStringCell(p, column, row, count) : nullptr;
}

}  // namespace vorn
