// The start of a number, as both readers of numeric text take it (the numbers of data entries,
// the counts of header items): white space (space, tab, LF, VT, FF, CR), one optional sign,
// then the decimal digits before any point.
#pragma once

#include <cstdint>

#include "import/scan.h"

namespace vorn {

struct SignedDigits {
    bool negative;
    const unsigned char* start;  // the first digit's place, after the sign
    const unsigned char* end;    // the first byte after the digits
    // The first 19 significant digits (leading zeros are not), exact in 64 bits, how many they
    // are, and how many digits came after them.
    uint64_t digits;
    int taken;
    int64_t dropped;
};

inline SignedDigits readSignedDigits(const unsigned char* text, const unsigned char* end) {
    const unsigned char* at = text;
    while (at < end && isWhiteSpace(*at)) ++at;
    SignedDigits s{false, at, at, 0, 0, 0};
    if (at < end && (*at == '+' || *at == '-')) s.negative = *at++ == '-';
    s.start = at;
    for (; at < end && static_cast<unsigned>(*at - '0') < 10; ++at) {
        if (s.taken == 19) {
            ++s.dropped;
        } else if (s.digits != 0 || *at != '0') {
            s.digits = s.digits * 10 + (*at - '0');
            ++s.taken;
        }
    }
    s.end = at;
    return s;
}

}  // namespace vorn
