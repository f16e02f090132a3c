#include "import/number_parse.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The text in a block of exactly its size, so a read past its end is caught.
double parseAlone(const std::string& s) {
    std::vector<unsigned char> text(s.begin(), s.end());
    const unsigned char* plainEnd;
    return vorn::parseNumber(text.data(), text.data() + text.size(), plainEnd);
}

uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, 8);
    return b;
}

// The number alone, ending with its block, and followed by the rest of a table as inside a DIF
// file; both must give the same bits.
double parse(const std::string& s) {
    double alone = parseAlone(s);
    double inTable = parseAlone(s + "\nV\n1,0\n\"padding text\"\n");
    EXPECT_EQ(bits(alone), bits(inTable)) << s;
    return inTable;
}

struct NumberCase {
    const char* text;
    double value;
};

TEST(ParseNumber, AcceptedForms) {
    const NumberCase cases[] = {
        {"1e3", 1000},
        {"-2.5", -2.5},
        {"+7", 7},
        {"0", 0},
        {"-0", -0.0},
        {"-0.0e5", -0.0},
        {".5", 0.5},
        {"5.", 5},
        {"-.25", -0.25},
        {"1.e2", 100},
        {"1E+2", 100},
        {"1e-2", 0.01},
        {"007.50", 7.5},
        {"0.000001", 1e-6},
        {" \t\n\v\f\r42", 42},
        {"\n12", 12},  // line ends are white space here
        {"1,234", 1},
        {"1.2.3", 1.2},
        {"12abc", 12},
        {"1e", 1},
        {"1e+", 1},
        {"1e-x", 1},
        {"2E", 2},
        {"0x10", 0},
        {"0X1p3", 0},
        {"1d5", 1},
        {"123456789012345", 123456789012345.0},
        {"1234567890123456789", 1234567890123456789.0},
        {"12345678901234567890123", 12345678901234567890123.0},
        {"3.14159265358979", 3.14159265358979},
        {"0.1", 0.1},
        {"1e22", 1e22},
        {"1e23", 1e23},
        {"9007199254740993", 9007199254740993.0},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"4.9e-324", 4.9e-324},
        {"1e-310", 1e-310},
        {"1e-320", 1e-320},
        {"0e999999999999", 0},
        {"0.0000000000000000000000000000000000000000000000001e49", 1},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(bits(parse(c.text)), bits(c.value)) << c.text;
}

TEST(ParseNumber, OutOfRangeGivesInfinityOrZeroOfItsSign) {
    const NumberCase cases[] = {
        {"1e309", inf},
        {"-1e309", -inf},
        {"1.7976931348623159e308", inf},
        {"1e99999999999999999999", inf},
        {"-123456789e99999999999", -inf},
        {"1e-400", 0},
        {"-1e-400", -0.0},
        {"2e-324", 0},
        {"-2e-324", -0.0},
        {"1e-99999999999999999999", 0},
        {"0.00000000000000000000000000001e-300", 0},
    };
    for (const NumberCase& c : cases) EXPECT_EQ(bits(parse(c.text)), bits(c.value)) << c.text;
}

TEST(ParseNumber, SpecialWordsInAnyCase) {
    for (const char* text :
         {"INF", "inf", "Inf", "INFINITY", "infinity", "iNfInItY", "infinit", "INFX", "+inf"})
        EXPECT_EQ(parse(text), inf) << text;
    for (const char* text : {"-INF", "-infinity"}) EXPECT_EQ(parse(text), -inf) << text;
    for (const char* text : {"NAN", "nan", "NaN", "nan(123)", "+nan"}) {
        EXPECT_TRUE(std::isnan(parse(text))) << text;
        EXPECT_FALSE(std::signbit(parse(text))) << text;
    }
    EXPECT_TRUE(std::isnan(parse("-nan")));
    EXPECT_TRUE(std::signbit(parse("-nan")));
}

TEST(ParseNumber, AnythingElseIsPositiveZero) {
    for (const char* text : {"", "abc", "-", "+", ".", "-.", "+-1", "- 1", "e5", ".e5", "IN", "NA",
                             "N", "\t", "TRUE", ",5", "\x80"})
        EXPECT_EQ(bits(parse(text)), bits(0.0)) << text;
}

