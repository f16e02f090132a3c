#include "import/number_parse.h"

#include <gtest/gtest.h>

#include <charconv>
#include <clocale>
#include <cmath>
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

double fromChars(const std::string& s) {
    double v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

// Short decimals take exact shortcuts in double arithmetic; they must agree bit for bit with the
// correctly rounded conversion, at their edges too: 7 and 8 digits either side of the point, 15
// and 16 significant digits, powers of ten up to 22 and beyond.
TEST(ParseNumber, ShortcutAgreesWithExactConversion) {
    std::mt19937_64 random(20240611);
    for (int i = 0; i < 200000; ++i) {
        int digits = 1 + static_cast<int>(random() % 17);
        std::string mantissa;
        for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + random() % 10);
        int point = static_cast<int>(random() % (digits + 1));
        std::string text = mantissa.substr(0, point) + "." + mantissa.substr(point);
        if (random() % 2) text += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
        if (random() % 4 == 0) text = "-" + text;
        ASSERT_EQ(bits(parse(text)), bits(fromChars(text))) << text;
    }
    for (const std::string text :
         {"999999999999999", "999999999999999e22", "999999999999999e-22", "9999999999999999",
          "1e-22", "1e-23", "123456789012345e23", "0.000000000000000000000123456789012345",
          "8.98846567431158e307", "2.2250738585072014e-308", "9007199254740992",
          "900719925474099.3", "4503599627370497.5", "9999999.9999999", "1234567.1234567",
          "12345678.5", "1.12345678", "-0.0000001", "0000000.0000001", "-7", "7.", "-.5",
          // A sign and 15 digits or a point: the window's last bytes.
          "-12345678901234", "-123456789012345", "-1234567.123456", "-1234567.1234567"})
        EXPECT_EQ(bits(parse(text)), bits(fromChars(text))) << text;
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
