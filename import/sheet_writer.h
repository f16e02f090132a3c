// The records of the sheet stream, each appended whole to the import's GrowBuffer. Length
// fields are computed from what is written. Every writer returns the buffer's block, which is
// null once an allocation failed (and then nothing more is written).
//
// A value wider than its field is never wrapped into another one: a cell outside the column
// field (0..32767) or the row field (0..2147483647) is left out, a string cell carries at most
// 32766 characters, so that its signed 16-bit count (characters plus the zero byte) stays
// positive, and the sheet header's counts saturate.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "host/grow_buffer.h"

namespace vorn {

constexpr int64_t kMaxColumn = 32767;
constexpr int64_t kMaxRow = INT32_MAX;
constexpr int kMaxStringCell = INT16_MAX - 1;

unsigned char* writeFileHeader(GrowBuffer& buf);
// `title`: zero-terminated, at most 15 characters. The counts as read from the DIF header; the
// record carries each plus 1.
unsigned char* writeSheetHeader(GrowBuffer& buf, const char* title, int32_t tupleCount,
                                int32_t vectorCount);
unsigned char* writeFontRecord(GrowBuffer& buf, int32_t fixed, const char* name);
unsigned char* writeEndRecord(GrowBuffer& buf);

// The cell records of a data section, one per DIF value. The buffer's state is copied into
// plain members whose address is never taken, so it stays in registers across a reading loop:
// held by reference, the length would be reloaded after every record, since the record's byte
// stores may alias it. finish() writes the state back. Each record is reserved once and stored
// as whole little-endian words.
class CellWriter {
  public:
    explicit CellWriter(GrowBuffer& buf)
        : buf_(buf), block_(buf.block), length_(buf.length), capacity_(buf.capacity) {}

    // Hands the state back to the buffer; nothing is written through this writer afterwards,
    // unless resume() takes the state up again.
    void finish() {
        buf_.block = block_;
        buf_.capacity = capacity_;
        buf_.length = length_;
    }

    // Takes the state back from the buffer, after something else appended to it.
    void resume() {
        block_ = buf_.block;
        capacity_ = buf_.capacity;
        length_ = buf_.length;
    }

    void number(int64_t column, int64_t row, double value) {
        if (!fits(column, row)) return;
        unsigned char* p = begin(24, column, row, 386);
        if (!p) return;
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        store64(p + 16, bits);
    }

    // `status`: 0 for a value not available, 30 for an error.
    void status(int64_t column, int64_t row, int status) {
        if (!fits(column, row)) return;
        unsigned char* p = begin(18, column, row, 0);
        if (!p) return;
        store16(p + 16, status);
    }

    // `text`: `n` characters (at least 1), not zero-terminated, of which `readable` bytes
    // (n or more) may be read. A short text with 32 bytes readable and 32 bytes of room in the
    // block is copied as 32 bytes, without a call and a branch on its length; the bytes past
    // the record are past the stream's length and overwritten by whatever comes next.
    void string(int64_t column, int64_t row, const unsigned char* text, int64_t n,
                int64_t readable) {
        if (!fits(column, row) || n <= 0) return;
        int count = n < kMaxStringCell ? static_cast<int>(n) : kMaxStringCell;
        unsigned char* p = begin(19 + count, column, row, 1);
        if (!p) return;
        store16(p + 16, count + 1);
        if (count <= 32 && readable >= 32 && block_ + capacity_ - (p + 18) > 32)
            std::memcpy(p + 18, text, 32);
        else
            std::memcpy(p + 18, text, static_cast<size_t>(count));
        p[18 + count] = 0;
    }

    // A string cell of `count` characters (1 to kMaxStringCell) whose text the caller puts at
    // the pointer returned, for a text that is not one run of bytes in the input; its zero byte
    // is stored. Null when the cell is left out. (string() does not call it: written out there,
    // the commonest record of a table takes two instructions fewer.)
    unsigned char* stringCell(int64_t column, int64_t row, int count) {
        if (!fits(column, row)) return nullptr;
        unsigned char* p = begin(19 + count, column, row, 1);
        if (!p) return nullptr;
        store16(p + 16, count + 1);
        p[18 + count] = 0;
        return p + 18;
    }

  private:
    static bool fits(int64_t column, int64_t row) {  // negatives wrap past the limits
        return static_cast<uint64_t>(column) <= static_cast<uint64_t>(kMaxColumn) &&
               static_cast<uint64_t>(row) <= static_cast<uint64_t>(kMaxRow);
    }

    static void store16(unsigned char* p, int64_t v) {
        auto u = static_cast<uint16_t>(v);
        p[0] = static_cast<unsigned char>(u);
        p[1] = static_cast<unsigned char>(u >> 8);
    }

    static void store64(unsigned char* p, uint64_t v) {
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(p, &v, 8);
        } else {
            for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
        }
    }

    // Room for a record of `size` bytes with its common part stored: type 3, the length field,
    // zeros, column, row, kind word, zero. Null when the buffer failed.
    unsigned char* begin(int size, int64_t column, int64_t row, int kind) {
        int64_t needed = int64_t{length_} + size;
        if (needed >= capacity_) [[unlikely]] {
            Grown grown = grow(block_, capacity_, needed);
            block_ = grown.block;
            capacity_ = grown.capacity;
            if (!block_) {
                length_ = 0;
                return nullptr;
            }
        }
        unsigned char* p = block_ + length_;
        length_ += size;
        store64(p, 3 | uint64_t{static_cast<uint16_t>(size - 1)} << 8 |
                       uint64_t{static_cast<uint16_t>(column)} << 48);
        store64(p + 8,
                uint64_t{static_cast<uint32_t>(row)} | uint64_t{static_cast<uint16_t>(kind)} << 32);
        return p;
    }

    // Growth as every append grows the buffer (see reserve), kept out of line and away from
    // the members so that their addresses never escape.
    struct Grown {
        unsigned char* block;
        int capacity;
    };
    [[gnu::noinline]] static Grown grow(unsigned char* block, int capacity, int64_t needed) {
        if (!block || !growBlock(block, capacity, needed)) return {nullptr, 0};
        return {block, capacity};
    }

    GrowBuffer& buf_;
    unsigned char* block_;  // null once an allocation failed
    int length_;
    int capacity_;
};

// One cell record appended to the buffer; each returns the buffer's block.
inline unsigned char* writeNumberCell(GrowBuffer& buf, int64_t column, int64_t row, double value) {
    CellWriter cells(buf);
    cells.number(column, row, value);
    cells.finish();
    return buf.block;
}

inline unsigned char* writeStatusCell(GrowBuffer& buf, int64_t column, int64_t row, int status) {
    CellWriter cells(buf);
    cells.status(column, row, status);
    cells.finish();
    return buf.block;
}

inline unsigned char* writeStringCell(GrowBuffer& buf, int64_t column, int64_t row,
                                      const unsigned char* text, int64_t n) {
    CellWriter cells(buf);
    cells.string(column, row, text, n, n);
    cells.finish();
    return buf.block;
}

}  // namespace vorn