// Every prefix of every form, each in a block of exactly its size: nothing is read past it.
TEST(ParseNumber, NeverReadsPastTheEnd) {
    for (const std::string s : {"-123.456e-7", "infinity", "nan", "  +1.5E+300", "9e9999"}) {
        for (size_t n = 0; n <= s.size(); ++n) {
            double v = parse(s.substr(0, n));
            (void)v;
        }
    }
    std::string longDigits(5000, '7');
    EXPECT_EQ(parse(longDigits + "e-4999"), 7.7777777777777777);
}

// The test's own exact arithmetic, sharing nothing with the reader: natural numbers of any size
// in 32-bit words, the least significant first, with no zero word at the top.
struct Natural {
    std::vector<uint32_t> words;

    explicit Natural(uint64_t n = 0) {
        for (; n != 0; n >>= 32) words.push_back(static_cast<uint32_t>(n));
    }
    Natural& multiplyAdd(uint32_t factor, uint32_t addend = 0) {
        uint64_t carry = addend;
        for (uint32_t& w : words) {
            carry += uint64_t{w} * factor;
            w = static_cast<uint32_t>(carry);
            carry >>= 32;
        }
        if (carry != 0) words.push_back(static_cast<uint32_t>(carry));
        while (!words.empty() && words.back() == 0) words.pop_back();
        return *this;
    }
    Natural& timesPower(uint32_t base, int64_t exponent) {
        for (; exponent > 0; --exponent) multiplyAdd(base);
        return *this;
    }
    Natural& shiftLeft(int64_t bits) {
        if (words.empty()) return *this;
        words.insert(words.begin(), static_cast<size_t>(bits / 32), 0);
        return timesPower(2, bits % 32);
    }
    Natural& minusOne() {  // of a number above zero
        size_t i = 0;
        while (words[i] == 0) words[i++] = UINT32_MAX;
        --words[i];
        while (!words.empty() && words.back() == 0) words.pop_back();
        return *this;
    }
    std::string decimal() const {
        std::vector<uint32_t> rest = words;
        std::string digits;
        while (!rest.empty()) {
            uint64_t remainder = 0;
            for (size_t i = rest.size(); i-- > 0;) {
                remainder = remainder << 32 | rest[i];
                rest[i] = static_cast<uint32_t>(remainder / 1000000000);
                remainder %= 1000000000;
            }
            while (!rest.empty() && rest.back() == 0) rest.pop_back();
            for (int d = 0; d < 9; ++d, remainder /= 10)
                digits.insert(digits.begin(), static_cast<char>('0' + remainder % 10));
        }
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
        return digits.empty() ? "0" : digits;
    }
    friend int compare(const Natural& a, const Natural& b) {
        if (a.words.size() != b.words.size()) return a.words.size() < b.words.size() ? -1 : 1;
        for (size_t i = a.words.size(); i-- > 0;)
            if (a.words[i] != b.words[i]) return a.words[i] < b.words[i] ? -1 : 1;
        return 0;
    }
};

// A decimal text as digits x 10^exponent: sign, digits, point, digits, exponent.
struct Decimal {
    bool negative = false;
    Natural digits;
    int64_t exponent = 0;
};

Decimal readDecimal(const std::string& text) {
    Decimal d;
    size_t at = 0;
    if (text[at] == '-' || text[at] == '+') d.negative = text[at++] == '-';
    for (bool fraction = false; at < text.size() && text[at] != 'e' && text[at] != 'E'; ++at) {
        if (text[at] == '.') {
            fraction = true;
            continue;
        }
        d.digits.multiplyAdd(10, static_cast<uint32_t>(text[at] - '0'));
        d.exponent -= fraction;
    }
    if (at < text.size()) d.exponent += std::stoll(text.substr(at + 1));
    return d;
}

// A binary number, digits x 2^exponent.
struct Binary {
    Natural digits;
    int64_t exponent;
};

// The exact value of a double's bits (finite; the bits of infinity give 2^1024, the next step
// after DBL_MAX).
Binary binaryOf(uint64_t b) {
    const uint64_t field = b >> 52, fraction = b & ((uint64_t{1} << 52) - 1);
    if (field == 0) return {Natural(fraction), -1074};
    return {Natural(fraction | uint64_t{1} << 52), static_cast<int64_t>(field) - 1075};
}

