// A host block that is appended to at its end and doubles when it runs short.
//
// Failure is sticky and carried by the block pointer: when a doubling would pass the 32-bit
// range or the host refuses it, the block is released, `block` becomes null, `length` (the
// caller's output length) drops to 0 and every later append is a no-op returning null. A
// conversion therefore checks once, at the end, instead of after every field.
#pragma once

#include <cstdint>
#include <cstring>

#include "host/vorncore.h"

namespace vorn {

// Doubles `capacity` until `needed` bytes fit (needed < capacity), resizing `block` with
// MRealloc to each new capacity in turn. On failure the block is released and nulled, capacity
// becomes 0 and false is returned.
bool growBlock(unsigned char*& block, int& capacity, int64_t needed);

struct GrowBuffer {
    unsigned char* block;  // null once an allocation failed
    int& length;           // bytes written; invariant length < capacity while block is set
    int capacity;
};

// Makes room for `n` more bytes, keeping one byte to spare.
inline bool reserve(GrowBuffer& buf, int64_t n) {
    int64_t needed = static_cast<int64_t>(buf.length) + n;
    if (needed < buf.capacity) [[likely]]
        return true;
    if (buf.block && growBlock(buf.block, buf.capacity, needed)) return true;
    buf.length = 0;
    return false;
}

inline unsigned char* putByte(GrowBuffer& buf, uint8_t v) {
    if (!reserve(buf, 1)) return nullptr;
    buf.block[buf.length++] = v;
    return buf.block;
}

inline unsigned char* putInt16(GrowBuffer& buf, int v) {
    if (!reserve(buf, 2)) return nullptr;
    unsigned char* p = buf.block + buf.length;
    uint16_t u = static_cast<uint16_t>(v);
    p[0] = static_cast<unsigned char>(u);
    p[1] = static_cast<unsigned char>(u >> 8);
    buf.length += 2;
    return buf.block;
}

inline unsigned char* putInt32(GrowBuffer& buf, int32_t v) {
    if (!reserve(buf, 4)) return nullptr;
    unsigned char* p = buf.block + buf.length;
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
    buf.length += 4;
    return buf.block;
}

inline unsigned char* putDouble(GrowBuffer& buf, double v) {
    if (!reserve(buf, 8)) return nullptr;
    unsigned char* p = buf.block + buf.length;
    uint64_t u;
    std::memcpy(&u, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(u >> (8 * i));
    buf.length += 8;
    return buf.block;
}

inline unsigned char* putBytes(GrowBuffer& buf, const void* bytes, int n) {
    if (n <= 0) return buf.block;
    if (!reserve(buf, n)) return nullptr;
    std::memcpy(buf.block + buf.length, bytes, static_cast<size_t>(n));
    buf.length += n;
    return buf.block;
}

}  // namespace vorn
