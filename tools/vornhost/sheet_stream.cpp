#include "tools/vornhost/sheet_stream.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vornhost {

namespace {

using vorn::kCellValueAt, vorn::kNumberCellSize, vorn::kStatusCellSize, vorn::stringCellSize;
using vorn::kSheetMagic, vorn::kNumberCell, vorn::kStatusCell, vorn::kStringCell,
    vorn::kNotAvailable, vorn::kErrorValue;

const char* recordName(uint8_t type) {
    switch (type) {
        case kFileHeader:
            return "file header";
        case kEndRecord:
            return "end record";
        case kCellRecord:
            return "cell record";
        case kFontRecord:
            return "font record";
        case kSheetHeader:
            return "sheet header";
        default:
            return "record";
    }
}

// The fields of one record, read little-endian from the byte after its length field. A read
// past the record's end gives 0 and moves on regardless, so once the fields are read `at`
// tells how many bytes they take (at least), whatever the length field claims.
class Fields {
  public:
    Fields(const unsigned char* record, size_t size) : record_(record), size_(size) {}

    int64_t u8() { return static_cast<int64_t>(take<1>()); }
    int64_t i16() { return static_cast<int16_t>(take<2>()); }
    int64_t u16() { return static_cast<int64_t>(take<2>()); }
    int64_t i32() { return static_cast<int32_t>(take<4>()); }

    // A field whose value the import always writes the same; anything else is noted.
    // Inlined with its width known: every cell record passes three of these.
    template <int Width>
    [[gnu::always_inline]] void fixed(int64_t expected, std::string& unusual) {
        size_t at = at_;
        int64_t v = Width == 1 ? u8() : Width == 2 ? i16() : i32();
        if (v != expected && inside(at, Width)) [[unlikely]]
            note(at, v, expected, unusual);
    }
    void fixed(int width, int64_t expected, std::string& unusual) {
        if (width == 1) return fixed<1>(expected, unusual);
        if (width == 2) return fixed<2>(expected, unusual);
        fixed<4>(expected, unusual);
    }

    // Steps over `n` bytes and says where they began.
    size_t skip(size_t n) {
        size_t at = at_;
        at_ += n;
        return at;
    }

