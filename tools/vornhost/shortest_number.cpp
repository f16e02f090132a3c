#include "tools/vornhost/shortest_number.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vornhost {

namespace {

// The eight decimal digits of a value below 10^8 as the characters of a word, the first digit
// in its lowest byte. Divisions by 10^4, 100 and 10 are done in parallel lanes of the word
// (multiplying by 10486 / 2^20 and 103 / 2^10 divides by 100 and 10 exactly at these sizes).
uint64_t eightDigitChars(uint32_t value) {
    uint64_t halves = value / 10000 | static_cast<uint64_t>(value % 10000) << 32;
    uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007Fu;
    uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
    uint64_t tens = (quarters * 103 >> 10) & 0x000F000F000F000Fu;
    return (tens | (quarters - tens * 10) << 8) + 0x3030303030303030u;
}

// Eight characters, the one in the lowest byte first.
void storeChars(char* out, uint64_t chars) {
    if constexpr (std::endian::native == std::endian::big) chars = __builtin_bswap64(chars);
    std::memcpy(out, &chars, sizeof chars);
}

// The shortest digits of a number, and '0' after them to the end of the buffer: a plain text
// takes its zeros from there.
struct Digits {
    char chars[48];
    int count = 0;     // up to the last that is not 0
    int exponent = 0;  // of the first: v = d1.d2d3... x 10^exponent
};

// A decimal of at most 15 significant digits, as its 16 digits (the first not 0, then zeros) in
// the characters of two words, `high` the first eight.
struct ShortDecimal {
    uint64_t high, low;
    int count, exponent;  // as in Digits
};

// The digits of a (positive, finite) as a decimal of at most 15 significant digits, the most of
// the numbers in tables, when one reads back as a. Such a decimal is the only one of at most 15
// digits that does (two of them are at least 10^-14 of the first digit's unit apart, more than
// the width of the reals that round to a), so they are also the shortest digits of a. False for
// every other a.
//
// a x 10^q is made just below 2^50, where its error as a double is below 1/4: when a is a
// decimal of q places or fewer, its digits (then zeros) are that product rounded to the nearest
// integer, and one division tells whether they read back as a. No search through the places.
bool shortDecimal(double a, ShortDecimal& d) {
    static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                         1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    uint64_t bits;
    std::memcpy(&bits, &a, sizeof bits);
    const int binary = static_cast<int>(bits >> 52) - 1023;  // 2^binary <= a < 2^(binary + 1)
    if (binary > 49) return false;
    // The most places with a x 10^q < 2^50: 10^q <= 2^(49 - binary). 78913 / 2^18 is just
    // below log10(2). The product is then at least 2^49 / 10: 14 to 16 digits.
    const int q = (49 - binary) * 78913 >> 18;
    if (q > 22) return false;  // below about 7e-9, where 10^q would not be exact
    auto scaled = static_cast<uint64_t>(a * kPowers[q] + 0.5);
    if (static_cast<double>(scaled) / kPowers[q] != a) return false;
    // Made 16 digits long, so the first digit is the first character; without a branch, as
    // whether a number has 14, 15 or 16 digits here is as good as random.
    int digits = 16;
    for (int i = 0; i < 2; ++i) {
        const uint64_t fewer = scaled < 1000000000000000u;
        scaled *= 1 + 9 * fewer;
        digits -= static_cast<int>(fewer);
    }
    const uint64_t high = eightDigitChars(static_cast<uint32_t>(scaled / 100000000));
    const uint64_t low = eightDigitChars(static_cast<uint32_t>(scaled % 100000000));
    constexpr uint64_t kZeros = 0x3030303030303030u;
    const int lowZeros = std::countl_zero(low ^ kZeros) / 8;
    const int trailing = lowZeros + (lowZeros == 8) * (std::countl_zero(high ^ kZeros) / 8);
    d = {high, low, 16 - trailing, digits - 1 - q};
    return trailing > 0;  // 16 digits may have a shorter text, or a closer one
}

// The shortest digits of any a (positive, finite), as to_chars finds them.
void anyDigits(double a, Digits& d) {
    char text[32];  // d.ddde±x
    char* end = std::to_chars(text, text + sizeof text, a, std::chars_format::scientific).ptr;
    char* e = std::find(text, end, 'e');
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, d.exponent);
    char* out = d.chars;
    for (char* p = text; p < e; ++p)
        if (*p != '.') *out++ = *p;
    while (out > d.chars + 1 && out[-1] == '0') --out;
    d.count = static_cast<int>(out - d.chars);
    std::fill(out, std::end(d.chars), '0');
}

