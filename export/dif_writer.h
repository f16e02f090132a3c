// The DIF writer: a dimension pass over the records, the fixed header, then an entry pass that
// writes one data entry per value record, opening a tuple with a BOT entry for every row it
// passes and writing an empty string entry for every column without a cell to the left of a
// cell, and the EOD entry last. An infinity or a NaN is written as DIF's error value. Every line
// ends with a single line feed.
//
// The text grows in a GrowBuffer. Growth is exactly this, so a host sees the same allocations on
// every run: a 2048-byte block first, then only doublings; one doubling at most when fewer than 256
// bytes are left before a record or before a BOT or empty string entry (the short pieces need no
// exact test); as many as needed for the exact size of a string, numeric or EOD entry and its zero
// byte. A refused doubling releases the block and every later step is a no-op (see
// buffer/grow_buffer.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "buffer/grow_buffer.h"
#include "export/number_text.h"
#include "export/record_walk.h"

namespace vorn {

constexpr int kFirstTextCapacity = 2048;

// The title the export gives every table: the record stream carries none. Hosts that say what
// an export does not carry (a title of another name) compare with this.
constexpr char kExportTitle[] = "Sheet1";
static_assert(sizeof kExportTitle < kFirstTextCapacity / 2, "the header fits the first block");
constexpr int kHeadroom = 256;

// The pieces the entry pass writes without a cell: a tuple's BOT entry, the empty string entry of
// a column without a cell, and the EOD entry.
constexpr char kBotEntry[] = "-1,0\nBOT\n";
constexpr char kEmptyStringEntry[] = "1,0\n\"\"\n";
constexpr char kEodEntry[] = "-1,0\nEOD\n";
// "0,", the longest number text, then "\nV\n".
constexpr int kLongestNumericEntry = 2 + kMaxNumberText + 3;

// A lower bound of the text's size, fed the positions of the cells the entry pass writes, in its
// order (row-major, each position once): a BOT entry for every row passed, an empty string entry
// for every column passed, an entry of at least the empty string's size per cell, and the EOD.
// A row is counted when the next one begins, so a cell costs little more than the test of its
// order.
class TextBound {
  public:
    // Whether the position follows the previous one in row-major order (the first one may be
    // anywhere); once one does not, the bound means nothing.
    bool cell(int cellRow, int column) {
        bool follows = cellRow > row_ || (cellRow == row_ && column >= nextColumn_);
        if (cellRow > row_) [[unlikely]] {
            rowsBefore_ += int64_t{cellRow - row_} * (sizeof kBotEntry - 1) + rowEntries();
            row_ = cellRow;
        }
        nextColumn_ = column + 1;
        return follows;
    }
    int64_t bytes() const { return rowsBefore_ + rowEntries() + sizeof kEodEntry - 1; }

  private:
    // The entries of the current row: one per column up to its last cell.
    int64_t rowEntries() const { return int64_t{nextColumn_} * (sizeof kEmptyStringEntry - 1); }

