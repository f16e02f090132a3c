#include "import/sheet_writer.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/fresh_buffer.h"
#include "tests/support/sheet_stream.h"
#include "tests/support/test_allocator.h"

using sheetstream::Bytes;
using sheetstream::fromHex;
using sheetstream::toHex;

namespace {

class SheetWriterTest : public FreshBufferTest {
  protected:
    std::string written() const {
        return buf.block ? toHex(Bytes(buf.block, buf.block + length)) : "(null)";
    }
};

struct WriterCase {
    const char* name;
    std::function<void(vorn::GrowBuffer&)> write;
    const char* bytes;
};

const unsigned char ab[] = {'a', 'b'};

const WriterCase writerCases[] = {
    {"file header", [](auto& b) { vorn::writeFileHeader(b); },
     "56 6F 72 6E 20 51 52 54 01 0E 00 03 00 00 00 55 01 00 00 52 03 00 00"},
    {"sheet header of Sales, 5 tuples, 3 vectors",
     [](auto& b) { vorn::writeSheetHeader(b, "Sales", 5, 3); },
     "0C 3A 00 00 FF FF FF 00 CC CC CC 00 CC CC CC 00 01 00 01 06 00 53 61 6C 65 73 00 00 06 00 "
     "00 00 04 00 00 00 00 00 00 08 00 48 00 FF FF FF FF 08 00 12 00 FF FF FF FF 00 00 00 00"},
    {"sheet header with an empty title", [](auto& b) { vorn::writeSheetHeader(b, "", 0, 0); },
     "0C 35 00 00 FF FF FF 00 CC CC CC 00 CC CC CC 00 01 00 01 01 00 00 00 01 00 00 00 01 00 "
     "00 00 00 00 00 08 00 48 00 FF FF FF FF 08 00 12 00 FF FF FF FF 00 00 00 00"},
    {"first font", [](auto& b) { vorn::writeFontRecord(b, 12, "Helvetica"); },
     "07 12 00 0C 00 00 00 0A 00 48 65 6C 76 65 74 69 63 61 00"},
    {"second font", [](auto& b) { vorn::writeFontRecord(b, 14, "Helvetica Bold"); },
     "07 17 00 0E 00 00 00 0F 00 48 65 6C 76 65 74 69 63 61 20 42 6F 6C 64 00"},
    {"number 1.5 at column 2, row 0", [](auto& b) { vorn::writeNumberCell(b, 2, 0, 1.5); },
     "03 17 00 00 00 00 02 00 00 00 00 00 82 01 00 00 00 00 00 00 00 00 F8 3F"},
    {"error at column 0, row 1", [](auto& b) { vorn::writeStatusCell(b, 0, 1, 30); },
     "03 11 00 00 00 00 00 00 01 00 00 00 00 00 00 00 1E 00"},
    {"not available at column 0, row 1", [](auto& b) { vorn::writeStatusCell(b, 0, 1, 0); },
     "03 11 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00"},
    {"string ab at column 1, row 3", [](auto& b) { vorn::writeStringCell(b, 1, 3, ab, 2); },
     "03 14 00 00 00 00 01 00 03 00 00 00 01 00 00 00 03 00 61 62 00"},
    {"end record", [](auto& b) { vorn::writeEndRecord(b); }, "02 02 00"},
    // The last column and row the fields hold are written; one past them is left out.
    {"number at the last column and row",
     [](auto& b) { vorn::writeNumberCell(b, 32767, INT32_MAX, 0.0); },
     "03 17 00 00 00 00 FF 7F FF FF FF 7F 82 01 00 00 00 00 00 00 00 00 00 00"},
    {"cells past the column field",
     [](auto& b) {
         vorn::writeNumberCell(b, 32768, 0, 1.0);
         vorn::writeStatusCell(b, 65536, 0, 0);
         vorn::writeStringCell(b, 98304, 0, ab, 2);
     },
     ""},
    {"cells past the row field",
     [](auto& b) {
         vorn::writeNumberCell(b, 0, int64_t{INT32_MAX} + 1, 1.0);
         vorn::writeStatusCell(b, 0, int64_t{1} << 32, 30);
         vorn::writeStringCell(b, 0, int64_t{INT32_MAX} + 1, ab, 2);
     },
     ""},
    {"empty string", [](auto& b) { vorn::writeStringCell(b, 0, 0, ab, 0); }, ""},
};

TEST_F(SheetWriterTest, WritesEachRecordByteForByte) {
    for (const WriterCase& c : writerCases) {
        length = 0;
        c.write(buf);
        EXPECT_EQ(written(), toHex(fromHex(c.bytes))) << c.name;
    }
}

TEST_F(SheetWriterTest, TitleOfFifteenCharactersGivesLength68) {
    vorn::writeSheetHeader(buf, "ABCDEFGHIJKLMNO", 0, 0);
    ASSERT_EQ(length, 69);
    EXPECT_EQ(buf.block[1] | buf.block[2] << 8, 68);
    EXPECT_EQ(buf.block[19], 16);  // the title's count
    EXPECT_EQ(0, std::memcmp(buf.block + 21, "ABCDEFGHIJKLMNO", 16));
}

struct CountCase {
    int32_t tuples, vectors;
    int32_t rowCount;
    int16_t columnCount;
};

// Each count plus 1 is held within its field: the 32-bit row count saturates and the 16-bit
// column count is clamped rather than wrapped onto another count.
TEST_F(SheetWriterTest, CountsPlusOneSaturateInTheirFields) {
    const CountCase cases[] = {
        {5, 3, 6, 4},
        {-1, -1, 0, 0},
        {INT32_MAX, 32766, INT32_MAX, 32767},
        {INT32_MAX - 1, 32767, INT32_MAX, 32767},
        {INT32_MIN, 70000, INT32_MIN + 1, 32767},
        {0, INT32_MAX, 1, 32767},
        {0, -40000, 1, -32768},
        {0, INT32_MIN, 1, -32768},
    };
    for (const CountCase& c : cases) {
        length = 0;
        vorn::writeSheetHeader(buf, "", c.tuples, c.vectors);
        ASSERT_EQ(length, 54);
        EXPECT_EQ(le::i32(buf.block + 23), c.rowCount) << c.tuples;
        EXPECT_EQ(le::i16(buf.block + 27), c.columnCount) << c.vectors;
    }
}

// A string's count is a signed 16-bit field holding its characters plus the zero byte. Strings
// were once cut at the 65517 characters the record's u16 length can frame, which gave counts
// that a host reads as negative; 32766 characters are the most whose count stays positive.
TEST_F(SheetWriterTest, LongStringKeepsItsCountAPositiveInt16) {
    for (int n : {32766, 32767, 65518, 200000}) {
        length = 0;
        std::vector<unsigned char> s(static_cast<size_t>(n), 'x');
        s.at(32765) = 'y';
        vorn::writeStringCell(buf, 0, 0, s.data(), n);
        ASSERT_NE(buf.block, nullptr);
        ASSERT_EQ(length, 19 + 32766) << n;
        EXPECT_EQ(buf.block[1] | buf.block[2] << 8, 18 + 32766);
        EXPECT_EQ(static_cast<int16_t>(buf.block[16] | buf.block[17] << 8), 32767);
        EXPECT_EQ(buf.block[18 + 32765], 'y');
        EXPECT_EQ(buf.block[18 + 32766], 0);
    }
}

// Records are appended after whatever the block holds, growing it as they go; the block a writer
// returns is the buffer's current one.
TEST_F(SheetWriterTest, CellsPastTheBlockEndGrowItAndReturnTheMovedBlock) {
    length = 1010;
    unsigned char* before = buf.block;
    unsigned char* after = vorn::writeNumberCell(buf, 2, 0, 1.5);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, buf.block);
    EXPECT_EQ(buf.capacity, 2048);
    EXPECT_EQ(toHex(Bytes(buf.block + 1010, buf.block + length)),
              "03 17 00 00 00 00 02 00 00 00 00 00 82 01 00 00 00 00 00 00 00 00 F8 3F");
}

TEST_F(SheetWriterTest, RefusedGrowthLeavesNullAndWritesNothingMore) {
    length = 1010;
    testalloc::failCall(1);
    EXPECT_EQ(vorn::writeStringCell(buf, 0, 0, ab, 2), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(vorn::writeNumberCell(buf, 0, 0, 1.0), nullptr);
    EXPECT_EQ(vorn::writeStatusCell(buf, 0, 0, 0), nullptr);
    EXPECT_EQ(vorn::writeEndRecord(buf), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(testalloc::liveBlocks(), 0);
}

}  // namespace