// The text of the digits, plain or with an exponent as JavaScript's number text is. The plain
// forms are copied in blocks without a branch on the number's length: the bytes past the text's
// end are overwritten by whatever comes next.
char* layOut(char* out, const Digits& d, char point) {
    const int k = d.count;
    const int n = d.exponent + 1;  // digits before the point: v = 0.d1d2... x 10^n
    if (0 < n && n <= 21) {
        // The integer's digits, the point, and the rest: at most 17 digits in all.
        std::memcpy(out, d.chars, 24);
        out[n] = point;
        std::memcpy(out + n + 1, d.chars + n, 16);
        return out + (k > n ? k + 1 : n);
    }
    if (-6 < n && n <= 0) {
        std::memcpy(out, "0.000000", 8);
        out[1] = point;
        std::memcpy(out + 2 - n, d.chars, 24);
        return out + 2 - n + k;
    }
    *out++ = d.chars[0];
    if (k > 1) {
        *out++ = point;
        out = std::copy(d.chars + 1, d.chars + k, out);
    }
    *out++ = 'e';
    *out++ = d.exponent < 0 ? '-' : '+';
    return std::to_chars(out, out + 4, std::abs(d.exponent)).ptr;
}

// A short decimal of 1 to 16 digits before the point, the usual number, written from its words
// without going through memory: the digits, then from the point on the digits after it (the
// words shifted by n characters).
char* layOutPlain(char* out, const ShortDecimal& d, char point) {
    const int n = d.exponent + 1;
    storeChars(out, d.high);
    storeChars(out + 8, d.low);
    out[n] = point;
    // n < 16 where it counts (a 16-digit integer has no digits after its point).
    const unsigned shift = 8 * static_cast<unsigned>(n & 7);
    const uint64_t lowTail = d.low >> shift;
    const uint64_t highTail = (d.high >> shift) | (d.low << 1 << (63 - shift));
    const uint64_t inHigh = -static_cast<uint64_t>(n < 8);  // chosen by mask, not by a branch
    storeChars(out + n + 1, (highTail & inHigh) | (lowTail & ~inHigh));
    storeChars(out + n + 9, lowTail);
    return out + n + (d.count > n) * (d.count + 1 - n);
}

// Any other number: below 1, or not a short decimal. Out of line, so that the usual number's
// path keeps no digit buffer.
[[gnu::noinline]] char* layOutOther(char* out, double a, const ShortDecimal* s, char point) {
    Digits d;
    if (s) {
        storeChars(d.chars, s->high);
        storeChars(d.chars + 8, s->low);
        std::fill(std::begin(d.chars) + 16, std::end(d.chars), '0');
        d.count = s->count;
        d.exponent = s->exponent;
    } else {
        anyDigits(a, d);
    }
    return layOut(out, d, point);
}

}  // namespace

char* writeShortestNumber(char* out, double v, char point) {
    if (!std::isfinite(v)) return std::to_chars(out, out + kShortestNumberRoom, v).ptr;
    if (v == 0) {
        *out++ = '0';  // and -0, which no spreadsheet shows
        return out;
    }
    *out = '-';
    out += std::signbit(v);
    const double a = std::fabs(v);
    ShortDecimal s;
    const bool isShort = shortDecimal(a, s);
    if (isShort && s.exponent >= 0) [[likely]]
        return layOutPlain(out, s, point);  // a < 2^50: at most 16 digits before the point
    return layOutOther(out, a, isShort ? &s : nullptr, point);
}

std::string shortestNumberText(double v) {
    char buf[kShortestNumberRoom];
    return std::string(buf, writeShortestNumber(buf, v));
}

}  // namespace vornhost
