#include "import/number_parse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "export/wide_multiply.h"
#include "import/signed_digits.h"

namespace vorn {
namespace {

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

// Whether the bytes at `at` spell `word` (upper case) in any mix of cases.
template <size_t N>
bool spellsWord(const unsigned char* at, const unsigned char* end, const char (&word)[N]) {
    if (end - at < static_cast<ptrdiff_t>(N - 1)) return false;
    for (size_t i = 0; i + 1 < N; ++i)
        if ((at[i] & ~0x20) != word[i]) return false;
    return true;
}

// Powers of ten that a double holds exactly.
constexpr double exactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The word at `at`, if it is one, with `wordEnd` set to the byte after it.
double special(const unsigned char* at, const unsigned char* end, const unsigned char*& wordEnd) {
    if (spellsWord(at, end, "INFINITY") || spellsWord(at, end, "INF")) {
        wordEnd = at + (spellsWord(at, end, "INFINITY") ? 8 : 3);
        return std::numeric_limits<double>::infinity();
    }
    if (spellsWord(at, end, "NAN")) {
        wordEnd = at + 3;
        return std::numeric_limits<double>::quiet_NaN();
    }
    return 0;
}

// The powers of five from 5^kSmallestPower to 5^kLargestPower, each as its first 128 bits: 5^q x
// 2^(127 - floor(log2 5^q)), cut (not rounded) to an integer, so in [2^127, 2^128). Made as the
// module is compiled, from exact powers. Past them a number of at most 19 digits is subnormal or
// infinite, which the long reading takes.
constexpr int kSmallestPower = -342, kLargestPower = 308;

// floor(q x log2(10)), exact for every q of the table (checked as the table is made).
constexpr int binaryExponentOfTen(int q) {
    return (q * 217706) >> 16;
}

constexpr uint64_t kInfinityBits = 0x7ff0000000000000;

struct Wide128 {
    uint64_t high, low;
};

constexpr auto kPowersOfFive = [] {
    // Numbers of up to 1024 bits in 32-bit words, the least significant first.
    using Big = std::array<uint32_t, 32>;
    auto bitLength = [](const Big& n) {
        int word = 31;
        while (word > 0 && n[word] == 0) --word;
        return word * 32 + std::bit_width(n[word]);
    };
    auto first128 = [&](const Big& n) {
        const int cut = bitLength(n) - 128;
        if (cut < 0) {  // below 2^128: shifted up whole (cut > -128, as n < 2^127 only here)
            const uint64_t low = uint64_t{n[1]} << 32 | n[0], high = uint64_t{n[3]} << 32 | n[2];
            const int up = -cut;
            return up >= 64 ? Wide128{low << (up - 64), 0}
                            : Wide128{high << up | low >> (64 - up), low << up};
        }
        uint32_t w[4];
        for (int i = 0; i < 4; ++i) {
            const int bit = cut + 32 * i, word = bit / 32, shift = bit % 32;
            w[i] = n[word] >> shift;
            if (shift != 0 && word + 1 < 32) w[i] |= n[word + 1] << (32 - shift);
        }
        return Wide128{uint64_t{w[3]} << 32 | w[2], uint64_t{w[1]} << 32 | w[0]};
    };
    auto check = [&](const Big& n, int q, int log2Offset) {
        // floor(log2 5^q) + q is floor(q log2 10)
        if (static_cast<int>(bitLength(n)) - 1 - log2Offset + q != binaryExponentOfTen(q))
            throw "exponent formula";
    };
    std::array<Wide128, kLargestPower - kSmallestPower + 1> out{};
    Big n{};
    n[0] = 1;  // 5^q, exactly
    for (int q = 0; q <= kLargestPower; ++q) {
        check(n, q, 0);
        out[q - kSmallestPower] = first128(n);
        uint64_t carry = 0;
        for (uint32_t& word : n) {
            carry += uint64_t{word} * 5;
            word = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
    }
    Big d{};
    d[31] = 0x80000000;  // 2^1023 / 5^k, cut: 1023 bits leave at least 128 at k = 342
    for (int k = 1; k <= -kSmallestPower; ++k) {
        uint64_t remainder = 0;
        for (int i = 31; i >= 0; --i) {
            remainder = remainder << 32 | d[i];
            d[i] = static_cast<uint32_t>(remainder / 5);
            remainder %= 5;
        }
        check(d, -k, 1023);
        out[-k - kSmallestPower] = first128(d);
    }
    return out;
}();

// The double nearest w x 10^q (w != 0), from w's product with the first 128 bits of 5^q (Eisel
// and Lemire's method), when that product decides it: false when the value may lie within the
// product's error of a point halfway between two doubles, or below half the smallest subnormal,
// or q is past the table. Only integer arithmetic: nothing here depends on how the machine rounds
// doubles.
bool nearestOfProduct(uint64_t w, int64_t q, double& value) {
    if (q < kSmallestPower || q > kLargestPower) return false;
    const int leadingZeros = std::countl_zero(w);
    w <<= leadingZeros;
    const Wide128 power = kPowersOfFive[static_cast<size_t>(q - kSmallestPower)];
    // The first 128 of the product's 192 bits, exactly. The power is less than one of its last
    // unit below the exact one, so the exact product (scaled alike) lies in [product, product +
    // 2), counted in the last unit of these 128 bits.
    const Wide first = wideMultiply(w, power.high), second = wideMultiply(w, power.low);
    const uint64_t low = first.low + second.high;
    const uint64_t high = first.high + (low < first.low);
    // The first bit is bit 63 or 62 of `high`; the value is in [1, 2) x 2^exponent.
    const int lead = 62 + static_cast<int>(high >> 63);
    const int exponent = binaryExponentOfTen(static_cast<int>(q)) + lead + 1 - leadingZeros;
    // The double's bits from the first one on: 53, fewer for a subnormal, whose last is 2^-1074
    // wherever the first is.
    const int kept = exponent >= -1022 ? 53 : 53 - (-1022 - exponent);
    if (kept < 0) return false;
    // The kept bits and the bit that rounds them.
    const int roundBit = lead - kept;
    const uint64_t rounding = high >> roundBit, below = high & ((uint64_t{1} << roundBit) - 1);
    // Halfway is the rounding bit set and nothing below it: too near it, the product cannot say.
    const bool nearHalfway = (rounding & 1)
                                 ? below == 0 && low <= 2
                                 : below == (uint64_t{1} << roundBit) - 1 && low >= ~uint64_t{2};
    if (nearHalfway) return false;
    // The bits of the double as an integer: the mantissa (its first bit included) plus the
    // exponent field less one, so that a mantissa that rounds up to 2^53 carries into the
    // exponent, and a subnormal that rounds up to 2^52 becomes the smallest normal. The same
    // carry from DBL_MAX gives infinity's bits.
    const uint64_t mantissa = (rounding >> 1) + (rounding & 1);
    const uint64_t bits =
        exponent > 1023
            ? kInfinityBits
            : mantissa + (static_cast<uint64_t>(std::max(exponent, -1022) + 1022) << 52);
    value = std::bit_cast<double>(std::min(bits, kInfinityBits));
    return true;
}

// A decimal number held digit by digit, for the exact reading of any number: 0.d1 d2 d3 ... x
// 10^point, exact up to its first kDigits significant digits, with `truncated` set when nonzero
// digits were dropped after them. Doubling and halving it (the shifts) keep it exact to as many
// digits, which is enough to round every double correctly (see kRoundingDigits). Only integer
// arithmetic: nothing here depends on how the machine rounds doubles.
class LongDecimal {
  public:
    static constexpr int kDigits = kRoundingDigits;

    // The significant digits of [first, last) (digits and at most one point), whose value is
    // 0.d1 d2 d3 ... x 10^decimalPoint.
    LongDecimal(const unsigned char* first, const unsigned char* last, int decimalPoint)
        : point(decimalPoint) {
        for (const unsigned char* at = first; at < last; ++at) {
            if (*at == '.' || (count == 0 && *at == '0')) continue;
            if (count < kDigits)
                digit[count++] = static_cast<unsigned char>(*at - '0');
            else if (*at != '0')
                truncated = true;
        }
        trim();
    }

    // The nearest double, ties to the even one. Halves or doubles the number into [0.5, 1) to
    // find its binary exponent, then takes 53 bits (fewer for a subnormal) and rounds them.
    double nearestDouble() {
        int exponent = 0;  // the number is the held one x 2^exponent
        while (point > 0) {
            const int n = shiftFor(point);
            shiftRight(n);
            exponent += n;
        }
        while (point < 0 || (point == 0 && digit[0] < 5)) {
            const int n = shiftFor(-point);
            shiftLeft(n);
            exponent -= n;
        }
        --exponent;  // in [1, 2) x 2^exponent
        if (exponent > 1023) return std::numeric_limits<double>::infinity();
        if (exponent < -1022) {  // subnormal: fewer bits, at the smallest exponent
            for (int n = -1022 - exponent; n > 0; n -= kMaxShift)
                shiftRight(std::min(n, kMaxShift));
            exponent = -1022;
        }
        shiftLeft(53);
        uint64_t mantissa = roundedInteger();
        if (mantissa == uint64_t{1} << 53) {  // rounding carried into a new bit
            mantissa >>= 1;
            if (++exponent > 1023) return std::numeric_limits<double>::infinity();
        }
        const bool normal = (mantissa >> 52) != 0;
        const uint64_t bits = (mantissa & ((uint64_t{1} << 52) - 1)) |
                              (static_cast<uint64_t>(normal ? exponent + 1023 : 0) << 52);
        return std::bit_cast<double>(bits);
    }

  private:
    // The largest shift in one pass: the running number must hold 10 x 2^shift in 64 bits.
    static constexpr int kMaxShift = 60;
    // A shift by kMaxShift bits adds at most 19 digits (2^60 < 10^19).
    static constexpr int kShiftRoom = 19;

    // Bits to shift a number with `places` zeros after the point (or digits before it) by, so
    // that the doubling never passes 1: 2^n < 10^places, n = floor(places x log2(10)) at most.
    static int shiftFor(int places) {
        return places == 0 ? 1 : std::min(kMaxShift, places * 93 / 28);
    }

    void trim() {
        while (count > 0 && digit[count - 1] == 0) --count;
    }

    // Halves the number k times, digit by digit from the first.
    void shiftRight(int k) {
        int read = 0, write = 0;
        uint64_t n = 0;
        for (; (n >> k) == 0; ++read) {  // enough leading digits for the quotient's first
            if (read >= count) {
                while ((n >> k) == 0) {
                    n *= 10;
                    ++read;
                }
                break;
            }
            n = n * 10 + digit[read];
        }
        point -= read - 1;
        const uint64_t mask = (uint64_t{1} << k) - 1;
        for (; read < count; ++read) {
            digit[write++] = static_cast<unsigned char>(n >> k);
            n = (n & mask) * 10 + digit[read];
        }
        for (; n != 0; n = (n & mask) * 10) {
            const auto next = static_cast<unsigned char>(n >> k);
            if (write < kDigits)
                digit[write++] = next;
            else if (next != 0)
                truncated = true;
        }
        count = write;
        trim();
    }

    // Doubles the number k times, digit by digit from the last, the result written from
    // kShiftRoom places further on and moved to the front.
    void shiftLeft(int k) {
        int write = count + kShiftRoom;
        uint64_t n = 0;
        for (int read = count - 1; read >= 0; --read) {
            n += static_cast<uint64_t>(digit[read]) << k;
            digit[--write] = static_cast<unsigned char>(n % 10);
            n /= 10;
        }
        for (; n != 0; n /= 10) digit[--write] = static_cast<unsigned char>(n % 10);
        const int written = count + kShiftRoom - write;
        std::memmove(digit, digit + write, static_cast<size_t>(written));
        point += written - count;
        count = written;
        if (count > kDigits) {
            for (int i = kDigits; i < count; ++i) truncated |= digit[i] != 0;
            count = kDigits;
        }
        trim();
    }

    // The integer part, rounded to nearest by the fraction, ties to even; a fraction that is
    // exactly one half with nonzero digits dropped after it is more than half.
    uint64_t roundedInteger() const {
        uint64_t n = 0;
        int i = 0;
        for (; i < point && i < count; ++i) n = n * 10 + digit[i];
        for (; i < point; ++i) n *= 10;
        if (point >= 0 && point < count) {
            const bool half = digit[point] == 5 && point + 1 == count;
            if (half ? truncated || (n & 1) : digit[point] >= 5) ++n;
        }
        return n;
    }

    unsigned char digit[kDigits + kShiftRoom];
    int count = 0;
    int point;
    bool truncated = false;
};

}  // namespace

double parseNumberText(const unsigned char* text, const unsigned char* end,
                       const unsigned char*& numberEnd) {
    numberEnd = text;
    SignedDigits integer = readSignedDigits(text, end);
    bool negative = integer.negative;
    const unsigned char* start = integer.start;
    const unsigned char* at = integer.end;

    // The first 19 significant digits, exact in 64 bits, and the power of ten that scales them:
    // the value is about digits x 10^scale, and it has `taken + scale` digits before the point.
    // A digit past the 19th is left to the exact conversion below.
    uint64_t digits = integer.digits;
    int taken = integer.taken;
    int64_t scale = integer.dropped;
    bool anyDigit = at > start;
    if (at < end && *at == '.') {
        const unsigned char* point = at++;
        for (; at < end && isDigit(*at); ++at) {
            anyDigit = true;
            if (taken < 19) {
                if (digits != 0 || *at != '0') {
                    digits = digits * 10 + (*at - '0');
                    ++taken;
                }
                --scale;
            }
        }
        if (!anyDigit) at = point;
    }
    if (!anyDigit) {
        if (at == start) {
            double value = special(at, end, numberEnd);
            if (value != 0) return negative ? -value : value;
        }
        return 0;
    }
    const unsigned char* digitsEnd = at;
    // An exponent counts only with a digit: "1e" and "1e+" are 1.
    int64_t exponent = 0;
    if (at < end && (*at == 'e' || *at == 'E')) {
        const unsigned char* e = at + 1;
        bool negativeExponent = false;
        if (e < end && (*e == '+' || *e == '-')) negativeExponent = *e++ == '-';
        if (e < end && isDigit(*e)) {
            // Past a billion every value is already infinite or zero; stop counting there.
            for (; e < end && isDigit(*e); ++e)
                if (exponent < 1000000000) exponent = exponent * 10 + (*e - '0');
            if (negativeExponent) exponent = -exponent;
            at = e;
        }
    }

    numberEnd = at;
    double value;
    int64_t power = scale + exponent;
    int64_t magnitude = taken + power;  // the value lies in [10^(magnitude-1), 10^magnitude)
    if (digits == 0) {
        value = 0;
    } else if (digits <= uint64_t{1} << 53 && power >= -22 && power <= 22) {
        // Both operands are exact, so the one rounding is the correctly rounded result. (At most
        // 16 digits, so none was dropped.)
        double d = static_cast<double>(digits);
        value = power >= 0 ? d * exactPowers[power] : d / exactPowers[-power];
    } else if (magnitude > 310) {
        value = std::numeric_limits<double>::infinity();
    } else if (magnitude < -330) {
        value = 0;
    } else {
        // With digits dropped the value lies in [digits, digits + 1) x 10^power: when both ends
        // give the same double, so does the value.
        double above;
        if (!nearestOfProduct(digits, power, value) ||
            (taken == 19 && (!nearestOfProduct(digits + 1, power, above) || above != value)))
            value = LongDecimal(start, digitsEnd, static_cast<int>(magnitude)).nearestDouble();
    }
    return negative ? -value : value;
}

}  // namespace vorn