    int64_t rowsBefore_ = 0;
    int row_ = 0;
    int nextColumn_ = 0;
};

struct Dimensions {
    int highestColumn = 0;  // both start at 0: an empty sheet is one cell wide and high
    int highestRow = 0;
    // Rows never decrease and columns strictly increase within a row, no position is negative:
    // the only order the entry pass can write.
    bool rowMajor = true;
    // Value records at a position that can be written (row and column not negative): the keys
    // a row-major index of the stream holds.
    int placedRecords = 0;
    // Of the text the records give; meaningful only when they are in row-major order (for a
    // stream out of order, the index's dimensions hold it).
    TextBound text;
};

// Whether a text of the records' lower bound can fit a block at all; when not, the export is
// refused before the text is written.
inline bool fitsText(const Dimensions& dimensions) {
    return dimensions.text.bytes() < kMaxCapacity;
}

// The dimension pass.
Dimensions measureRecords(const unsigned char* stream, int length);

// The header, which opens the tuple of row 0, into the fresh text block: it always fits.
void writeHeader(GrowBuffer& text, const Dimensions& dimensions);

// The EOD entry and the text's zero byte.
void writeEnd(GrowBuffer& text);

// The seam for the number text. The entry pass is instantiated with the formatter it calls, so
// the module's path calls writeNumberText directly, and a benchmark can run this very writer
// with another formatter (a plain snprintf("%lf"), say) by instantiating writeEntries with it.
// A formatter is given kNumberTextRoom bytes at `out`, as writeNumberText is, and returns the end
// of its text, or null for an infinity or a NaN, which have none.
using FormatNumber = char* (*)(char* out, double value);

// Bytes of the pieces the entry pass writes between its tests.
inline void putPiece(GrowBuffer& text, const char* piece, int size) {
    std::memcpy(text.block + text.length, piece, static_cast<size_t>(size));
    text.length += size;
}

template <int N>
inline void putPiece(GrowBuffer& text, const char (&piece)[N]) {
    putPiece(text, piece, N - 1);
}

// The headroom test: at least 256 bytes left after length, doubling once if not.
inline bool makeHeadroom(GrowBuffer& text) {
    return reserve(text, kHeadroom - 1);
}

// `count` copies of a short piece (a BOT or empty string entry), each after the headroom test.
// When the room before the first copy leaves the headroom after the last, none of the tests can
// grow the block, so none is made; only near the block's end are they made one by one.
template <int N>
inline bool putPieces(GrowBuffer& text, const char (&piece)[N], int count) {
    constexpr int kSize = N - 1;
    if (hasRoom(text, kHeadroom - 1 + (count - 1) * kSize)) [[likely]] {
        unsigned char* out = text.block + text.length;
        for (int i = 0; i < count; ++i) std::memcpy(out + i * kSize, piece, kSize);
        text.length += count * kSize;
        return true;
    }
    for (int i = 0; i < count; ++i) {
        if (!makeHeadroom(text)) return false;
        putPiece(text, piece);
    }
    return true;
}

// Whether one of the eight bytes of `word` is `byte`.
inline bool holdsByte(uint64_t word, unsigned char byte) {
    constexpr uint64_t kOnes = 0x0101010101010101;
    uint64_t x = word ^ (kOnes * byte);  // a zero byte where `byte` was
    return ((x - kOnes) & ~x & (kOnes << 7)) != 0;
}

// The label's text as a string line holds it, from `out`: each double quote twice, as DIF
// escapes one inside a string, and each carriage return or line feed (Lotus and Works labels can
// hold them) as a space, since it would split the string line and shift every later entry by a
// line. At most twice the label's length; gives the end of what it wrote.
inline unsigned char* putLabelText(unsigned char* out, LabelText label) {
    const unsigned char* in = label.bytes;
    const unsigned char* end = in + label.length;
    auto plain = [](uint64_t word) {
        return !holdsByte(word, '"') && !holdsByte(word, '\r') && !holdsByte(word, '\n');
    };
    // Eight bytes at a time while none of them needs writing another way, and the last eight
    // (which may overlap the ones before) the same way: the whole of most labels.
    if (end - in >= 8) {
        uint64_t word;
        for (; end - in > 8; in += 8, out += 8) {
            std::memcpy(&word, in, 8);
            if (!plain(word)) break;
            std::memcpy(out, &word, 8);
        }
        std::memcpy(&word, end - 8, 8);
        if (end - in <= 8 && plain(word)) {
            std::memcpy(out + (end - 8 - in), &word, 8);
            return out + (end - in);
        }
    }
    for (; in < end; ++in) {
        unsigned char c = *in;
        if (c == '"') *out++ = '"';
        *out++ = c == '\r' || c == '\n' ? ' ' : c;
    }
    return out;
}

// "1,0", then the label's text (see putLabelText) between double quotes.
inline bool putStringEntry(GrowBuffer& text, LabelText label) {
    const int64_t n = label.length;
    // With room for every byte written twice, no doubling can be due whatever the text holds;
    // only near the block's end does the growth test need the written length.
    if (text.capacity - text.length <= 2 * n + 9) [[unlikely]] {
        int64_t quotes = 0;
        for (int64_t i = 0; i < n; ++i) quotes += label.bytes[i] == '"';
        // The written text, seven fixed characters, the zero byte and two bytes to spare.
        if (!reserve(text, n + quotes + 9)) return false;
    }
    unsigned char* out = text.block + text.length;
    std::memcpy(out, "1,0\n\"", 5);
    out = putLabelText(out + 5, label);
    out[0] = '"';
    out[1] = '\n';
    text.length = static_cast<int>(out + 2 - text.block);
    return true;
}

// DIF's error value, for a number that is no number: an infinity or a NaN. DIF readers take it
// as an error cell (or an empty one) and read on, where a number text such as "infinity" stops
// some of them reading the sheet.
constexpr char kErrorEntry[] = "0,0\nERROR\n";

// `text` with the error entry, with the numeric entry's growth test for its own length. Out of
// line and by value, as `grown` is, so the entry pass keeps its text in registers.
[[gnu::noinline]] inline GrowBuffer withErrorEntry(GrowBuffer text) {
    if (!reserve(text, sizeof kErrorEntry - 1)) return text;  // the entry and its zero byte
    putPiece(text, kErrorEntry);
    return text;
}

// "0,", the number text, then the value line "V"; the error entry for an infinity or a NaN.
template <FormatNumber format>
inline bool putNumericEntry(GrowBuffer& text, double value) {
    constexpr int kLongestEntry = kLongestNumericEntry;
    static_assert(2 + kNumberTextRoom <= kLongestEntry + 1);
    if (hasRoom(text, kLongestEntry)) [[likely]] {
        // Room for the longest entry and its zero byte (and so for the formatter's room): no
        // test can fail, so format in place.
        char* start = reinterpret_cast<char*>(text.block) + text.length;
        start[0] = '0';
        start[1] = ',';
        char* end = format(start + 2, value);
        if (!end) [[unlikely]] {
            text = withErrorEntry(text);  // what was stored lies past the text's length
            return text.block != nullptr;
        }
        std::memcpy(end, "\nV\n", 3);
        text.length += static_cast<int>(end + 3 - start);
        return true;
    }
    char entry[kLongestEntry + 1];
    entry[0] = '0';
    entry[1] = ',';
    char* end = format(entry + 2, value);
    if (!end) [[unlikely]] {
        text = withErrorEntry(text);
        return text.block != nullptr;
    }
    std::memcpy(end, "\nV\n", 3);
    int size = static_cast<int>(end + 3 - entry);
    if (!reserve(text, size)) return false;  // the entry and its zero byte
    putPiece(text, entry, size);
    return true;
}

// The entry pass over records in row-major order, as `walk` (a RecordWalk over such a stream,
// or the walk over a row-major index) hands them out. The text and the walk are taken by value,
// so both live in registers across the loop.
template <FormatNumber format, typename Walk>
GrowBuffer writeEntries(GrowBuffer text, Walk walk) {
    int currentRow = 0;
    int nextColumn = 0;
    Record record{};  // set for the compiler: next() fills what a record has
    while (walk.next(record)) {
        // Room for the longest numeric entry passes the headroom test without a doubling, and
        // then, unless rows or columns are filled in first, the numeric entry's own test: one
        // test for most cells.
        if (!hasRoom(text, kLongestNumericEntry) && !makeHeadroom(text)) return text;
        if (!record.isValue) continue;
        // Both steps only ever move forward, so they end whatever the positions.
        if (currentRow < record.row) {
            if (!putPieces(text, kBotEntry, record.row - currentRow)) return text;
            currentRow = record.row;
            nextColumn = 0;
        }
        if (nextColumn < record.column &&
            !putPieces(text, kEmptyStringEntry, record.column - nextColumn))
            return text;
        bool written = record.type == kLabelRecord ? putStringEntry(text, record.label())
                                                   : putNumericEntry<format>(text, record.number());
        if (!written) return text;
        nextColumn = record.column + 1;
    }
    return text;
}

}  // namespace vorn
