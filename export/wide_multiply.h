// The full 128-bit product of two 64-bit numbers, which the number text needs to place a
// double exactly on the grid of 10^-7, and the number reading to scale digits by a power of
// five. Compilers for 64-bit targets have a 128-bit integer for
// it; 32-bit targets (i686, armhf) have not, and take four 32-bit partial products.
#pragma once

#include <cstdint>

namespace vorn {

struct Wide {
    uint64_t high, low;
};

inline Wide wideMultiplyPortable(uint64_t a, uint64_t b) {
    uint64_t aLow = a & 0xFFFFFFFF, aHigh = a >> 32, bLow = b & 0xFFFFFFFF, bHigh = b >> 32;
    uint64_t lowLow = aLow * bLow, lowHigh = aLow * bHigh, highLow = aHigh * bLow;
    // At most 2 (2^32 - 1) + (2^32 - 1)^2 = 2^64 - 1: the middle parts' sum cannot wrap.
    uint64_t middle = (lowLow >> 32) + (lowHigh & 0xFFFFFFFF) + highLow;
    return {aHigh * bHigh + (lowHigh >> 32) + (middle >> 32), middle << 32 | (lowLow & 0xFFFFFFFF)};
}

inline Wide wideMultiply(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
    unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    return {static_cast<uint64_t>(product >> 64), static_cast<uint64_t>(product)};
#else
    return wideMultiplyPortable(a, b);
#endif
}

}  // namespace vorn
