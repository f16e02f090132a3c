// A host block that is appended to at its end and doubles when it runs short.
//
// The buffer is one plain value: block, length, capacity. A conversion's hot loop takes it by
// value and hands it back, so the three live in registers while the loop runs; growth takes and
// gives the value too, so its address never escapes and no byte written through the block can be
// taken to change it.
//
// Failure is sticky and carried by the block pointer: when a doubling would pass kMaxCapacity or
// the host refuses it, the block is released, `block` becomes null, `length` drops to 0 and every
// later append is a no-op returning null. A conversion therefore checks once, at the end, instead
// of after every field.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/bytes.h"
#include "vorndif/vorncore.h"

namespace vorn {

// The largest block a buffer grows to: a doubling past it would pass the 32-bit size range.
constexpr int kMaxCapacity = 1 << 30;

struct GrowBuffer {
    unsigned char* block;  // null once an allocation failed
    int length;            // bytes written; invariant length < capacity while block is set
    int capacity;
};

// `buf` with room for `needed` bytes (needed < capacity): its block resized with MRealloc to each
// doubled capacity in turn. On failure, or when `buf` has already failed, the block is released
// and the result is {null, 0, 0}. The only place a buffer grows.
GrowBuffer grown(GrowBuffer buf, int64_t needed);

// Room for `n` more bytes after the length (keeping one byte to spare after them), growing the
// block if need be; false once the buffer failed. The length is left to the caller.
inline bool reserve(GrowBuffer& buf, int64_t n) {
    int64_t needed = int64_t{buf.length} + n;
    if (needed < buf.capacity) [[likely]]
        return true;
    buf = grown(buf, needed);
    return buf.block != nullptr;
}

// Whether `n` more bytes fit after the length (with the byte to spare) without growing: the
// test reserve makes first. False once the buffer failed.
inline bool hasRoom(const GrowBuffer& buf, int n) {
    return buf.capacity - buf.length > n;
}

// `n` bytes appended: where they go, null once the buffer failed.
inline unsigned char* append(GrowBuffer& buf, int n) {
    if (!reserve(buf, n)) return nullptr;
    unsigned char* p = buf.block + buf.length;
    buf.length += n;
    return p;
}

// The record writers' sink (see formats/bytes.h): `n` bytes appended.
inline unsigned char* room(GrowBuffer& buf, size_t n) {
    return append(buf, static_cast<int>(n));
}

}  // namespace vorn
