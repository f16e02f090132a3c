// The numbers of DIF numeric entries, read from text to double.
#pragma once

#include <bit>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "import/simd.h"

namespace vorn {

// The shortcuts below are exact only when each operation on doubles is rounded once, to double.
// The x87 (32-bit x86 without SSE2 arithmetic) rounds twice and is now and then one bit off.
static_assert(FLT_EVAL_METHOD == 0, "doubles must be computed as doubles (-msse2 -mfpmath=sse)");

// The significant digits that decide how any decimal rounds to a double: a point halfway between
// two doubles has at most 767, so a number that agrees with one to this many digits and has a
// nonzero digit after them lies above it. The readings keep this many and whether any later
// digit is not zero.
constexpr int kRoundingDigits = 800;

// Reads the number at the start of `text` (bounded by `end`): white space (space, tab, LF, VT,
// FF, CR) first, one optional sign, then decimal digits with an optional fraction and exponent,
// or INFINITY, INF or NAN in any case. The first byte that cannot continue the number ends it,
// so a comma or a second point ends it too. Anything else gives 0. The value is the double
// nearest the decimal, ties to the one whose last bit is 0, as IEEE 754 has it, on every machine
// and whatever the digits: a value from halfway past DBL_MAX on gives infinity of its sign, one
// at most halfway to the smallest subnormal zero of its sign.
//
// Unlike strtod this never reads hexadecimal and never follows the process locale: "0x10" is 0,
// and "2.5" is 2.5 under a decimal-comma locale too.
// `numberEnd` is set to the byte after the number, or to `text` when there is none.
double parseNumberText(const unsigned char* text, const unsigned char* end,
                       const unsigned char*& numberEnd);
inline double parseNumberText(const unsigned char* text, const unsigned char* end) {
    const unsigned char* numberEnd;
    return parseNumberText(text, end, numberEnd);
}

// The digits of a short plain decimal taken 16 bytes at a time (the text must hold at least 17
// bytes from `text`, the number's first byte). Gives false when the bytes are not such a decimal,
// its minus sign included, wholly inside the window: then nothing is known and the caller reads
// the number the ordinary way.
//
// The digits before and after the point are shifted together, right-padded with zeros to 16
// digits, and formed into D = digits x 10^(16 - count) by multiplications of digit groups. D is
// below 10^16, which can pass 2^53 (15 nines give 9,999,999,999,999,990), yet it is exact in a
// double: it is digits x 5^(16 - count), below 2^count x 5^16 < 2^53 for count <= 15, times the
// power of two 2^(16 - count). The value is D / 10^(16 - integer digits): one division of exact
// operands, so the correctly rounded quotient of the same rational number as digits / 10^fraction
// digits.
struct ShortDecimal {
    uint64_t scaled;  // D
    int integerDigits;
    int length;  // of the sign, the digits and the point
    bool negative;
};

// Where the number ends, from the bits of the window's bytes (bit i for byte i) that are digits,
// points and a minus sign: the sign, the integer digits, then after a point the fraction digits.
// The end is found from the masks alone, never from a byte loaded at a position found before:
// the next entry of a table begins right after its number, so a table's reading waits on this
// chain once per number (a load in it costs some 5 cycles of every number; the exponent test
// reads a byte only to decide, and a decision that goes as predicted waits for nothing). False
// unless the number ends inside the window, without an exponent, with 1 to 15 digits.
inline bool shortDecimalShape(const unsigned char* text, unsigned digitMask, unsigned pointMask,
                              unsigned minusMask, int& integerDigits, int& count, int& length) {
    const unsigned minus = minusMask & 1;  // a sign only as the first byte
    // The complements below have bits from 16 on set, so the bit searches never meet zero.
    const int integerEnd = __builtin_ctz(~(digitMask | minus));  // at most 16
    // Worked out without branches: whether a number has a point is as random as its digits.
    const int point = static_cast<int>((pointMask >> integerEnd) & 1);
    const int fractionDigits = __builtin_ctz(~(digitMask >> (integerEnd + 1))) & -point;
    integerDigits = integerEnd - static_cast<int>(minus);
    count = integerDigits + fractionDigits;
    length = integerEnd + point + fractionDigits;
    return length < 16 && count != 0 && (text[length] | 0x20) != 'e';  // text[16] is readable
}

// The digits of the window, read with the lanes `Lanes` (see simd.h).
template <typename Lanes>
inline bool shortDecimalWith(const unsigned char* text, ShortDecimal& out) {
    const typename Lanes::Bytes bytes = Lanes::load(text);
    const typename Lanes::Mask lanes[3] = {Lanes::digits(bytes), Lanes::equal(bytes, '.'),
                                           Lanes::equal(bytes, '-')};
    int integerDigits, count, length;
    if (!shortDecimalShape(text, static_cast<unsigned>(Lanes::template bits<16>(&lanes[0])),
                           static_cast<unsigned>(Lanes::template bits<16>(&lanes[1])),
                           static_cast<unsigned>(Lanes::template bits<16>(&lanes[2])),
                           integerDigits, count, length))
        return false;
    // The digits from after the sign: a second load, which nothing after the number waits on.
    const bool negative = text[0] == '-';
    out = {Lanes::paddedDigits(Lanes::load(text + negative), integerDigits, count), integerDigits,
           length, negative};
    return true;
}

// The digits of the window, with the vector lanes where the build has them.
inline bool shortDecimal(const unsigned char* text, ShortDecimal& out) {
    return shortDecimalWith<ScanLanes>(text, out);
}

// The plain decimals that make up most tables, read without a call: an optional minus, digits,
// optionally a point and more digits, at most 15 digits in all, and no exponent. With at most 15
// digits and a divisor of at most 10^15, both exact in a double, the one division rounds
// correctly, as the full reading does. Gives false for every other number (then nothing is set);
// for a plain decimal sets `value` and `plainEnd`, the byte after it.
inline bool parsePlainNumber(const unsigned char* text, const unsigned char* end, double& value,
                             const unsigned char*& plainEnd) {
    static constexpr double divisors[] = {1e0, 1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7, 1e8,
                                          1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15, 1e16};
    ShortDecimal wide;
    if (end - text > 16 && shortDecimal(text, wide)) {
        // The sign as a bit, not a branch: minus signs are as random as the values.
        // Signed, since D < 10^16 < 2^63: one conversion instruction, where unsigned takes
        // several. The conversion is exact (see ShortDecimal).
        value = static_cast<double>(static_cast<int64_t>(wide.scaled)) /
                divisors[16 - wide.integerDigits];
        uint64_t bits;
        std::memcpy(&bits, &value, 8);
        bits |= uint64_t{wide.negative} << 63;
        std::memcpy(&value, &bits, 8);
        plainEnd = text + wide.length;
        return true;
    }
    const unsigned char* at = text;
    const bool negative = at < end && *at == '-';
    at += negative;
    const unsigned char* start = at;
    uint64_t digits = 0;  // wraps harmlessly past 19 digits: such a number is not plain
    while (at < end && static_cast<unsigned>(*at - '0') < 10) digits = digits * 10 + (*at++ - '0');
    ptrdiff_t total = at - start, fractionDigits = 0;
    if (at < end && *at == '.') {
        const unsigned char* fraction = ++at;
        while (at < end && static_cast<unsigned>(*at - '0') < 10)
            digits = digits * 10 + (*at++ - '0');
        fractionDigits = at - fraction;
        total += fractionDigits;
    }
    if (total == 0 || total > 15 || (at < end && (*at | 0x20) == 'e')) return false;
    plainEnd = at;
    value = static_cast<double>(static_cast<int64_t>(digits)) / divisors[fractionDigits];
    if (negative) value = -value;
    return true;
}

// parseNumberText, the plain decimals read by parsePlainNumber. For such a plain decimal
// `plainEnd` is set to the byte after it; for every other number it is null, since what the
// full reading passes over (white space) can hold line ends.
inline double parseNumber(const unsigned char* text, const unsigned char* end,
                          const unsigned char*& plainEnd) {
    double value;
    if (parsePlainNumber(text, end, value, plainEnd)) return value;
    plainEnd = nullptr;
    return parseNumberText(text, end);
}

}  // namespace vorn
