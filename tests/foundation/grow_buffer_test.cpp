#include "buffer/grow_buffer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "tests/support/fresh_buffer.h"
#include "tests/support/test_allocator.h"

using testalloc::Kind;

namespace {

class GrowBufferTest : public FreshBufferTest {
  protected:
    std::vector<int> reallocSizes() const {
        std::vector<int> sizes;
        for (const auto& c : testalloc::calls())
            if (c.kind == Kind::Realloc) sizes.push_back(c.size);
        return sizes;
    }
};

unsigned char* putByte(vorn::GrowBuffer& buf, uint8_t v) {
    unsigned char* p = vorn::append(buf, 1);
    if (p) *p = v;
    return p;
}

TEST_F(GrowBufferTest, SingleBytesKeepOneByteSpareThenDouble) {
    for (int i = 0; i < 1023; ++i) ASSERT_NE(putByte(buf, static_cast<uint8_t>(i)), nullptr);
    EXPECT_EQ(buf.capacity, 1024);
    EXPECT_TRUE(reallocSizes().empty());
    putByte(buf, 0xAB);
    EXPECT_EQ(buf.capacity, 2048);
    EXPECT_EQ(reallocSizes(), std::vector<int>{2048});
    EXPECT_EQ(length, 1024);
    EXPECT_EQ(buf.block[1023], 0xAB);
    EXPECT_EQ(buf.block[1022], 1022 & 0xFF);
}

TEST_F(GrowBufferTest, DoubleNeverPassesTheEndOfTheBlock) {
    length = 1016;  // exactly 8 bytes left
    uint64_t bits;
    double value = 1.5;
    std::memcpy(&bits, &value, 8);
    vorn::store64(vorn::append(buf, 8), bits);
    EXPECT_EQ(buf.capacity, 2048);
    EXPECT_EQ(length, 1024);
    const unsigned char expected[] = {0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    EXPECT_EQ(0, memcmp(buf.block + 1016, expected, 8));
}

TEST_F(GrowBufferTest, LongRunDoublesAsOftenAsNeededInOneCall) {
    std::vector<unsigned char> run(4 * 1024 + 100, 'x');
    std::memcpy(vorn::append(buf, static_cast<int>(run.size())), run.data(), run.size());
    EXPECT_EQ(buf.capacity, 8 * 1024);
    EXPECT_EQ(reallocSizes(), (std::vector<int>{2048, 4096, 8192}));
    EXPECT_EQ(length, static_cast<int>(run.size()));
}

TEST_F(GrowBufferTest, AppendsAreLittleEndianAndTwosComplement) {
    putByte(buf, 0x7F);
    vorn::store16(vorn::append(buf, 2), -1);
    vorn::store16(vorn::append(buf, 2), 0x12345);  // low 16 bits only
    vorn::store32(vorn::append(buf, 4), -2);
    vorn::store32(vorn::append(buf, 4), 341);
    std::memcpy(vorn::append(buf, 3), "ab", 3);
    const unsigned char expected[] = {0x7F, 0xFF, 0xFF, 0x45, 0x23, 0xFE, 0xFF, 0xFF,
                                      0xFF, 0x55, 0x01, 0x00, 0x00, 'a',  'b',  0};
    ASSERT_EQ(length, static_cast<int>(sizeof expected));
    EXPECT_EQ(0, memcmp(buf.block, expected, sizeof expected));
}

// Every allocation of a growing sequence refused in turn: the buffer gives up cleanly, the
// caller's length drops to 0, and no block is left behind. A refusal the sequence never reaches
// (one call past its last growth) leaves it whole.
TEST_F(GrowBufferTest, RefusedGrowthReleasesTheBlockAndStaysFailed) {
    // 5000 words of 4 bytes grow the block from 1024 bytes five times.
    const std::vector<int> growths = {2048, 4096, 8192, 16384, 32768};
    const int kGrowths = static_cast<int>(growths.size());
    MFree(buf.block);
    for (int refused = 1; refused <= kGrowths + 1; ++refused) {
        testalloc::reset();
        length = 0;
        buf.block = static_cast<unsigned char*>(MMalloc(1024));
        buf.capacity = 1024;
        testalloc::failCall(refused);
        unsigned char* last = buf.block;
        for (int i = 0; i < 5000 && last; ++i) {
            last = vorn::append(buf, 4);
            if (last) vorn::store32(last, i);
        }
        if (refused > kGrowths) {
            ASSERT_NE(last, nullptr);
            EXPECT_EQ(length, 20000);
            EXPECT_EQ(reallocSizes(), growths);
            MFree(buf.block);
            continue;
        }
        ASSERT_EQ(last, nullptr) << "refused call " << refused;
        EXPECT_EQ(length, 0);
        EXPECT_EQ(buf.block, nullptr);
        EXPECT_EQ(testalloc::liveBlocks(), 0);
        EXPECT_EQ(putByte(buf, 1), nullptr);  // stays failed
        EXPECT_EQ(length, 0);
    }
    buf.block = nullptr;
}

TEST_F(GrowBufferTest, DoublingPastTheIntRangeIsRefusedWithoutAskingTheHost) {
    buf.capacity = 1 << 30;
    testalloc::reset();
    buf = vorn::grown(buf, int64_t{1} << 30);
    EXPECT_EQ(buf.block, nullptr);
    EXPECT_EQ(buf.capacity, 0);
    EXPECT_TRUE(reallocSizes().empty());
}

TEST_F(GrowBufferTest, LengthNearTheIntRangeDoesNotWrap) {
    length = INT_MAX - 4;  // as if the block were that large; growth must refuse, not wrap
    buf.capacity = INT_MAX - 3;
    EXPECT_EQ(vorn::append(buf, 10), nullptr);
    EXPECT_EQ(length, 0);
}

}  // namespace