// The point halfway between the doubles of bits b and b + 1.
Binary halfwayAbove(uint64_t b) {
    Binary low = binaryOf(b), high = binaryOf(b + 1);
    const int64_t common = std::min(low.exponent, high.exponent);
    low.digits.shiftLeft(low.exponent - common);
    high.digits.shiftLeft(high.exponent - common);
    uint64_t sum = 0;  // both below 2^54
    for (size_t i = 0; i < 2; ++i)
        sum += (i < low.digits.words.size() ? uint64_t{low.digits.words[i]} << (32 * i) : 0) +
               (i < high.digits.words.size() ? uint64_t{high.digits.words[i]} << (32 * i) : 0);
    return {Natural(sum), common - 1};
}

int compare(const Decimal& x, const Binary& y) {
    // x = digits x 5^e x 2^e: the power of five goes to the side where it is a factor.
    Natural left = x.digits, right = y.digits;
    if (x.exponent >= 0)
        left.timesPower(5, x.exponent);
    else
        right.timesPower(5, -x.exponent);
    const int64_t twos = x.exponent - y.exponent;
    (twos >= 0 ? left : right).shiftLeft(twos >= 0 ? twos : -twos);
    return compare(left, right);
}

// Whether `got` is the double nearest the decimal `text`, ties to the one whose last bit is 0,
// judged with exact arithmetic against the points halfway to its neighbours (infinity's lower
// neighbour is DBL_MAX, halfway to 2^1024).
::testing::AssertionResult isNearest(const std::string& text, double got) {
    const Decimal x = readDecimal(text);
    if (std::isnan(got) || std::signbit(got) != x.negative)
        return ::testing::AssertionFailure() << text << " gave " << got << " (sign or NaN)";
    const uint64_t b = bits(std::fabs(got));
    const bool even = (b & 1) == 0;
    if (b != 0) {
        const int c = compare(x, halfwayAbove(b - 1));
        if (c < 0 || (c == 0 && !even))
            return ::testing::AssertionFailure()
                   << text << " gave " << std::hexfloat << got << ", one step too far up";
    }
    if (!std::isinf(got)) {
        const int c = compare(x, halfwayAbove(b));
        if (c > 0 || (c == 0 && !even))
            return ::testing::AssertionFailure()
                   << text << " gave " << std::hexfloat << got << ", one step too far down";
    }
    return ::testing::AssertionSuccess();
}

struct HardCase {
    const char* text;
    uint64_t bits;
};

// Numbers whose rounding is hard to get right, with the bits of their nearest double: the one
// the C++ library's from_chars read one bit off on 32-bit x86, ties to even and numbers just
// either side of a halfway point, the edges of the subnormals and of overflow past DBL_MAX.
TEST(ParseNumber, HardCasesRoundToNearest) {
    const HardCase cases[] = {
        {"3.064738314416306e+28", 0x45d8c1baf452df01},
        {"1e23", 0x44b52d02c7e14af6},
        {"8.98846567431158e307", 0x7fe0000000000000},
        {"9007199254740993", 0x4340000000000000},  // halfway: to the even neighbour, 2^53
        {"9007199254740995", 0x4340000000000002},
        {"9007199254740993.0000000000000000000000001", 0x4340000000000001},
        {"1.00000000000000011102230246251565404236316680908203125", 0x3ff0000000000000},
        {"1.00000000000000011102230246251565404236316680908203124", 0x3ff0000000000000},
        {"1.00000000000000011102230246251565404236316680908203126", 0x3ff0000000000001},
        {"1.7976931348623157e308", 0x7fefffffffffffff},
        {"1.7976931348623158e308", 0x7fefffffffffffff},
        {"1.797693134862315807e308", 0x7fefffffffffffff},
        {"1.797693134862315808e308", 0x7ff0000000000000},  // past halfway to 2^1024
        {"4.9406564584124654e-324", 0x0000000000000001},
        {"2.4703282292062327e-324", 0x0000000000000000},
        {"2.4703282292062328e-324", 0x0000000000000001},
        {"2.2250738585072011e-308", 0x000fffffffffffff},
        {"2.2250738585072012e-308", 0x0010000000000000},
        {"123456789012345678901234567890", 0x45f8ee90ff6c373e},
        {"0.30000000000000004", 0x3fd3333333333334},
    };
    for (const HardCase& c : cases) {
        EXPECT_EQ(bits(parse(c.text)), c.bits) << c.text;
        EXPECT_TRUE(isNearest(c.text, std::bit_cast<double>(c.bits)));  // the reference, checked
        EXPECT_EQ(bits(parse(std::string("-") + c.text)), c.bits | uint64_t{1} << 63) << c.text;
    }
}

