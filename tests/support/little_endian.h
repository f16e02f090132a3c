// The little-endian fields of the binary streams, read byte by byte whatever the byte order of
// the machine the tests run on: on a big-endian machine the tests then check the module's byte
// order, not their own.
#pragma once

#include <bit>
#include <cstdint>

namespace le {

inline uint16_t u16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline int16_t i16(const unsigned char* p) {
    return static_cast<int16_t>(u16(p));
}
inline int32_t i32(const unsigned char* p) {
    return static_cast<int32_t>(uint32_t{u16(p)} | uint32_t{u16(p + 2)} << 16);
}
inline double f64(const unsigned char* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t{p[i]} << (8 * i);
    return std::bit_cast<double>(bits);
}

// The eight bytes of a double as the streams hold it, lowest first.
inline void putF64(unsigned char* out, double v) {
    auto bits = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<unsigned char>(bits >> (8 * i));
}

}  // namespace le
