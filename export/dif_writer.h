// The DIF writer: a dimension pass over the records, the fixed header, then an entry pass that
// writes one data entry per value record, opening a tuple with a BOT entry for every row it
// passes and writing an empty string entry for every column without a cell to the left of a
// cell, and the EOD entry last. Every line ends with a single line feed.
//
// The text grows in a GrowBuffer whose length is the caller's output length. Growth is exactly
// this, so a host sees the same allocations on every run: a 2048-byte block first, then only
// doublings; one doubling at most when fewer than 256 bytes are left before a record or before
// a BOT or empty string entry (the short pieces need no exact test); as many as needed for the
// exact size of a string, numeric or EOD entry and its zero byte. A refused doubling releases
// the block and every later step is a no-op (see host/grow_buffer.h).
#pragma once

#include <cstdint>
#include <cstring>

#include "export/number_text.h"
#include "export/record_walk.h"
#include "host/grow_buffer.h"

namespace vorn {

constexpr int kFirstTextCapacity = 2048;
constexpr int kHeadroom = 256;

struct Dimensions {
    int highestColumn = 0;  // both start at 0: an empty sheet is one cell wide and high
    int highestRow = 0;
    // Rows never decrease and columns strictly increase within a row, no position is negative:
    // the only order the entry pass can write.
    bool rowMajor = true;
    // Value records at a position that can be written (row and column not negative): the keys
    // a row-major index of the stream holds.
    int placedRecords = 0;
};

// The dimension pass.
Dimensions measureRecords(const unsigned char* stream, int length);

// The header, which opens the tuple of row 0, into the fresh text block: it always fits.
void writeHeader(GrowBuffer& text, const Dimensions& dimensions);

// The EOD entry and the text's zero byte.
void writeEnd(GrowBuffer& text);

// The seam for the number text. The entry pass is instantiated with the formatter it calls, so
// the module's path calls writeNumberText directly, and a benchmark can run this very writer
// with another formatter (a plain snprintf("%lf"), say) by instantiating writeEntries with it.
// A formatter may use kMaxNumberText + 1 bytes at `out` (its text, then a zero byte or scratch)
// and returns the end of its text.
using FormatNumber = char* (*)(char* out, double value);

// Bytes of the pieces the entry pass writes between its tests.
inline void putPiece(GrowBuffer& text, const char* piece, int size) {
    std::memcpy(text.block + text.length, piece, static_cast<size_t>(size));
    text.length += size;
}

// The headroom test: at least 256 bytes left after length, doubling once if not.
inline bool makeHeadroom(GrowBuffer& text) {
    return reserve(text, kHeadroom - 1);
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

// "0,", the number text, then the value line "V".
template <FormatNumber format>
inline bool putNumericEntry(GrowBuffer& text, double value) {
    constexpr int kLongestEntry = 2 + kMaxNumberText + 3;
    if (text.capacity - text.length > kLongestEntry) [[likely]] {
        // Room for the longest entry and its zero byte: no test can fail, so format in place.
        char* start = reinterpret_cast<char*>(text.block) + text.length;
        start[0] = '0';
        start[1] = ',';
        char* end = format(start + 2, value);
        std::memcpy(end, "\nV\n", 3);
        text.length += static_cast<int>(end + 3 - start);
        return true;
    }
    char entry[kLongestEntry + 1];
    entry[0] = '0';
    entry[1] = ',';
    char* end = format(entry + 2, value);
    std::memcpy(end, "\nV\n", 3);
    int size = static_cast<int>(end + 3 - entry);
    if (!reserve(text, size)) return false;  // the entry and its zero byte
    putPiece(text, entry, size);
    return true;
}

// The entry pass over records in row-major order, as `walk` (a RecordWalk over such a stream,
// or the walk over a row-major index) hands them out.
template <FormatNumber format, typename Walk>
void writeEntries(GrowBuffer& text, Walk& walk) {
    static constexpr char kBot[] = "-1,0\nBOT\n";
    static constexpr char kEmptyString[] = "1,0\n\"\"\n";
    int currentRow = 0;
    int nextColumn = 0;
    Record record;
    while (walk.next(record)) {
        if (!makeHeadroom(text)) return;
        if (!record.isValue) continue;
        // Both steps only ever move forward, so they end whatever the positions.
        while (currentRow < record.row) {
            if (!makeHeadroom(text)) return;
            nextColumn = 0;
            ++currentRow;
            putPiece(text, kBot, sizeof kBot - 1);
        }
        while (nextColumn < record.column) {
            if (!makeHeadroom(text)) return;
            putPiece(text, kEmptyString, sizeof kEmptyString - 1);
            ++nextColumn;
        }
        bool written = record.type == kLabelRecord ? putStringEntry(text, record.label())
                                                   : putNumericEntry<format>(text, record.number());
        if (!written) return;
        nextColumn = record.column + 1;
    }
}

}  // namespace vorn
