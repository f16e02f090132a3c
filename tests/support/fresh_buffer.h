// A fresh 1024-byte GrowBuffer from the test allocator, as an import starts one: each test
// appends to `buf` (`length` names its length); the block is released and leaks checked after it.
#pragma once

#include <gtest/gtest.h>

#include "buffer/grow_buffer.h"
#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"

class FreshBufferTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testalloc::reset();
        buf.block = static_cast<unsigned char*>(MMalloc(1024));
    }
    void TearDown() override {
        MFree(buf.block);
        EXPECT_EQ(testalloc::liveBlocks(), 0);
    }
    vorn::GrowBuffer buf{nullptr, 0, 1024};
    int& length = buf.length;
};
