// The records of the sheet stream, each appended whole to the import's GrowBuffer by the one
// record writer below. Length fields are computed from what is written. Every writer returns
// the buffer's block, which is null once an allocation failed (and then nothing more is
// written).
//
// A value wider than its field is never wrapped into another one: a cell outside the column
// field (0..32767) or the row field (0..2147483647) is left out, a string cell carries at most
// 32766 characters, so that its signed 16-bit count (characters plus the zero byte) stays
// positive, and the sheet header's counts saturate.
#pragma once

#include <cstdint>
#include <cstring>

#include "buffer/grow_buffer.h"
#include "formats/sheet_stream.h"

namespace vorn {

// What the sheet header keeps of the DIF title: its first characters, as many as the host shows.
constexpr int kTitleCharacters = 15;

unsigned char* writeFileHeader(GrowBuffer& buf);
// `title`: zero-terminated, at most kTitleCharacters characters. The counts as read from the DIF
// header; the record carries each plus 1.
unsigned char* writeSheetHeader(GrowBuffer& buf, const char* title, int32_t tupleCount,
                                int32_t vectorCount);
unsigned char* writeFontRecord(GrowBuffer& buf, int32_t fixed, const char* name);
unsigned char* writeEndRecord(GrowBuffer& buf);

// The cell records, one per DIF value. They are inline so that a reading loop that holds its
// buffer as a local value keeps it in registers while it writes them.

inline bool cellFits(int64_t column, int64_t row) {  // negatives wrap past the limits
    return static_cast<uint64_t>(column) <= static_cast<uint64_t>(kMaxColumn) &&
           static_cast<uint64_t>(row) <= static_cast<uint64_t>(kMaxRow);
}

// The cell records at `p`, into room the caller has made (`size` bytes, and for a short string
// 32 bytes of text), for a cell the fields hold (cellFits). The writers below make the room and
// test the fields; a reading loop that has done both for its entry stores with these directly.

// The room storeShortStringCell writes into, whatever the count.
constexpr int kShortStringCellRoom = kCellTextAt + 32;

// A string cell of `count` characters (1 to 31) whose text is followed by at least 32 - count
// readable bytes: the text is copied as 32 bytes, without a call and a branch on its length,
// into kShortStringCellRoom bytes of room; the bytes past the record are past the stream's
// length and overwritten by whatever comes next. Gives the record's size.
inline int storeShortStringCell(unsigned char* p, int64_t column, int64_t row,
                                const unsigned char* text, int count) {
    int size = stringCellSize(count);
    storeCellHead(p, size, column, row, kStringCell);
    store16(p + kCellValueAt, count + 1);
    unsigned char* to = p + kCellTextAt;
    std::memcpy(to, text, 32);
    to[count] = 0;
    return size;
}

inline unsigned char* writeNumberCell(GrowBuffer& buf, int64_t column, int64_t row, double value) {
    if (!cellFits(column, row)) return buf.block;
    return putNumberCell(buf, column, row, value) ? buf.block : nullptr;
}

inline unsigned char* writeStatusCell(GrowBuffer& buf, int64_t column, int64_t row, int status) {
    if (!cellFits(column, row)) return buf.block;
    return putStatusCell(buf, column, row, status) ? buf.block : nullptr;
}

// `text`: `n` characters (at least 1), not zero-terminated, of which `readable` bytes may be
// read (n or more; when left out, only the characters). A short text with 32 bytes readable is
// stored by storeShortStringCell when the block already has the room its wide copy takes; the
// block grows as it would for the record alone.
inline unsigned char* writeStringCell(GrowBuffer& buf, int64_t column, int64_t row,
                                      const unsigned char* text, int64_t n, int64_t readable = 0) {
    if (!cellFits(column, row) || n <= 0) return buf.block;
    if (n < 32 && readable >= 32 && hasRoom(buf, kShortStringCellRoom)) {
        buf.length +=
            storeShortStringCell(buf.block + buf.length, column, row, text, static_cast<int>(n));
        return buf.block;
    }
    int count = n < kMaxStringCell ? static_cast<int>(n) : kMaxStringCell;
    unsigned char* to = putStringCell(buf, column, row, count);
    if (!to) return nullptr;
    std::memcpy(to, text, static_cast<size_t>(count));
    return buf.block;
}

// A string cell of `count` characters (1 to kMaxStringCell) whose text the caller stores at the
// pointer returned, for a text that is not one run of bytes in the input; its zero byte is
// stored. Null when the cell is left out or the buffer failed. (writeStringCell is written out
// on its own: it is the commonest record of a table.)
inline unsigned char* beginStringCell(GrowBuffer& buf, int64_t column, int64_t row, int count) {
    return cellFits(column, row) ? putStringCell(buf, column, row, count) : nullptr;
}

}  // namespace vorn