    bool inside(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
    size_t at() const { return at_; }
    const unsigned char* bytes() const { return record_; }

  private:
    [[gnu::noinline]] static void note(size_t at, int64_t v, int64_t expected,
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

    template <size_t N>
    [[gnu::always_inline]] uint64_t take() {
        uint64_t v = 0;
        if (inside(at_, N))
            for (size_t i = 0; i < N; ++i) v |= static_cast<uint64_t>(record_[at_ + i]) << (8 * i);
        at_ += N;
        return v;
    }

    const unsigned char* record_;
    size_t size_;
    size_t at_ = 3;
};

// A counted string: an int16 count n, then n - 1 characters and a zero byte.
std::optional<std::string> readCounted(Fields& f, std::string_view& text, size_t& textAt) {
    size_t countAt = f.at();
    int64_t count = f.i16();
    if (!f.inside(countAt, 2)) {
        f.skip(1);  // the shortest string is its zero byte; the record is caught as short
        return std::nullopt;
    }
    if (count < 1) return "a counted string of count " + std::to_string(count);
    textAt = f.skip(static_cast<size_t>(count));
    if (!f.inside(textAt, static_cast<size_t>(count))) return std::nullopt;  // caught as short
    size_t n = static_cast<size_t>(count) - 1;
    if (f.bytes()[textAt + n] != 0) return std::string("a counted string without its zero byte");
    text = std::string_view(reinterpret_cast<const char*>(f.bytes()) + textAt, n);
    return std::nullopt;
}

template <size_t N>
void readFixed(Fields& f, const vorn::FixedField (&fields)[N], std::string& unusual) {
    for (const vorn::FixedField& field : fields) f.fixed(field.width, field.value, unusual);
}

void readFileHeader(Fields& f, SheetRecord& r) {
    readFixed(f, vorn::kFileHeaderLead, r.unusual);
    r.codePage = static_cast<int32_t>(f.i32());
}

std::optional<std::string> readSheetHeader(Fields& f, SheetRecord& r) {
    readFixed(f, vorn::kSheetHeaderLead, r.unusual);
    size_t titleAt = 0;
    if (auto problem = readCounted(f, r.text, titleAt)) return problem;
    readFixed(f, vorn::kSheetHeaderAfterTitle, r.unusual);
    r.rows = static_cast<int32_t>(f.i32());
    r.columns = static_cast<uint16_t>(f.u16());
    readFixed(f, vorn::kSheetHeaderTail, r.unusual);
    return std::nullopt;
}

std::optional<std::string> readFont(Fields& f, SheetRecord& r) {
    r.fontNumber = static_cast<int32_t>(f.i32());
    size_t nameAt = 0;
    return readCounted(f, r.text, nameAt);
}

std::optional<std::string> readCell(Fields& f, SheetRecord& r, size_t recordOffset) {
    f.fixed<1>(0, r.unusual);
    f.fixed<2>(0, r.unusual);
    SheetCell& c = r.cell;
    c.column = static_cast<uint16_t>(f.u16());
    c.row = static_cast<int32_t>(f.i32());
    int64_t kind = f.u16();
    f.fixed<2>(0, r.unusual);
    if (!f.inside(vorn::kCellKindAt, 2)) {
        f.skip(2);  // the shortest cell is a status cell; the record is caught as short
        return std::nullopt;
    }
    if (c.row < 0) return "a cell in row " + std::to_string(c.row);
    if (kind == kNumberCell) {
        c.kind = CellKind::Number;
        c.valueAt = static_cast<uint32_t>(recordOffset + f.skip(8));
    } else if (kind == kStatusCell) {
        int64_t code = f.i16();  // 0 when cut, and then caught as short
        if (code != kNotAvailable && code != kErrorValue)
            return "a status cell with code " + std::to_string(code) + " (0 or 30 expected)";
        c.kind = code == kErrorValue ? CellKind::Error : CellKind::NotAvailable;
    } else if (kind == kStringCell) {
        size_t textAt = 0;
        if (auto problem = readCounted(f, r.text, textAt)) return problem;
        c.kind = CellKind::String;
        c.valueAt = static_cast<uint32_t>(recordOffset + textAt);
        c.textLength = static_cast<uint16_t>(r.text.size());
    } else {
        return "a cell of kind " + std::to_string(kind) + " (386, 0 or 1 expected)";
    }
    return std::nullopt;
}

// A cell record exactly as the import writes it, read at its fixed offsets: the bulk of every
// stream, taken without the field-by-field reading. False for anything else (a record cut
// short, a field of an unusual value, a fault), which readCell then reads and describes. The
// kind is taken without a branch, since in most tables it changes from cell to cell.
bool plainCell(const unsigned char* p, size_t size, size_t at, SheetCell& c,
               std::string_view& text) {
    using vorn::load16, vorn::kPayloadAt, vorn::kCellPaddingAt, vorn::kCellTextAt;
    if (size < kStatusCellSize || (p[kPayloadAt] | p[kPayloadAt + 1] | p[kPayloadAt + 2] |
                                   p[kCellPaddingAt] | p[kCellPaddingAt + 1]) != 0)
        return false;
    auto row = static_cast<int32_t>(vorn::load32(p + vorn::kCellRowAt));
    const unsigned kind = load16(p + vorn::kCellKindAt);
    const unsigned value16 = load16(p + kCellValueAt);  // a string's count: characters and zero
    const bool number = kind == kNumberCell, status = kind == kStatusCell,
               string = kind == kStringCell;
    const bool error = value16 == kErrorValue;
    const size_t expected = number * size_t{kNumberCellSize} + status * size_t{kStatusCellSize} +
                            string * (size_t{kCellTextAt} + value16);
    // Of a string cell of the expected size, the last byte is its zero byte.
    const bool sound = (size == expected) & (row >= 0) &
                       (number | (status & ((value16 == kNotAvailable) | error)) |
                        (string & (value16 >= 1) & (value16 <= INT16_MAX) & (p[size - 1] == 0)));
    if (!sound) return false;
    static_assert(int(CellKind::Number) == 0 && int(CellKind::String) == 1 &&
                  int(CellKind::NotAvailable) == 2 && int(CellKind::Error) == 3);
    c.column = load16(p + vorn::kCellColumnAt);
    c.row = row;
    c.kind = static_cast<CellKind>(string + status * (2 + error));
    c.valueAt = static_cast<uint32_t>((number | string) * (at + kCellValueAt + 2 * string));
    c.textLength = static_cast<uint16_t>(string * (value16 - 1));
    text = std::string_view(reinterpret_cast<const char*>(p) + kCellTextAt, c.textLength);
    return true;
}

}  // namespace

SheetWalker::SheetWalker(std::span<const unsigned char> bytes, bool plainCells)
    : bytes_(bytes), plainCells_(plainCells) {
    const size_t size = bytes.size();
    if (size > UINT32_MAX)
        broken_ = StreamBreak{0, "larger than the 4 GiB a sheet stream can be"};
    else if (size < sizeof kSheetMagic ||
             std::memcmp(bytes.data(), kSheetMagic, sizeof kSheetMagic) != 0)
        broken_ = StreamBreak{0, "it does not begin with the magic \"Vorn QRT\""};
    done_ = broken_.has_value();
    at_ = sizeof kSheetMagic;
}

[[gnu::always_inline]] inline bool SheetWalker::plainCellHere(SheetCell& c, std::string_view& text,
                                                              uint16_t& length) {
    const size_t at = at_;
    if (!plainCells_ || done_ || !haveSheetHeader_ || bytes_.size() - at < vorn::kPayloadAt ||
        bytes_[at] != kCellRecord)
        return false;
    length = vorn::load16(bytes_.data() + at + vorn::kRecordLengthAt);
    const size_t recordSize = size_t{1} + length;
    if (recordSize > bytes_.size() - at || !plainCell(bytes_.data() + at, recordSize, at, c, text))
        return false;
    at_ = at + recordSize;
    ++index_;
    return true;
}

bool SheetWalker::nextCell(SheetCell& c) {
    std::string_view text;
    uint16_t length = 0;
    if (plainCellHere(c, text, length)) return true;
    SheetRecord r;
    while (nextRecord(r)) {
        if (r.type == kCellRecord) {
            c = r.cell;
            return true;
        }
        if (plainCellHere(c, text, length)) return true;
    }
    return false;
}

bool SheetWalker::nextPlainCell(SheetRecord& r) {
    const size_t at = at_;
    SheetCell cell{};
    std::string_view text;
    uint16_t length = 0;
    if (!plainCellHere(cell, text, length)) return false;
    r.offset = at;
    r.type = kCellRecord;
    r.length = length;
    r.codePage = r.rows = r.fontNumber = 0;
    r.columns = 0;
    r.text = text;
    r.cell = cell;
    r.unusual.clear();
    return true;
}

bool SheetWalker::nextRecord(SheetRecord& r) {
    if (done_) return false;
    const size_t size = bytes_.size();
    const size_t at = at_;
    auto stop = [&](StreamBreak b) {
        broken_ = std::move(b);
        done_ = true;
        return false;
    };
    if (at >= size) return stop({size, "the stream ends without an end record"});
    if (size - at < vorn::kPayloadAt)
        return stop(
            {at, "a record header cut short (" + std::to_string(size - at) + " bytes left)"});
    r.offset = at;
    r.type = bytes_[at];
    r.length = vorn::load16(bytes_.data() + at + vorn::kRecordLengthAt);
    r.codePage = r.rows = r.fontNumber = 0;
    r.columns = 0;
    r.text = {};
    r.cell = {};
    r.unusual.clear();
    auto fail = [&](const std::string& problem) {
        return stop({at, std::string(recordName(r.type)) + ": " + problem});
    };
    if (r.length < 2)
        return fail("length " + std::to_string(r.length) + ", less than its own 2 bytes");
    const size_t recordSize = size_t{1} + r.length;
    if (recordSize > size - at)
        return fail("length " + std::to_string(r.length) + " runs past the end (" +
                    std::to_string(size - at - 3) + " bytes follow the header)");
    if (index_ == 0 && r.type != kFileHeader)
        return fail("the first record is of type " + std::to_string(r.type) +
                    ", not the file header (1)");

    Fields f(bytes_.data() + at, recordSize);
    std::optional<std::string> problem;
    switch (r.type) {
        case kFileHeader:
            if (index_ != 0) return fail("a second file header");
            readFileHeader(f, r);
            break;
        case kSheetHeader:
            if (haveSheetHeader_) return fail("a second sheet header");
            haveSheetHeader_ = true;
            problem = readSheetHeader(f, r);
            break;
        case kFontRecord:
            problem = readFont(f, r);
            break;
        case kCellRecord:
            if (!haveSheetHeader_) return fail("a cell before the sheet header");
            problem = readCell(f, r, at);
            break;
        case kEndRecord:
            break;
        default:
            return fail("unknown record type " + std::to_string(r.type));
    }
    if (problem) return fail(*problem);
    size_t fieldsLength = f.at() - 1;
    if (fieldsLength > r.length)
        return fail("length " + std::to_string(r.length) +
                    " is too short for its fields (they take at least " +
                    std::to_string(fieldsLength) + ")");
    if (fieldsLength < r.length)
        return fail("length " + std::to_string(r.length) + " is longer than its fields (" +
                    std::to_string(fieldsLength) + ")");
    at_ = at + recordSize;
    ++index_;
    if (r.type == kEndRecord) {
        done_ = true;
        // The end record itself is sound and handed over; what follows it breaks the stream.
        if (at_ != size) {
            size_t extra = size - at_;
            broken_ = StreamBreak{at_, std::to_string(extra) + (extra == 1 ? " byte" : " bytes") +
                                           " after the end record"};
        }
    }
    return true;
}

CheckedCells::CheckedCells(std::span<const unsigned char> bytes)
    : bytes_(bytes), at_(std::min(bytes.size(), sizeof kSheetMagic)) {}

bool CheckedCells::next(SheetCell& out) {
    // Locals throughout, the cell stored once: a store through a member or through `out` could
    // alias the bytes, and would have every field read again.
    const unsigned char* p = bytes_.data();
    const size_t size = bytes_.size();
    auto le16 = [p](size_t i) { return unsigned{vorn::load16(p + i)}; };
    for (size_t at = at_; size - at >= vorn::kPayloadAt;) {
        const size_t recordSize = size_t{1} + le16(at + vorn::kRecordLengthAt);
        const unsigned type = p[at];
        if (recordSize > size - at || type == kEndRecord) break;
        const size_t next = at + recordSize;
        if (type != kCellRecord || recordSize < kStatusCellSize) {
            at = next;
            continue;
        }
        SheetCell c{};
        c.column = static_cast<uint16_t>(le16(at + vorn::kCellColumnAt));
        c.row = static_cast<int32_t>(vorn::load32(p + at + vorn::kCellRowAt));
        c.valueAt = static_cast<uint32_t>(at + kCellValueAt);
        const unsigned kind = le16(at + vorn::kCellKindAt), code = le16(at + kCellValueAt);
        if (kind == kNumberCell && recordSize >= kNumberCellSize) {
            c.kind = CellKind::Number;
        } else if (kind == kStringCell && recordSize >= static_cast<size_t>(stringCellSize(0))) {
            c.kind = CellKind::String;
            c.valueAt = static_cast<uint32_t>(at + vorn::kCellTextAt);
            c.textLength = static_cast<uint16_t>(
                std::min<size_t>(code > 0 ? code - 1 : 0, recordSize - stringCellSize(0)));
        } else {
            c.kind = code == kErrorValue ? CellKind::Error : CellKind::NotAvailable;
        }
        at_ = next;
        out = c;
        return true;
    }
    at_ = size;
    return false;
}

std::optional<StreamBreak> walkSheetStream(
    std::span<const unsigned char> bytes, const std::function<void(const SheetRecord&)>& onRecord) {
    SheetWalker walk(bytes);
    SheetRecord r;
    while (walk.next(r)) onRecord(r);
    return walk.broken();
}

std::optional<StreamBreak> readSheet(std::span<const unsigned char> bytes, Sheet& sheet) {
    sheet = Sheet{};
    SheetWalker walk(bytes);
    for (SheetRecord r; walk.next(r);) {
        if (r.type == kCellRecord) {
            sheet.cells.push_back(r.cell);
        } else if (r.type == kSheetHeader) {
            sheet.title = r.text;
            sheet.declaredRows = r.rows;
            sheet.declaredColumns = r.columns;
        } else if (r.type == kFileHeader) {
            sheet.codePage = r.codePage;
        }
    }
    if (walk.broken()) return walk.broken();

    auto before = [](const SheetCell& a, const SheetCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    std::vector<SheetCell>& cells = sheet.cells;
    if (!std::is_sorted(cells.begin(), cells.end(), before))
        std::stable_sort(cells.begin(), cells.end(), before);
    // Of each run of cells at one position keep the last, which came last in the stream.
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && !before(cells[i], cells[i + 1])) continue;
        cells[kept++] = cells[i];
    }
    sheet.replaced = cells.size() - kept;
    cells.resize(kept);
    return std::nullopt;
}

double cellNumber(std::span<const unsigned char> bytes, const SheetCell& cell) {
    const unsigned char* p = bytes.data() + cell.valueAt;
    double v;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&v, p, sizeof v);
    } else {
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= static_cast<uint64_t>(p[i]) << (8 * i);
        std::memcpy(&v, &bits, sizeof v);
    }
    return v;
}

std::string_view cellText(std::span<const unsigned char> bytes, const SheetCell& cell) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + cell.valueAt,
                            cell.textLength);
}

}  // namespace vornhost
