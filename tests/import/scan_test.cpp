#include "import/scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Text = std::vector<unsigned char>;

Text bytes(const std::string& s) {
    return Text(s.begin(), s.end());
}

// Line ends are found eight bytes at a time: a CR or LF at any place in a word, or none before
// the end of a block of exactly the text's size, is found exactly and nothing past it is read.
TEST(Scan, ToLineEndFindsTheFirstCrOrLfAtEveryOffset) {
    for (size_t size = 0; size <= 40; ++size) {
        for (size_t at = 0; at <= size; ++at) {
            for (unsigned char end : {'\n', '\r'}) {
                Text t(size, 'x');
                if (at < size) t[at] = end;
                if (at + 1 < size) t[at + 1] = '\n' + '\r' - end;  // the other one just after
                const unsigned char* b = t.data();
                EXPECT_EQ(vorn::toLineEnd(b, b + size) - b, static_cast<ptrdiff_t>(at))
                    << size << " " << at;
            }
        }
    }
}

// Bytes next to CR and LF (and 0x80 bit patterns) must not look like line ends.
TEST(Scan, ToLineEndIsNotFooledByNeighbouringBytes) {
    Text t = bytes("\x0b\x0c\x0e\x09\x8a\x8d\x1a\x1d\xff\x80\x01 \x0c\x0b\x8d\x8a\n");
    EXPECT_EQ(vorn::toLineEnd(t.data(), t.data() + t.size()) - t.data(), 16);
}

TEST(Scan, TextEndsAtItsLengthOrFirstZeroByte) {
    Text t = bytes(std::string("TABLE\0rest", 10));
    EXPECT_EQ(vorn::textEnd(t.data(), 10) - t.data(), 5);
    EXPECT_EQ(vorn::textEnd(t.data(), 3) - t.data(), 3);
    EXPECT_EQ(vorn::textEnd(t.data(), 0), t.data());
    EXPECT_EQ(vorn::textEnd(t.data(), -5), t.data());
    EXPECT_EQ(vorn::textEnd(nullptr, 0), nullptr);
}

TEST(Scan, BlanksAreSpaceCrAndLfOnly) {
    Text t = bytes(" \r\n \n\r\tx");
    const unsigned char* b = t.data();
    EXPECT_EQ(vorn::skipBlanks(b, b + t.size()) - b, 6);
    EXPECT_EQ(vorn::skipBlanks(b, b + 3) - b, 3);
    Text lines = bytes("one\r\n\r\n  two\n");
    const unsigned char* l = lines.data();
    EXPECT_EQ(vorn::nextLine(l, l + lines.size()) - l, 9);
    EXPECT_EQ(vorn::nextLine(l + 9, l + lines.size()) - l, 13);
}

TEST(Scan, KeywordIsACaseSensitivePrefixWithinTheText) {
    Text t = bytes("TABLES");
    const unsigned char* b = t.data();
    EXPECT_TRUE(vorn::beginsWith(b, b + 6, "TABLE"));
    EXPECT_TRUE(vorn::beginsWith(b, b + 5, "TABLE"));
    EXPECT_FALSE(vorn::beginsWith(b, b + 4, "TABLE"));
    EXPECT_FALSE(vorn::beginsWith(b + 6, b + 6, "TABLE"));
    Text lower = bytes("table");
    EXPECT_FALSE(vorn::beginsWith(lower.data(), lower.data() + 5, "TABLE"));
}

struct StringLineCase {
    const char* line;
    const char* text;
};

TEST(Scan, StringLineTextRunsToTheNextQuoteOrTheLineEnd) {
    const StringLineCase cases[] = {
        {"\"ab\"\nnext", "ab"}, {"\"\"\n", ""},     {"ab\ncd", "ab"},
        {"\"ab\rcd\"", "ab"},   {"ab\"cd\"", "ab"}, {"\"a\"\"b\"", "a"},
        {"\"open", "open"},     {"\"", ""},         {"", ""},
    };
    for (const StringLineCase& c : cases) {
        Text t = bytes(c.line);
        vorn::LineText s = vorn::stringLineText(t.data(), t.data() + t.size());
        EXPECT_EQ(std::string(s.begin, s.stop), c.text) << c.line;
        EXPECT_EQ(s.lineEnd, vorn::toLineEnd(t.data(), t.data() + t.size())) << c.line;
    }
}

}  // namespace
