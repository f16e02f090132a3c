#include "export/number_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "export/wide_multiply.h"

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

char* writeUnsigned(char* out, uint64_t value) {
    char digits[20];
    char* start = digits + sizeof digits;
    do {
        *--start = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value > 0);
    size_t size = static_cast<size_t>(digits + sizeof digits - start);
    std::memcpy(out, start, size);
    return out + size;
}

// 1 to 10 (0 has one digit), without a branch: the bit length tells it to within one.
int digitCount(uint32_t value) {
    static constexpr uint32_t kPowers[] = {0,      10,      100,      1000,      10000,
                                           100000, 1000000, 10000000, 100000000, 1000000000};
    int bits = 32 - __builtin_clz(value | 1);
    int estimate = (bits * 1233) >> 12;  // 1233 / 4096 is just above log10(2)
    return estimate + (value >= kPowers[estimate]);
}

// The eight decimal digits of a value below 10^8, leading zeros included, as the characters of
// a 64-bit word, the first digit in its lowest byte. The halves, quarters and digits are split
// in parallel lanes of the word (multiplying by 10486 / 2^20 and 103 / 2^10 divides by 100 and
// 10 exactly at these sizes), so no digit passes through memory.
uint64_t charsOfEightDigits(uint32_t value) {
    uint64_t halves = value / 10000 | static_cast<uint64_t>(value % 10000) << 32;
    uint64_t hundreds = (halves * 10486 >> 20) & 0x0000007F0000007Fu;
    uint64_t quarters = hundreds | (halves - hundreds * 100) << 16;
    uint64_t tens = (quarters * 103 >> 10) & 0x000F000F000F000Fu;
    uint64_t digits = tens | (quarters - tens * 10) << 8;
    return digits + 0x3030303030303030u;
}

void storeWord(char* out, uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(out, &word, sizeof word);
}

// The millionths of a value below 2^29: 1 to 9 integer digits, the point and six decimals. Each
// part is stored as a whole word and the next one overwrites what lies past it, so nothing
// branches on how long the number is (the writer has room for the longest number text).
char* writeMicros(char* out, uint64_t micros) {
    auto integer = static_cast<uint32_t>(micros / 1000000);
    auto fraction = static_cast<uint32_t>(micros % 1000000);
    int integerDigits = digitCount(integer);
    if (integerDigits == 9) {
        *out++ = static_cast<char>('0' + integer / 100000000);
        integer %= 100000000;
        integerDigits = 8;
    }
    storeWord(out, charsOfEightDigits(integer) >> (8 * (8 - integerDigits)));
    out += integerDigits;
    storeWord(out, '.' | (charsOfEightDigits(fraction) >> 16) << 8);
    return out + 7;
}

// The text in millionths for the values of most tables, without finding the shortest digits.
//
// Between 2^-20 and 2^29 the reals that read back as a given double span at most 2^-24, less
// than 10^-7, so they hold at most one multiple of 10^-7. If they hold one, that multiple is the
// shortest digits themselves (a text with no more digits lies on that grid too); if none, the
// shortest digits and the value agree up to the seventh decimal. So the shortest digits cut after
// the seventh decimal are the value's, or the next multiple up when that one reads back as the
// value; rounding them half away from zero gives the text.
bool fastMicros(uint64_t magnitudeBits, uint64_t& micros) {
    int biasedExponent = static_cast<int>(magnitudeBits >> 52);
    if (biasedExponent < 1023 - 20 || biasedExponent >= 1023 + 29) return false;
    // value = mantissa * 2^-shift: one unit of the mantissa is one ulp.
    constexpr uint64_t kHiddenBit = uint64_t{1} << 52;
    uint64_t mantissa = (magnitudeBits & (kHiddenBit - 1)) | kHiddenBit;
    int shift = 1075 - biasedExponent;  // 24 to 72
    // mantissa x 10^7 = value x 10^7 x 2^shift (below 2^77): the value's tenths of micros with
    // `shift` bits of fraction. The next multiple of 10^-7 reads back as the value when it lies
    // less than half an ulp (here 5000000) above it, and it never lies exactly that far (the
    // distance is a multiple of 2^7, half an ulp is not): adding 4999999 before the fraction is
    // cut off moves up to it exactly then.
    Wide scaled = wideMultiply(mantissa, 10000000);
    uint64_t low = scaled.low + 4999999;
    uint64_t high = scaled.high + (low < scaled.low);
    uint64_t tenthMicros = shift >= 64 ? high >> (shift - 64) : high << (64 - shift) | low >> shift;
    micros = (tenthMicros + 5) / 10;
    return true;
}

// The values outside fastMicros's range. Out of line, so that the common path saves no
// registers and keeps no frame for the digits.
[[gnu::noinline]] char* writeOtherMagnitude(char* out, uint64_t magnitudeBits) {
    double magnitude;
    std::memcpy(&magnitude, &magnitudeBits, sizeof magnitude);
    // Integers below 2^53 are their own shortest digits.
    if (magnitude < 9007199254740992.0) {
        auto integer = static_cast<uint64_t>(magnitude);
        if (static_cast<double>(integer) == magnitude) {
            out = writeUnsigned(out, integer);
            std::memcpy(out, ".000000", 7);
            return out + 7;
        }
    }
    Digits d = shortestDigits(magnitude);
    roundToDecimals(d);
    return writeFixed(out, d);
}

}  // namespace

char* writeNumberText(char* out, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    if (bits >> 63) *out++ = '-';
    uint64_t magnitudeBits = bits & ~(uint64_t{1} << 63);
    constexpr uint64_t kInfinityBits = uint64_t{0x7FF} << 52;
    // No number text: the export writes DIF's error value for these. Deciding it here, on the
    // bits the text needs anyway, spares every finite value a test of its own.
    if (magnitudeBits >= kInfinityBits) return nullptr;
    if (magnitudeBits == 0) {
        std::memcpy(out, "0.000000", 8);
        return out + 8;
    }
    uint64_t micros;
    if (fastMicros(magnitudeBits, micros)) return writeMicros(out, micros);
    return writeOtherMagnitude(out, magnitudeBits);
}

}  // namespace vorn
