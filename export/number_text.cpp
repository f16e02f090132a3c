#include "export/number_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace vorn {
namespace {

constexpr int kDecimals = 6;

// The shortest round-trip digits of a finite, positive value: digits[0..count) with the first
// digit standing for 10^exponent.
struct Digits {
    char digits[24];
    int count;
    int exponent;
};

Digits shortestDigits(double magnitude) {
    // Scientific form, shortest: "d", "d.ddd" then "e+XX" or "e-XXX".
    char text[32];
    char* end =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific).ptr;
    Digits d;
    d.digits[0] = text[0];
    d.count = 1;
    const char* p = text + 1;
    if (*p == '.')
        for (++p; *p != 'e'; ++p) d.digits[d.count++] = *p;
    ++p;  // 'e'
    bool negative = *p == '-';
    int exponent = 0;
    for (++p; p < end; ++p) exponent = exponent * 10 + (*p - '0');
    d.exponent = negative ? -exponent : exponent;
    return d;
}

// Rounds to the digit that stands for 10^-6, a dropped first digit of 5 or more carrying up: on
// decimal digits that is exactly "halfway goes away from zero".
void roundToDecimals(Digits& d) {
    int kept = d.exponent + kDecimals + 1;
    if (kept >= d.count) return;
    if (kept < 0) {  // below 10^-7: nothing left
        d.count = 0;
        return;
    }
    bool up = d.digits[kept] >= '5';
    d.count = kept;
    if (!up) return;
    int last = kept - 1;
    while (last >= 0 && d.digits[last] == '9') --last;  // trailing nines become dropped zeros
    if (last < 0) {                                     // 0.9999996 -> 1, 0.0000005 -> 0.000001
        d.digits[0] = '1';
        d.count = 1;
        ++d.exponent;
    } else {
        ++d.digits[last];
        d.count = last + 1;
    }
}

char* writeFixed(char* out, const Digits& d) {
    if (d.count == 0) {
        std::memcpy(out, "0.000000", 8);
        return out + 8;
    }
    if (d.exponent >= 0) {
        int integerDigits = d.exponent + 1;
        int own = integerDigits < d.count ? integerDigits : d.count;
        std::memcpy(out, d.digits, static_cast<size_t>(own));
        std::memset(out + own, '0', static_cast<size_t>(integerDigits - own));
        out += integerDigits;
    } else {
        *out++ = '0';
    }
    *out++ = '.';
    for (int k = 1; k <= kDecimals; ++k) {
        int index = d.exponent + k;
        *out++ = index >= 0 && index < d.count ? d.digits[index] : '0';
    }
    return out;
}

}  // namespace

char* writeNumberText(char* out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits >> 63) *out++ = '-';
    uint64_t magnitudeBits = bits & ~(uint64_t{1} << 63);
    constexpr uint64_t kInfinityBits = uint64_t{0x7FF} << 52;
    if (magnitudeBits >= kInfinityBits) {
        const char* word = magnitudeBits == kInfinityBits ? "infinity" : "nan";
        size_t size = std::strlen(word);
        std::memcpy(out, word, size);
        return out + size;
    }
    if (magnitudeBits == 0) {
        std::memcpy(out, "0.000000", 8);
        return out + 8;
    }
    double magnitude;
    std::memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
    Digits d = shortestDigits(magnitude);
    roundToDecimals(d);
    return writeFixed(out, d);
}

}  // namespace vorn