// The exact point halfway between two neighbouring doubles, written out in full (up to 767
// significant digits for the subnormals), then a little above and a little below it, the
// difference far down (past the 800th digit too): the tie goes to the even neighbour, the rest to
// the side they lie on. Across the doubles that matter (zero to the smallest subnormal, the last
// subnormal to the first normal, binades' edges, DBL_MAX to infinity) and random ones.
TEST(ParseNumber, AroundHalfwayPoints) {
    std::vector<uint64_t> lows = {0,
                                  1,
                                  0x000fffffffffffff,
                                  0x0010000000000000,
                                  0x3fefffffffffffff,
                                  0x3ff0000000000000,
                                  0x433fffffffffffff,
                                  0x4340000000000000,
                                  0x3fb9999999999999,
                                  0x44b52d02c7e14af6,
                                  0x45d8c1baf452df00,
                                  0x7fefffffffffffff,
                                  0x7feffffffffffffe};
    std::mt19937_64 random(1075);
    for (int i = 0; i < 300; ++i) lows.push_back(random() % 0x7fefffffffffffff);
    for (int i = 0; i < 30; ++i) lows.push_back(random() % 0x0010000000000000);  // subnormal
    for (uint64_t low : lows) {
        const Binary half = halfwayAbove(low);
        // half = n x 10^-scale, n an integer
        Natural n = half.digits;
        int64_t scale = 0;
        if (half.exponent >= 0) {
            n.shiftLeft(half.exponent);
        } else {
            n.timesPower(5, -half.exponent);
            scale = -half.exponent;
        }
        const uint64_t even = (low & 1) == 0 ? low : low + 1;
        auto text = [](const Natural& digits, int64_t places) {
            return digits.decimal() + "e-" + std::to_string(places);
        };
        const std::string tie = text(n, scale);
        EXPECT_EQ(bits(parse(tie)), even) << tie;
        for (int further : {1, 30, 850}) {
            Natural above = n;
            above.timesPower(10, further).multiplyAdd(1, 1);
            Natural below = n;
            below.timesPower(10, further).minusOne();
            EXPECT_EQ(bits(parse(text(above, scale + further))), low + 1)
                << text(above, scale + further);
            EXPECT_EQ(bits(parse(text(below, scale + further))), low)
                << text(below, scale + further);
        }
        // Trailing zeros change nothing.
        Natural zeros = n;
        EXPECT_EQ(bits(parse(text(zeros.timesPower(10, 900), scale + 900))), even) << tie;
    }
}

