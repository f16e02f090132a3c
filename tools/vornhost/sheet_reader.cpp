/*
 * Reads a sheet stream record by record and stops at the first fault, keeping its offset and
 * reason. `SheetWalker` first tries `plainCellHere`, which takes an ordinary cell in one go; what
 * that refuses goes to `nextRecord`, which decodes the fields and reports what is wrong with them.
 * Both move `at_` and `index_` past a sound record and leave them alone otherwise.
 * `walkSheetStream` hands the records on as they come, `readSheet` gathers them into a sorted
 * table. Texts are views into the bytes given, which must outlive them.
 */
#include "tools/vornhost/sheet_reader.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vornhost {

namespace {

using vorn::kSheetMagic;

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
        // A field past the end, read as 0, is not noted: the record is reported as short by its
        // length instead.
        if (v != expected && inside(at, Width)) [[unlikely]]
            vorn::sheet_detail::noteUnusual(at, v, expected, unusual);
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

    // Subtracting after the first test avoids a sum `at + n` that could overflow: size 10, at 8, n
    // 3 compares 3 with 2.
    bool inside(size_t at, size_t n) const { return at <= size_ && n <= size_ - at; }
    size_t at() const { return at_; }
    const unsigned char* bytes() const { return record_; }

  private:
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
    // Past the type byte and the two bytes of the length.
    size_t at_ = 3;
};

// A counted string: an int16 count n, then n - 1 characters and a zero byte.
std::optional<std::string> readCounted(Fields& f, std::string_view& text, size_t& textAt) {
    // Returns nothing both for a good string and for one that runs past the record: the cursor
    // then stands beyond the end, and `nextRecord` fails on the length.
    size_t countAt = f.at();
    int64_t count = f.i16();
    if (!f.inside(countAt, 2)) {
        f.skip(1);  // the shortest string is its zero byte; the record is caught as short
        return std::nullopt;
    }
    if (count < 1) return "a counted string of count " + std::to_string(count);
    textAt = f.skip(static_cast<size_t>(count));
    if (!f.inside(textAt, static_cast<size_t>(count))) return std::nullopt;  // caught as short
    // The count includes the zero byte: for "abc" it is 4, n is 3 and the byte at `textAt + 3`
    // must be 0.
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
    // What follows the title is found only through its count, so a bad count ends the reading
    // here.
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

}  // namespace

SheetWalker::SheetWalker(std::span<const unsigned char> bytes, bool plainCells)
    : bytes_(bytes), plainCells_(plainCells) {
    const size_t size = bytes.size();
    if (size > UINT32_MAX)
        broken_ = StreamBreak{0, "larger than the 4 GiB a sheet stream can be"};
    else if (size < sizeof kSheetMagic ||
             std::memcmp(bytes.data(), kSheetMagic, sizeof kSheetMagic) != 0)
        broken_ = StreamBreak{0, "it does not begin with the magic \"Vorn QRT\""};
    // A bad start counts as done, so `next` and `nextCell` return false without reading.
    done_ = broken_.has_value();
    at_ = sizeof kSheetMagic;
}

[[gnu::always_inline]] inline bool SheetWalker::plainCellHere(SheetCell& c, std::string_view& text,
                                                              uint16_t& length) {
    const size_t at = at_;
    // `done_` is tested before the subtraction: on input shorter than the magic `at_` lies past
    // the end and the difference would wrap.
    if (!plainCells_ || done_ || !haveSheetHeader_ || bytes_.size() - at < vorn::kPayloadAt ||
        bytes_[at] != kCellRecord)
        return false;
    length = vorn::load16(bytes_.data() + at + vorn::kRecordLengthAt);
    // The length counts its own two bytes but not the type byte: 14 means a record of 15 bytes, 12
    // of them fields.
    const size_t recordSize = size_t{1} + length;
    if (recordSize > bytes_.size() - at ||
        !vorn::readPlainCell(bytes_.data() + at, recordSize, at, c, text))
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
    // Callers reuse `r`, so what an earlier record left in it is cleared, to the same values
    // `nextRecord` sets.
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
    // Each fault ends the walk for good: `done_` makes later calls return false, and `at_` stays
    // at the record that failed.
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
    // With 10 bytes left and a length of 12 the record would need 13, so it fails, and 7 bytes are
    // said to follow the header.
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
            // Can be set before the header is read: a fault in it ends the walk, so no cell gets
            // in on the flag.
            haveSheetHeader_ = true;
            problem = readSheetHeader(f, r);
            break;
        case kFontRecord:
            problem = readFont(f, r);
            break;
        case kCellRecord:
            if (!haveSheetHeader_) return fail("a cell before the sheet header");
            problem =
                vorn::describeCell(bytes_.data() + at, recordSize, at, r.cell, r.text, r.unusual);
            break;
        case kEndRecord:
            break;
        default:
            return fail("unknown record type " + std::to_string(r.type));
    }
    if (problem) return fail(*problem);
    // A cell's reading checks its own length against its fields.
    const size_t fieldsLength = f.at() - 1;
    // The cursor counts the type byte, hence the 1 taken off above. An end record has no fields
    // read, so the cursor is still at 3 and the length must be 2.
    if (r.type != kCellRecord && fieldsLength != r.length)
        return fail(vorn::fieldsLengthProblem(r.length, fieldsLength));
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

std::optional<StreamBreak> walkSheetStream(
    std::span<const unsigned char> bytes, const std::function<void(const SheetRecord&)>& onRecord) {
    SheetWalker walk(bytes);
    // One record serves the whole walk, so `onRecord` must copy what it wants to keep; it may have
    // been given records before a break turns up.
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
    // On a break `sheet` may be left half filled, its cells unsorted and duplicates still among
    // them, so it must not be used.
    if (walk.broken()) return walk.broken();

    auto before = [](const SheetCell& a, const SheetCell& b) {
        return a.row != b.row ? a.row < b.row : a.column < b.column;
    };
    std::vector<SheetCell>& cells = sheet.cells;
    // Stable, so that cells at one position keep their stream order and the last of them is the
    // later one.
    if (!std::is_sorted(cells.begin(), cells.end(), before))
        std::stable_sort(cells.begin(), cells.end(), before);
    // Of each run of cells at one position keep the last, which came last in the stream.
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        // In sorted cells a neighbour that does not come after is at the same position. For (0,0),
        // (0,1), (0,1), (2,0) the second is skipped, three are kept and `replaced` is 1.
        if (i + 1 < cells.size() && !before(cells[i], cells[i + 1])) continue;
        // `kept` never passes i, so no cell is overwritten before it has been looked at.
        cells[kept++] = cells[i];
    }
    sheet.replaced = cells.size() - kept;
    cells.resize(kept);
    return std::nullopt;
}

}  // namespace vornhost
