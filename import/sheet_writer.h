// The records of the sheet stream, each appended whole to the import's GrowBuffer. Length
// fields are computed from what is written. Every writer returns the buffer's block, which is
// null once an allocation failed (and then nothing more is written).
//
// A value wider than its field is never wrapped into another one: a cell outside the column
// field (0..32767) or the row field (0..2147483647) is left out, a string cell carries at most
// the 65517 characters its length field can frame, and the sheet header's counts saturate.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/grow_buffer.h"

namespace vorn {

constexpr int64_t kMaxColumn = 32767;
constexpr int64_t kMaxRow = INT32_MAX;
constexpr int kMaxStringCell = 65535 - 18;

unsigned char* writeFileHeader(GrowBuffer& buf);
// `title`: zero-terminated, at most 15 characters. The counts as read from the DIF header; the
// record carries each plus 1.
unsigned char* writeSheetHeader(GrowBuffer& buf, const char* title, int32_t tupleCount,
                                int32_t vectorCount);
unsigned char* writeFontRecord(GrowBuffer& buf, int32_t fixed, const char* name);
unsigned char* writeEndRecord(GrowBuffer& buf);

// Cell records are written once per DIF value: each reserves its record once and stores the
// fields directly.
namespace cell {

inline void store16(unsigned char* p, int64_t v) {
    auto u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
}

inline void store32(unsigned char* p, int64_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
}

inline bool fits(int64_t column, int64_t row) {
    return column >= 0 && column <= kMaxColumn && row >= 0 && row <= kMaxRow;
}

// Room for a record of `size` bytes with its common part (type 3, zeros, column, row, kind
// word, zero) stored; null when the buffer failed.
inline unsigned char* begin(GrowBuffer& buf, int size, int64_t column, int64_t row, int kind) {
    if (!reserve(buf, size)) return nullptr;
    unsigned char* p = buf.block + buf.length;
    buf.length += size;
    p[0] = 3;
    store16(p + 1, size - 1);
    p[3] = 0;
    store16(p + 4, 0);
    store16(p + 6, column);
    store32(p + 8, row);
    store16(p + 12, kind);
    store16(p + 14, 0);
    return p;
}

}  // namespace cell

inline unsigned char* writeNumberCell(GrowBuffer& buf, int64_t column, int64_t row, double value) {
    if (!cell::fits(column, row)) return buf.block;
    unsigned char* p = cell::begin(buf, 24, column, row, 386);
    if (!p) return nullptr;
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    for (int i = 0; i < 8; ++i) p[16 + i] = static_cast<unsigned char>(bits >> (8 * i));
    return buf.block;
}

// `status`: 0 for a value not available, 30 for an error.
inline unsigned char* writeStatusCell(GrowBuffer& buf, int64_t column, int64_t row, int status) {
    if (!cell::fits(column, row)) return buf.block;
    unsigned char* p = cell::begin(buf, 18, column, row, 0);
    if (!p) return nullptr;
    cell::store16(p + 16, status);
    return buf.block;
}

// `text`: `n` characters (at least 1), not zero-terminated.
inline unsigned char* writeStringCell(GrowBuffer& buf, int64_t column, int64_t row,
                                      const unsigned char* text, int64_t n) {
    if (!cell::fits(column, row) || n <= 0) return buf.block;
    int count = n < kMaxStringCell ? static_cast<int>(n) : kMaxStringCell;
    unsigned char* p = cell::begin(buf, 19 + count, column, row, 1);
    if (!p) return nullptr;
    cell::store16(p + 16, count + 1);
    std::memcpy(p + 18, text, static_cast<size_t>(count));
    p[18 + count] = 0;
    return buf.block;
}

}  // namespace vorn
