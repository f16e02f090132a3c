// Every allocator call of a conversion refused in turn, first to last: each run must end with a
// null result, an output length of 0 and no block left behind, never with a crash. The test
// allocator hands out blocks of exactly the size asked for and moves every block it resizes, so
// under the sanitizers an undersized write or a stale pointer is caught as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/host_binding.h"
#include "tests/support/record_stream.h"
#include "tests/support/stream_checks.h"
#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"

namespace {

using Bytes = std::vector<unsigned char>;
enum class Direction { Import, Export };

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A DIF table large enough to double the output block several times.
Bytes bigDif() {
    std::string s =
        "TABLE\n0,1\n\"grows\"\nVECTORS\n0,4\n\"\"\nTUPLES\n0,500\n\"\"\nDATA\n0,0\n\"\"\n";
    for (int row = 0; row < 500; ++row) {
        s += "-1,0\nBOT\n0," + std::to_string(row) + ".25\nV\n1,0\n\"row " + std::to_string(row) +
             "\"\n0,0\nNA\n0,0\nERROR\n";
    }
    return text(s + "-1,0\nEOD\n");
}

// Rows and columns in order, a long label, wide gaps: the text block doubles several times.
Bytes bigRecords(bool reversed) {
    records::Stream out;
    out.record(0, {6, 4});
    for (int i = 0; i < 400; ++i) {
        int row = reversed ? 399 - i : i;
        out.number(0, row, row * 1.5).label(3, row, "label " + std::to_string(row));
    }
    out.label(200, 401, std::string(5000, 'x')).end();
    return out.bytes;
}

struct Case {
    const char* name;
    Direction direction;
    Bytes input;
};

std::vector<Case> cases() {
    std::string dir = std::string(VORNDIF_SOURCE_DIR) + "/examples/";
    return {
        {"sales example", Direction::Import, fileBytes(dir + "sales.dif")},
        {"two titles", Direction::Import,
         text("TABLE\n0,1\n\"first\"\nTABLE\n0,1\n\"second\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n0,"
              "1\nV\n")},
        {"growing import", Direction::Import, bigDif()},
        {"growing export", Direction::Export, bigRecords(false)},
        {"export out of order", Direction::Export, bigRecords(true)},
    };
}

void* convert(Direction d, Bytes& input, int& length) {
    hostview::Filter* f = hostview::filter();
    int n = static_cast<int>(input.size());
    return d == Direction::Import ? f->importFile(input.data(), n, length, nullptr, nullptr)
                                  : f->exportFile(input.data(), n, length, nullptr, nullptr);
}

// Converts once with every request granted, leaving the allocator's log of that run.
void convertWhole(Case& c) {
    testalloc::reset();
    int length = 0;
    void* whole = convert(c.direction, c.input, length);
    ASSERT_NE(whole, nullptr);
    MFree(whole);
}

void expectCleanRefusal(Case& c) {
    int length = 12345;
    void* result = convert(c.direction, c.input, length);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(testalloc::liveBlocks(), 0);
    MFree(result);
}

TEST(FaultInjection, EveryRefusedAllocationEndsCleanly) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        convertWhole(c);
        int needed = testalloc::allocationCalls();
        ASSERT_GE(needed, 2) << "the case should grow its block at least once";
        for (int refused = 1; refused <= needed; ++refused) {
            SCOPED_TRACE("refused call " + std::to_string(refused));
            testalloc::reset();
            testalloc::failCall(refused);
            expectCleanRefusal(c);
        }
    }
}

// A host that refuses any block past a size: a result that would need more ends as a clean
// refusal, the same path a stream or text beyond the 32-bit capacity takes.
TEST(SizeLimits, OutputBeyondWhatTheHostGivesIsRefused) {
    for (Case& c : cases()) {
        SCOPED_TRACE(c.name);
        convertWhole(c);
        int64_t largest = 0;
        for (const auto& call : testalloc::calls()) largest = std::max<int64_t>(largest, call.size);
        testalloc::reset();
        testalloc::capSize(largest - 1);
        expectCleanRefusal(c);
        testalloc::capSize(0);
    }
}

}  // namespace
