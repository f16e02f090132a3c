// The sheet stream, the format an import produces: its records, their field offsets, the fixed
// fields of its header records, the one writer of each record and the one reader of a cell
// record. The module writes it; vornhost and the Python package read it back (and may write it).
// Nothing here depends on anything but the standard library.
//
// A stream is the magic, then records back to back: a type byte, a 16-bit length that counts
// itself and the payload (the record's size less 1), the payload. All fields little-endian.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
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

// The reading of a cell record, in two ways. The checked reading takes any bytes: every field is
// checked, and a record that breaks the stream gives its problem. The fast reading is for a
// stream the checked reading (or the module itself) has just passed: the fields at their fixed
// offsets, and no checks but those that keep every read inside the bytes. On a stream the
// checked reading finds sound the two give the same cells (the tests and the host readers fuzzer
// hold them against each other); on other bytes the fast reading gives some cells, never a read
// outside the span.

// A cell as a reader holds it, kept small: a stream of a hundred million cells is read into
// memory whole for a grid or a CSV. The value stays in the stream and is fetched with
// cellNumber / cellText.
struct SheetCell {
    uint32_t valueAt;     // offset in the stream of the double (Number), of the text (String), of
                          // the status code (NotAvailable, Error)
    int32_t row;          // never negative in a sound stream
    uint16_t column;      // read unsigned: the import writes the low 16 bits of its counter
    uint16_t textLength;  // String: characters, without the zero byte
    CellKind kind;

    bool operator==(const SheetCell&) const = default;
};

// A record's size from its head at `p` (3 bytes readable): its length and the type byte.
inline size_t recordSize(const unsigned char* p) {
    return size_t{1} + load16(p + kRecordLengthAt);
}

// A cell record's fields at their fixed offsets, in a record of kStatusCellSize bytes or more.
inline uint16_t cellColumn(const unsigned char* p) {
    return load16(p + kCellColumnAt);
}
inline int32_t cellRow(const unsigned char* p) {
    return static_cast<int32_t>(load32(p + kCellRowAt));
}

// A record whose length runs short of its fields, or past them.
inline std::string fieldsLengthProblem(size_t length, size_t fieldsLength) {
    if (fieldsLength > length)
        return "length " + std::to_string(length) +
               " is too short for its fields (they take at least " + std::to_string(fieldsLength) +
               ")";
    return "length " + std::to_string(length) + " is longer than its fields (" +
           std::to_string(fieldsLength) + ")";
}

// The checked reading's common case: the cell record of `size` bytes at `p` (its head's length
// plus 1, all of it readable), at offset `at` of the stream, exactly as the import writes it,
// read at its fixed offsets with every field checked. False for anything else (a record cut
// short, a field of an unusual value, a fault), which describeCell then reads and describes: the
// two together are the checked reading.
[[gnu::always_inline]] inline bool readPlainCell(const unsigned char* p, size_t size, size_t at,
                                                 SheetCell& c, std::string_view& text) {
    if (size < kStatusCellSize || (p[kPayloadAt] | p[kPayloadAt + 1] | p[kPayloadAt + 2] |
                                   p[kCellPaddingAt] | p[kCellPaddingAt + 1]) != 0)
        return false;
    const int32_t row = cellRow(p);
    if (row < 0) return false;
    c.column = cellColumn(p);
    c.row = row;
    const unsigned value16 = load16(p + kCellValueAt);
    switch (load16(p + kCellKindAt)) {
        case kNumberCell:
            if (size != kNumberCellSize) return false;
            c.kind = CellKind::Number;
            c.valueAt = static_cast<uint32_t>(at + kCellValueAt);
            return true;
        case kStatusCell:
            if (size != kStatusCellSize) return false;
            c.valueAt = static_cast<uint32_t>(at + kCellValueAt);
            if (value16 == kNotAvailable)
                c.kind = CellKind::NotAvailable;
            else if (value16 == kErrorValue)
                c.kind = CellKind::Error;
            else
                return false;
            return true;
        case kStringCell: {
            const unsigned count = value16;  // the characters and the zero byte
            if (count < 1 || count > INT16_MAX ||
                size != static_cast<size_t>(stringCellSize(static_cast<int>(count) - 1)) ||
                p[kCellTextAt + count - 1] != 0)
                return false;
            c.kind = CellKind::String;
            c.valueAt = static_cast<uint32_t>(at + kCellTextAt);
            c.textLength = static_cast<uint16_t>(count - 1);
            text = std::string_view(reinterpret_cast<const char*>(p) + kCellTextAt, count - 1);
            return true;
        }
        default:
            return false;
    }
}

