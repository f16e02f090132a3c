// The numbers of DIF numeric entries, read from text to double.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Reads the number at the start of `text` (bounded by `end`): white space (space, tab, LF, VT,
// FF, CR) first, one optional sign, then decimal digits with an optional fraction and exponent,
// or INFINITY, INF or NAN in any case. The first byte that cannot continue the number ends it,
// so a comma or a second point ends it too. Anything else gives 0; a value too large for a
// double gives infinity of its sign, one too small zero of its sign.
//
// Unlike strtod this never reads hexadecimal and never follows the process locale: "0x10" is 0,
// and "2.5" is 2.5 under a decimal-comma locale too.
double parseNumberText(const unsigned char* text, const unsigned char* end);

// parseNumberText, with a shortcut for the plain decimals that make up most tables: an optional
// minus, digits, optionally a point and more digits, at most 15 digits in all, and no exponent.
// With at most 15 digits and a divisor of at most 10^15, both exact in a double, the one
// division rounds correctly, as the full reading does; everything else takes the full way.
inline double parseNumber(const unsigned char* text, const unsigned char* end) {
    constexpr double divisors[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const unsigned char* at = text;
    bool negative = at < end && *at == '-';
    at += negative;
    const unsigned char* start = at;
    uint64_t digits = 0;  // wraps harmlessly past 19 digits: such a number takes the full way
    while (at < end && static_cast<unsigned>(*at - '0') < 10) digits = digits * 10 + (*at++ - '0');
    ptrdiff_t total = at - start, fractionDigits = 0;
    if (at < end && *at == '.') {
        const unsigned char* fraction = ++at;
        while (at < end && static_cast<unsigned>(*at - '0') < 10)
            digits = digits * 10 + (*at++ - '0');
        fractionDigits = at - fraction;
        total += fractionDigits;
    }
    if (total == 0 || total > 15 || (at < end && (*at | 0x20) == 'e'))
        return parseNumberText(text, end);
    double value = static_cast<double>(digits) / divisors[fractionDigits];
    return negative ? -value : value;
}

}  // namespace vorn
