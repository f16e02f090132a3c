// The tests' own sheet stream reader must catch a broken stream, or every test that relies on it
// would pass a module that writes one. It is fed a known sound stream and that stream broken in
// each of the ways a faulty writer could break it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/sheet_stream.h"
#include "tests/support/stream_checks.h"

namespace {

using sheetstream::Bytes;

// tests/import/golden/two_tuples.hex: a number, a string and a status cell.
Bytes soundStream() {
    std::ifstream in(std::filesystem::path(VORNDIF_SOURCE_DIR) / "tests" / "import" / "golden" /
                     "two_tuples.hex");
    std::string line, hex;
    while (std::getline(in, line))
        if (!line.empty() && line[0] != '#') hex += line + ' ';
    return sheetstream::fromHex(hex);
}

// Where its records begin.
constexpr size_t kSheetHeaderAt = 23, kTitleZeroAt = 49, kFontsAt = 82, kNumberCellAt = 125,
                 kStringCellAt = 149, kStatusCellAt = 170, kEndAt = 188, kSize = 191;

std::string problemOf(const Bytes& s) {
    sheetstream::Sheet sheet;
    return sheetstream::decode(s.data(), static_cast<int>(s.size()), sheet);
}

TEST(SheetStreamCheck, ReadsTheSoundStreamWhole) {
    Bytes s = soundStream();
    ASSERT_EQ(s.size(), kSize);
    sheetstream::Sheet sheet;
    ASSERT_EQ(sheetstream::decode(s.data(), static_cast<int>(s.size()), sheet), "");
    EXPECT_EQ(sheet.title, "Sales");
    EXPECT_EQ(sheet.rowCount, 6);
    EXPECT_EQ(sheet.columnCount, 4);
    EXPECT_EQ(sheet.cells, (std::vector<sheetstream::Cell>{sheetstream::number(0, 0, 1.5),
                                                           sheetstream::text(1, 0, "ab"),
                                                           sheetstream::status(0, 1, 0)}));
}

TEST(SheetStreamCheck, CatchesEveryBrokenByte) {
    struct Case {
        const char* what;
        size_t at;
        unsigned char value;
    };
    const Case cases[] = {
        {"magic", 0, 'v'},
        {"file header code page", 19, 0x53},
        {"sheet header type", kSheetHeaderAt, 13},
        {"sheet header length", kSheetHeaderAt + 1, 0x3B},
        {"sheet header fixed field", kSheetHeaderAt + 4, 0xFE},
        {"title count", kSheetHeaderAt + 19, 7},
        {"title without its zero byte", kTitleZeroAt, 'x'},
        {"sheet header tail", kTitleZeroAt + 10, 1},
        {"font name", kFontsAt + 10, 'h'},
        {"unknown record type", kNumberCellAt, 4},
        {"cell length", kNumberCellAt + 1, 0x16},
        {"cell fixed byte", kNumberCellAt + 3, 1},
        {"negative column", kNumberCellAt + 7, 0x80},
        {"unknown cell kind", kNumberCellAt + 12, 0x83},
        {"cell fixed word", kNumberCellAt + 14, 1},
        {"string count", kStringCellAt + 16, 4},
        {"string without its zero byte", kStringCellAt + 20, 'c'},
        {"status code", kStatusCellAt + 16, 1},
        {"end record length", kEndAt + 1, 3},
        {"end record type", kEndAt, 5},
    };
    const Bytes sound = soundStream();
    ASSERT_EQ(sound.size(), kSize);
    for (const Case& c : cases) {
        Bytes s = sound;
        ASSERT_NE(s[c.at], c.value) << c.what;
        s[c.at] = c.value;
        EXPECT_NE(problemOf(s), "") << c.what;
        EXPECT_NE(streamcheck::checkSheetStream(s.data(), static_cast<int>(s.size())), "")
            << c.what;
    }
}

TEST(SheetStreamCheck, CatchesAStreamCutShortOrRunOn) {
    const Bytes sound = soundStream();
    for (size_t n : {size_t{0}, size_t{8}, kSheetHeaderAt + 30, kNumberCellAt, kNumberCellAt + 5,
                     kEndAt, kSize - 1}) {
        Bytes s(sound.begin(), sound.begin() + static_cast<long>(n));
        EXPECT_NE(problemOf(s), "") << "cut to " << n << " bytes";
    }
    Bytes s = sound;
    s.push_back(0);
    EXPECT_NE(problemOf(s), "") << "a byte after the end record";
    EXPECT_NE(streamcheck::checkSheetStream(nullptr, 0), "");
}

// The string count is a signed 16-bit field: a cell of 32767 characters, whose count 32768 reads
// as negative, breaks the stream even though its length field frames it.
TEST(SheetStreamCheck, CatchesAStringCountPastTheSignedRange) {
    const Bytes sound = soundStream();
    auto withStringOf = [&](size_t characters) {
        Bytes s(sound.begin(), sound.begin() + kNumberCellAt);
        size_t length = 17 + characters + 1;
        Bytes cell = {3,
                      static_cast<unsigned char>(length),
                      static_cast<unsigned char>(length >> 8),
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      0,
                      1,
                      0,
                      0,
                      0,
                      static_cast<unsigned char>(characters + 1),
                      static_cast<unsigned char>((characters + 1) >> 8)};
        cell.insert(cell.end(), characters, 'a');
        cell.push_back(0);
        return sheetstream::concat({s, cell, Bytes(sound.begin() + kEndAt, sound.end())});
    };
    EXPECT_EQ(problemOf(withStringOf(32766)), "");
    EXPECT_NE(problemOf(withStringOf(32767)), "");
}

}  // namespace