namespace sheet_detail {

// A fixed field whose value is not the one always written: "+14 is 5 (always 0)".
[[gnu::noinline]] inline void noteUnusual(size_t at, int64_t v, int64_t expected,
                                          std::string& unusual) {
    if (!unusual.empty()) unusual += ", ";
    // Piece by piece: a chain of + here trips a false -Wrestrict of g++ 12 at -O3.
    unusual += '+';
    unusual += std::to_string(at);
    unusual += " is ";
    unusual += std::to_string(v);
    unusual += " (always ";
    unusual += std::to_string(expected);
    unusual += ')';
}

}  // namespace sheet_detail

// The checked reading field by field, for any cell record of `size` bytes at `p` (all of them
// readable, 3 or more), at offset `at` of the stream: the cell into `c` (and a string's text into
// `text`), fixed fields of unusual value noted in `unusual`, and nothing when the record is
// sound, else the problem that breaks it. A field the record is too short for reads as 0; the
// length is then found short of the fields the cell needs.
inline std::optional<std::string> describeCell(const unsigned char* p, size_t size, size_t at,
                                               SheetCell& c, std::string_view& text,
                                               std::string& unusual) {
    auto inside = [size](size_t from, size_t n) { return from <= size && n <= size - from; };
    auto field = [&](size_t from, size_t n) -> int64_t {
        if (!inside(from, n)) return 0;
        return n == 1 ? p[from] : n == 2 ? int64_t{load16(p + from)} : int64_t{load32(p + from)};
    };
    auto fixedZero = [&](size_t from, size_t n) {
        int64_t v = n == 1 ? field(from, 1) : static_cast<int16_t>(field(from, 2));
        if (v != 0) sheet_detail::noteUnusual(from, v, 0, unusual);
    };
    c = SheetCell{};
    text = {};
    fixedZero(kPayloadAt, 1);
    fixedZero(kPayloadAt + 1, 2);
    c.column = static_cast<uint16_t>(field(kCellColumnAt, 2));
    c.row = static_cast<int32_t>(field(kCellRowAt, 4));
    const int64_t kind = field(kCellKindAt, 2);
    fixedZero(kCellPaddingAt, 2);
    size_t fieldsEnd = kCellValueAt;
    if (!inside(kCellKindAt, 2)) {
        fieldsEnd = kStatusCellSize;  // the shortest cell is a status cell
    } else if (c.row < 0) {
        return "a cell in row " + std::to_string(c.row);
    } else if (kind == kNumberCell) {
        c.kind = CellKind::Number;
        c.valueAt = static_cast<uint32_t>(at + kCellValueAt);
        fieldsEnd = kNumberCellSize;
    } else if (kind == kStatusCell) {
        const int64_t code = static_cast<int16_t>(field(kCellValueAt, 2));  // 0 when cut
        if (code != kNotAvailable && code != kErrorValue)
            return "a status cell with code " + std::to_string(code) + " (0 or 30 expected)";
        c.kind = code == kErrorValue ? CellKind::Error : CellKind::NotAvailable;
        c.valueAt = static_cast<uint32_t>(at + kCellValueAt);
        fieldsEnd = kStatusCellSize;
    } else if (kind == kStringCell) {
        const int64_t count = static_cast<int16_t>(field(kCellValueAt, 2));
        if (!inside(kCellValueAt, 2)) {
            fieldsEnd = stringCellSize(0);  // the shortest string is its zero byte
        } else if (count < 1) {
            return "a counted string of count " + std::to_string(count);
        } else {
            fieldsEnd = kCellTextAt + static_cast<size_t>(count);
            if (fieldsEnd <= size) {
                const size_t n = static_cast<size_t>(count) - 1;
                if (p[kCellTextAt + n] != 0)
                    return std::string("a counted string without its zero byte");
                c.kind = CellKind::String;
                c.valueAt = static_cast<uint32_t>(at + kCellTextAt);
                c.textLength = static_cast<uint16_t>(n);
                text = std::string_view(reinterpret_cast<const char*>(p) + kCellTextAt, n);
            }
        }
    } else {
        return "a cell of kind " + std::to_string(kind) + " (386, 0 or 1 expected)";
    }
    if (fieldsEnd != size) return fieldsLengthProblem(size - 1, fieldsEnd - 1);
    return std::nullopt;
}

