// The number text of the CSV and the dump, called directly: for every kind of double it is the
// JavaScript layout of std::to_chars's shortest digits, it reads back as the same double, and it
// stays within the room it is given.
#include "tools/vornhost/shortest_number.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/javascript_number.h"
#include "tools/vornhost/csv_reader.h"

namespace vornhost {
namespace {

constexpr char kUntouched = '\x7f';

// The text written for v with `point`, into a buffer that shows any byte written past the room.
std::string written(double v, char point, bool& withinRoom) {
    char buffer[kShortestNumberRoom + 16];
    std::memset(buffer, kUntouched, sizeof buffer);
    char* end = writeShortestNumber(buffer, v, point);
    withinRoom = end <= buffer + kShortestNumberRoom;
    for (size_t i = kShortestNumberRoom; i < sizeof buffer; ++i)
        withinRoom = withinRoom && buffer[i] == kUntouched;
    return std::string(buffer, end);
}

// What every text must be: to_chars's shortest digits laid out as JavaScript does, read back as
// v (-0 as 0), and written within the room.
void expectShortest(double v) {
    bool withinRoom = false;
    const std::string text = written(v, '.', withinRoom);
    ASSERT_EQ(text, jsnumber::javaScriptText(v)) << std::hexfloat << v;
    EXPECT_TRUE(withinRoom) << text;
    // Read back as vornhost reads a CSV field: exactly on every machine, where the C++
    // library's from_chars is not (32-bit x86).
    double back = 0;
    EXPECT_TRUE(csvNumber(text, back)) << text;
    EXPECT_EQ(back, v == 0 ? 0.0 : v) << text;
}

class Random {
  public:
    uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    uint64_t below(uint64_t n) { return next() % n; }

  private:
    uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

TEST(ShortestNumber, EdgesOfPlainNotationOfTheShortPathAndOfDoubles) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1e15, "1000000000000000"},
        {999999999999999.0, "999999999999999"},
        {1e15 + 1, "1000000000000001"},  // 16 digits: the shortest digits by the long way
        {999999999999999.9, "999999999999999.9"},
        {1125899906842624.0, "1125899906842624"},  // 2^50
        {1125899906842623.5, "1125899906842623.5"},
        {123456789012345.6, "123456789012345.6"},
        {12345678901234.5, "12345678901234.5"},
        {12345678.9, "12345678.9"},  // eight digits before the point, and seven
        {1234567.89, "1234567.89"},
        {80095, "80095"},
        {34532666.71, "34532666.71"},
        {-28.519, "-28.519"},
        {1e21, "1e+21"},
        {999999999999999900000.0, "999999999999999900000"},
        {123456789012345680.0, "123456789012345680"},
        {9007199254740993.0, "9007199254740992"},  // the nearest double
        {5e-324, "5e-324"},
        {DBL_MIN, "2.2250738585072014e-308"},
        {DBL_MAX, "1.7976931348623157e+308"},
        {-DBL_MAX, "-1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3, "0.3333333333333333"},
        {-0.0, "0"},
        {0.0, "0"},
        {0.1, "0.1"},
        {0.000001, "0.000001"},
        {0.0000015, "0.0000015"},
        {9.5e-7, "9.5e-7"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {7e-9, "7e-9"},  // the short path's smallest scale, and below it
        {7.5e-9, "7.5e-9"},
        {6e-9, "6e-9"},
        {1.005, "1.005"},
        {4.35, "4.35"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::nan(""), "nan"},
    };
    for (const Case& c : cases) {
        bool withinRoom = false;
        EXPECT_EQ(written(c.value, '.', withinRoom), c.text);
        EXPECT_TRUE(withinRoom) << c.text;
    }
}

TEST(ShortestNumber, TheDecimalMarkTakesThePointsPlaceInEveryLayout) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {1250.5, "1250,5"}, {-0.25, "-0,25"},   {1.5e-7, "1,5e-7"},
        {1e-7, "1e-7"},     {100000, "100000"}, {0.30000000000000004, "0,30000000000000004"},
    };
    for (const Case& c : cases) {
        bool withinRoom = false;
        EXPECT_EQ(written(c.value, ',', withinRoom), c.text);
    }
}

// Decimals k / 10^p and k x 10^p of 1 to 17 digits at every scale, where the short path finds
// most numbers of real tables and where it must give way to the long one; their neighbours one
// bit away, which are no short decimals; and doubles of any bits.
TEST(ShortestNumber, IsToCharsShortestDigitsForDoublesOfEveryMagnitude) {
    Random random;
    std::vector<double> values;
    for (int p = 0; p <= 24; ++p) {
        const double power = std::pow(10.0, p);
        for (uint64_t digits = 1; digits <= 17; ++digits) {
            const auto limit = static_cast<uint64_t>(std::pow(10.0, static_cast<double>(digits)));
            for (int i = 0; i < 60; ++i) {
                const auto k = static_cast<double>(limit / 10 + random.below(limit - limit / 10));
                for (double v : {k / power, k * power}) {
                    values.push_back(v);
                    values.push_back(-v);
                    values.push_back(std::nextafter(v, 0.0));
                    values.push_back(std::nextafter(v, std::numeric_limits<double>::infinity()));
                }
            }
        }
    }
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random.next();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    for (double v : values) expectShortest(v);
}

}  // namespace
}  // namespace vornhost