// Random decimals of every shape, held against the exact reference: short ones around the exact
// shortcuts' edges (7 and 8 digits either side of the point, 15 and 16 significant digits,
// powers of ten up to 22 and beyond), and long ones of up to 40 digits across the whole range.
TEST(ParseNumber, RandomDecimalsRoundToNearest) {
    std::mt19937_64 random(20240611);
    auto decimal = [&](int digits, int exponentSpan) {
        std::string mantissa;
        for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + random() % 10);
        int point = static_cast<int>(random() % (digits + 1));
        std::string text = mantissa.substr(0, point) + "." + mantissa.substr(point);
        if (random() % 2)
            text += "e" + std::to_string(static_cast<int>(random() % (2 * exponentSpan + 1)) -
                                         exponentSpan);
        if (random() % 4 == 0) text = "-" + text;
        return text;
    };
    for (int i = 0; i < 200000; ++i) {
        const std::string text = decimal(1 + static_cast<int>(random() % 17), 30);
        ASSERT_TRUE(isNearest(text, parse(text)));
    }
    for (int i = 0; i < 50000; ++i) {
        const std::string text = decimal(16 + static_cast<int>(random() % 25), 330);
        ASSERT_TRUE(isNearest(text, parse(text)));
    }
    for (const std::string text :
         {"999999999999999", "999999999999999e22", "999999999999999e-22", "9999999999999999",
          "1e-22", "1e-23", "123456789012345e23", "0.000000000000000000000123456789012345",
          "8.98846567431158e307", "2.2250738585072014e-308", "9007199254740992",
          "900719925474099.3", "4503599627370497.5", "9999999.9999999", "1234567.1234567",
          "12345678.5", "1.12345678", "-0.0000001", "0000000.0000001", "-7", "7.", "-.5",
          // A sign and 15 digits or a point: the window's last bytes.
          "-12345678901234", "-123456789012345", "-1234567.123456", "-1234567.1234567",
          // 19 digits, and 20: the first 19 and the next one up decide, or the long reading.
          "9999999999999999999", "18446744073709551615", "18446744073709551616",
          "1844674407370955161.5", "12345678901234567890e-300"})
        EXPECT_TRUE(isNearest(text, parse(text)));
}

// The digit reading with the vector instructions this build has, held against the plain C++
// form on 17-byte windows (the 16 read and the byte after), each in a block of exactly that
// size: every byte value at every position of decimals of each shape, then random windows of
// digits, points, exponents and their neighbours. Both give up on the same windows and agree
// on everything they give otherwise.
TEST(ShortDecimal, VectorFormAgreesWithPlainForm) {
#if defined(VORNDIF_SIMD)
    auto check = [](const std::string& text) {
        std::vector<unsigned char> w(text.begin(), text.end());
        ASSERT_EQ(w.size(), 17u);
        vorn::ShortDecimal vector{}, scalar{};
        bool vectorTook = vorn::shortDecimalWith<vorn::VectorLanes>(w.data(), vector);
        bool scalarTook = vorn::shortDecimalWith<vorn::PlainLanes>(w.data(), scalar);
        ASSERT_EQ(vectorTook, scalarTook) << text;
        if (!scalarTook) return;
        EXPECT_EQ(vector.scaled, scalar.scaled) << text;
        EXPECT_EQ(vector.integerDigits, scalar.integerDigits) << text;
        EXPECT_EQ(vector.length, scalar.length) << text;
        EXPECT_EQ(vector.negative, scalar.negative) << text;
    };
    for (std::string shape :
         {"0", "7", "123456789012345", "1234567.1234567", "99999999.9999999", ".5", "5.",
          "0.000000000000001", "123456789012345.", "12.34e5", "9999999999999999", "", "-7",
          "-12345678901234", "-1234567.123456", "-.5", "-"}) {
        std::string base = (shape + "\nV\n1,0\n\"padding text\"").substr(0, 17);
        for (size_t at = 0; at < 17; ++at) {
            for (int value = 0; value < 256; ++value) {
                std::string text = base;
                text[at] = static_cast<char>(value);
                check(text);
            }
        }
    }
    const char alphabet[] = "0123456789012345678901234567890123456789..eE-+ \n/:";
    std::mt19937 random(16);
    for (int round = 0; round < 100000; ++round) {
        std::string text(17, '0');
        for (char& c : text) c = alphabet[random() % (sizeof alphabet - 1)];
        check(text);
    }
#else
    GTEST_SKIP() << "this build's digit reading has no vector form (" << vorn::kByteScanPath << ")";
#endif
}

// strtod follows the process locale; the reader must not.
TEST(ParseNumber, IgnoresADecimalCommaLocale) {
    const char* found = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "fr_FR.UTF-8", "nl_NL.UTF-8"})
        if ((found = std::setlocale(LC_ALL, name))) break;
    if (!found) GTEST_SKIP() << "no decimal-comma locale on this machine (generate de_DE.UTF-8)";
    EXPECT_EQ(*std::localeconv()->decimal_point, ',');
    EXPECT_EQ(parse("2.5"), 2.5);
    EXPECT_EQ(parse("1,5"), 1);
    EXPECT_EQ(parse("1234567890123456789.5"), 1234567890123456789.5);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