// The fast reading. From `p`, steps over the records to the next cell record and gives its
// size, or 0 at the end of the bytes, at an end record or where a record runs past the end.
// Records of type cell shorter than a status cell are stepped over.
[[gnu::always_inline]] inline size_t nextCellRecord(const unsigned char*& p,
                                                    const unsigned char* end) {
    for (size_t size; end - p >= kPayloadAt && (size = recordSize(p)) <= size_t(end - p);
         p += size) {
        if (*p == kCellRecord && size >= kStatusCellSize) [[likely]]
            return size;
        if (*p == kEndRecord) break;
    }
    return 0;
}

// The text length of the cell record of `size` bytes at `p` (from nextCellRecord) when it is a
// string cell, else 0, found without a branch on the cell's kind, which a mixed table makes
// unforeseeable; never past the record.
[[gnu::always_inline]] inline size_t cellTextLength(const unsigned char* p, size_t size) {
    const size_t head = stringCellSize(0);
    const size_t string = (load16(p + kCellKindAt) == kStringCell) & (size >= head);
    return std::min<size_t>(size_t{load16(p + kCellValueAt)} - 1, size - head) * string;
}

// The cell record of `size` bytes at offset `at` of `stream` (from nextCellRecord) at its fixed
// offsets: the kind a sound stream's cell of that kind word has, any other kind word as a status.
[[gnu::always_inline]] inline SheetCell fastCell(const unsigned char* stream, size_t at,
                                                 size_t size) {
    const unsigned char* p = stream + at;
    SheetCell c{};
    c.column = cellColumn(p);
    c.row = cellRow(p);
    c.valueAt = static_cast<uint32_t>(at + kCellValueAt);
    const unsigned kind = load16(p + kCellKindAt), code = load16(p + kCellValueAt);
    if (kind == kNumberCell && size >= kNumberCellSize) {
        c.kind = CellKind::Number;
    } else if (kind == kStringCell && size >= static_cast<size_t>(stringCellSize(0))) {
        c.kind = CellKind::String;
        c.valueAt = static_cast<uint32_t>(at + kCellTextAt);
        c.textLength = static_cast<uint16_t>(cellTextLength(p, size));
    } else {
        c.kind = code == kErrorValue ? CellKind::Error : CellKind::NotAvailable;
    }
    return c;
}

// The fast reading of a whole stream's cells, in stream order, from past the magic.
class FastCells {
  public:
    explicit FastCells(std::span<const unsigned char> stream)
        : stream_(stream.data()),
          end_(stream.data() + stream.size()),
          at_(stream.data() + std::min(stream.size(), sizeof kSheetMagic)) {}

    bool next(SheetCell& out) {
        // Locals throughout, the cell stored once: a store through a member or through `out`
        // could alias the bytes, and would have every field read again.
        const unsigned char* p = at_;
        const size_t size = nextCellRecord(p, end_);
        if (size == 0) {
            at_ = end_;
            return false;
        }
        const SheetCell c = fastCell(stream_, static_cast<size_t>(p - stream_), size);
        at_ = p + size;
        out = c;
        return true;
    }

  private:
    const unsigned char* stream_;
    const unsigned char* end_;
    const unsigned char* at_;
};

// A cell's value in `stream`, for a cell either reading gave from it.
inline double cellNumber(std::span<const unsigned char> stream, const SheetCell& cell) {
    return std::bit_cast<double>(load64(stream.data() + cell.valueAt));
}
inline std::string_view cellText(std::span<const unsigned char> stream, const SheetCell& cell) {
    return std::string_view(reinterpret_cast<const char*>(stream.data()) + cell.valueAt,
                            cell.textLength);
}

}  // namespace vorn
