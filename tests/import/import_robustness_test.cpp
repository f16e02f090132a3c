// Whatever the bytes, the import ends with a sound stream (or null for text that is not DIF),
// reads nothing outside the input, and leaves no block behind but its result.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "import/number_parse.h"
#include "tests/import/unit_import.h"
#include "tests/support/test_allocator.h"

using testalloc::Kind;

namespace {

const std::string smallFile =
    "TABLE\r\n0,1\r\n\"Sales\"\r\nVECTORS\r\n0,3\r\n\"\"\r\nTUPLES\r\n0,2\r\n\"\"\r\nDATA\r\n0,"
    "0\r\n"
    "\"\"\r\n-1,0\r\nBOT\r\n0,1.5\r\nV\r\n1,0\r\n\"ab\"\r\n0,0\r\nNA\r\n-1,0\r\nBOT\r\n0,-2e3\r\n"
    "ERROR\r\n1,0\r\n\"x\"\r\n-1,0\r\nEOD\r\n";

class RobustnessTest : public ::testing::Test {
  protected:
    void SetUp() override { testalloc::reset(); }
    void TearDown() override { EXPECT_EQ(testalloc::liveBlocks(), 0); }
};

// Cut at every byte, each text imports to a complete stream; the cut text's cells are a prefix
// of the whole file's, except that the last one may be cut short.
TEST_F(RobustnessTest, TruncationAtEveryByteGivesASoundStream) {
    auto whole = importText(smallFile);
    ASSERT_EQ(whole.problem, "");
    ASSERT_EQ(whole.sheet.cells.size(), 5u);
    for (size_t n = 0; n <= smallFile.size(); ++n) {
        auto got = importText(smallFile.substr(0, n));
        if (n < 5) {
            EXPECT_TRUE(got.isNull) << n;
            EXPECT_EQ(got.length, 0);
            continue;
        }
        ASSERT_FALSE(got.isNull) << n;
        ASSERT_EQ(got.problem, "") << n;
        EXPECT_EQ(got.length, static_cast<int>(got.bytes.size()));
        const auto& cells = got.sheet.cells;
        ASSERT_LE(cells.size(), whole.sheet.cells.size()) << n;
        for (size_t i = 0; i + 1 < cells.size(); ++i)
            EXPECT_EQ(cells[i], whole.sheet.cells[i]) << n << " cell " << i;
    }
}

// A zero byte ends the text: the import is the same as of the text cut there.
TEST_F(RobustnessTest, ZeroByteAnywhereActsAsTheEndOfTheText) {
    for (size_t at = 0; at < smallFile.size(); ++at) {
        std::string withZero = smallFile;
        withZero[at] = '\0';
        auto got = importText(withZero);
        auto cut = importText(smallFile.substr(0, at));
        EXPECT_EQ(got.isNull, cut.isNull) << at;
        EXPECT_EQ(got.bytes, cut.bytes) << at;
    }
}

// Every entry kind cut at every byte, and runs of odd bytes in every line position.
TEST_F(RobustnessTest, OddBytesInEveryEntryGiveASoundStream) {
    const std::string header = difHeader();
    const std::string pieces[] = {"-",  "-1,0", "0",   "0,",   "0,1e", "1",  "1,0",
                                  "\"", "\"\"", "BOT", "EOD",  "\t",   "\r", "\n",
                                  " ",  "N",    "E",   "\x80", "0,inf"};
    for (const std::string& a : pieces) {
        for (const std::string& b : pieces) {
            for (const std::string& c : pieces) {
                auto got = importText(header + a + b + "\n" + c);
                ASSERT_EQ(got.problem, "") << a << "|" << b << "|" << c;
            }
        }
    }
}

// A text with two titles and enough cells to grow the output block several times.
std::string growingFile() {
    std::string text = "TABLE\n0,1\n\"first\"\nTABLE\n0,1\n\"second\"\n" +
                       difHeader().substr(std::string("TABLE\n0,1\n\"t\"\n").size());
    text += "-1,0\nBOT\n";
    for (int i = 0; i < 400; ++i) text += "0,1.5\nV\n1,0\n\"some text\"\n";
    return text + "-1,0\nEOD\n";
}

// Each allocation refused in turn: the import gives null with length 0, releases every block it
// took, and never writes through a null or released block (the sanitizer build checks that).
TEST_F(RobustnessTest, EachRefusedAllocationGivesNullAndLeavesNothing) {
    const std::string text = growingFile();
    auto whole = importText(text);
    ASSERT_EQ(whole.problem, "");
    int calls = testalloc::allocationCalls();
    ASSERT_GE(calls, 6);  // the output block, two title copies, at least three doublings
    for (int n = 1; n <= calls; ++n) {
        testalloc::reset();
        testalloc::failCall(n);
        std::vector<unsigned char> input(text.begin(), text.end());
        int length = -1;
        void* result = vorn::importDif(input.data(), static_cast<int>(input.size()), length);
        EXPECT_EQ(result, nullptr) << "refused call " << n;
        EXPECT_EQ(length, 0) << n;
        EXPECT_EQ(testalloc::liveBlocks(), 0) << n;
        int refused = 0;
        for (const auto& c : testalloc::calls())
            if (c.kind != Kind::Free && !c.result) ++refused;
        EXPECT_EQ(refused, 1) << "nothing more is asked for after a refusal: " << n;
    }
}

// How many lines the readings of quoted values pass on to, over one import.
struct CrossingCount : vorn::NoCounts {
    static inline long lines = 0;
    static void crossing() { ++lines; }
};

// Texts where a quoted value's doubled or undoubled reading runs over many lines before it
// fails: each line is passed on to a bounded number of times in all, however many values
// begin before it, so the reading stays linear in the text.
TEST_F(RobustnessTest, FailedQuoteSearchesAreNotMadeAgain) {
    const std::string repeated[] = {
        "1,0\n\"x\n",                // no closing quote anywhere: the doubled way runs to the end
        "1,0\n\"x\nfree text\n",     // the undoubled way crosses the free line too
        "1,0\n\"a\"\"\nb\n",         // a pair ending a line that cannot close
        "1,0\n\"\n\"\n\"\n",         // lines of quotes alone
        "1,0\n\"q\"\n\"\n\"\"\n",    // quotes that cannot close, bare and paired
        "1,0\r\n\"x\r\nBOT\r\n",     // a BOT line, which only the doubled way crosses
        "1,0\r\"say \"\"a\"\"\r\r",  // CR alone, a pair ending the line
        "1,0\n\"x\n0,1\nV\n2,0\n\"\"y\n",  // entries the doubled way crosses
        "1,0\n\"\"\"\nq\n",                // a run of quotes ending the first line
    };
    for (const std::string& unit : repeated) {
        std::string text = difHeader();
        const int units = 3000;
        for (int i = 0; i < units; ++i) text += unit;
        long lines = static_cast<long>(std::count(text.begin(), text.end(), '\n') +
                                       std::count(text.begin(), text.end(), '\r'));
        std::vector<unsigned char> input(text.begin(), text.end());
        int length = 0;
        CrossingCount::lines = 0;
        void* stream = vorn::importDifWith<vorn::parseNumber, true, CrossingCount>(
            input.data(), static_cast<int>(input.size()), length);
        ASSERT_NE(stream, nullptr);
        MFree(stream);
        EXPECT_LE(CrossingCount::lines, 3 * lines) << unit;
    }
}

}  // namespace
