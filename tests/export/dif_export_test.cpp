#include "export/dif_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "export/dif_writer.h"
#include "tests/support/record_stream.h"
#include "tests/support/stream_checks.h"
#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"

using records::Bytes;
using records::kBot;
using records::kEmpty;
using records::kEod;
using records::Stream;

namespace {

// Exports an exact-size copy of `bytes` (so a read past the block is a sanitizer error), checks
// that the result is a sound text in a live host block, and releases it.
std::string exportText(const Bytes& bytes) {
    std::unique_ptr<unsigned char[]> input(new unsigned char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), input.get());
    int before = testalloc::liveBlocks();
    int length = -1;
    void* block = vorn::exportDif(input.get(), static_cast<int>(bytes.size()), length);
    if (!block) {
        ADD_FAILURE() << "null result";
        return "";
    }
    auto* text = static_cast<unsigned char*>(block);
    EXPECT_EQ(streamcheck::checkDifText(text, length), "");
    EXPECT_TRUE(testalloc::isLive(block));
    EXPECT_EQ(testalloc::liveBlocks(), before + 1) << "only the text block may outlive the call";
    std::string result(reinterpret_cast<char*>(text), static_cast<size_t>(length));
    MFree(block);
    return result;
}

std::string exportText(const Stream& s) {
    return exportText(s.bytes);
}

// The allocator calls of one export, as "malloc 2048", "realloc 4096", "free".
std::vector<std::string> allocationLog(const Stream& s) {
    testalloc::reset();
    exportText(s);
    std::vector<std::string> log;
    const auto& calls = testalloc::calls();
    for (size_t i = 0; i + 1 < calls.size(); ++i) {  // the last call is the test's MFree
        const testalloc::Call& c = calls[i];
        switch (c.kind) {
            case testalloc::Kind::Malloc:
                log.push_back("malloc " + std::to_string(c.size));
                break;
            case testalloc::Kind::Realloc:
                log.push_back("realloc " + std::to_string(c.size));
                break;
            case testalloc::Kind::Free:
                log.push_back("free");
                break;
        }
    }
    return log;
}

std::string numericEntry(const std::string& number) {
    return "0," + number + "\nV\n";
}
std::string stringEntry(const std::string& text) {
    return "1,0\n\"" + text + "\"\n";
}
std::string repeat(const std::string& piece, int times) {
    std::string s;
    for (int i = 0; i < times; ++i) s += piece;
    return s;
}

TEST(ExportText, WorkedExampleByteForByte) {
    std::string text = exportText(records::workedExample());
    EXPECT_EQ(text, records::kWorkedExampleText);
    EXPECT_EQ(text.size(), 146u);
}

TEST(ExportText, EmptySheetIs78Bytes) {
    const Stream streams[] = {
        Stream().end(), Stream().raw(1, 0x1234, {}),  // the end record's length is unused
        Stream(),                                     // not even an end record
        Stream().record(0, {6, 4}).record(6, Bytes(8, 0)).end(),  // no value records
    };
    for (const Stream& s : streams) {
        std::string text = exportText(s);
        EXPECT_EQ(text, records::kEmptySheetText);
        EXPECT_EQ(text.size(), 78u);
    }
}

TEST(ExportText, NullInputOrNegativeLengthIsAnEmptySheet) {
    Bytes bytes = records::workedExample().bytes;
    const std::pair<const unsigned char*, int> inputs[] = {{nullptr, 100}, {bytes.data(), -5}};
    for (auto [input, inputLength] : inputs) {
        int length = -1;
        void* block = vorn::exportDif(input, inputLength, length);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(std::string(static_cast<char*>(block), length), records::kEmptySheetText);
        MFree(block);
    }
}

TEST(ExportText, EntriesForEachShapeOfSheet) {
    std::string cr = "a\r\nb\nc\r";
    std::string codePage = "\x80\xE9,\xFF;'\"\\";
    struct Case {
        const char* name;
        Stream stream;
        std::string text;
    };
    const Case cases[] = {
        {"one cell at row 0, column 0: the empty sheet's header", Stream().number(0, 0, 2.5).end(),
         records::header(1, 1) + numericEntry("2.500000") + kEod},
        {"first cell at column 3: three empty string entries first", Stream().number(3, 0, 1).end(),
         records::header(4, 1) + repeat(kEmpty, 3) + numericEntry("1.000000") + kEod},
        {"cells in rows 0 and 3 only: rows 1 and 2 are empty tuples",
         Stream().number(0, 0, 1).number(0, 3, 2).end(),
         records::header(1, 4) + numericEntry("1.000000") + repeat(kBot, 3) +
             numericEntry("2.000000") + kEod},
        {"a tuple ends with its last cell", Stream().number(0, 0, 1).number(2, 1, 2).end(),
         records::header(3, 2) + numericEntry("1.000000") + kBot + repeat(kEmpty, 2) +
             numericEntry("2.000000") + kEod},
        {"an empty label gives the empty string entry",
         Stream().label(1, 0, "").number(2, 0, 1).end(),
         records::header(3, 1) + kEmpty + kEmpty + numericEntry("1.000000") + kEod},
        {"a formula gives its current value", Stream().formula(0, 0, -12.5, 40).end(),
         records::header(1, 1) + numericEntry("-12.500000") + kEod},
        {"the label prefix is never written",
         Stream().label(0, 0, "x", '^').label(1, 0, "y", '"').end(),
         records::header(2, 1) + stringEntry("x") + stringEntry("y") + kEod},
        {"code page bytes are copied unchanged, but for the quote",
         Stream().label(0, 0, codePage).end(),
         records::header(1, 1) + stringEntry("\x80\xE9,\xFF;'\"\"\\") + kEod},
        {"carriage returns and line feeds in a label become spaces",
         Stream().label(0, 0, cr).label(1, 0, "\n").end(),
         records::header(2, 1) + stringEntry("a  b c ") + stringEntry(" ") + kEod},
        {"infinities and NaNs give DIF's error value, formula values too",
         Stream()
             .number(0, 0, std::numeric_limits<double>::infinity())
             .number(1, 0, -std::numeric_limits<double>::infinity())
             .number(2, 0, std::numeric_limits<double>::quiet_NaN())
             .formula(3, 0, -std::numeric_limits<double>::quiet_NaN(), 40)
             .number(4, 0, 1)
             .end(),
         records::header(5, 1) + repeat("0,0\nERROR\n", 4) + numericEntry("1.000000") + kEod},
        {"the highest position", Stream().number(32767, 32767, 7).end(),
         records::header(32768, 32768) + repeat(kBot, 32767) + repeat(kEmpty, 32767) +
             numericEntry("7.000000") + kEod},
    };
    for (const Case& c : cases) EXPECT_EQ(exportText(c.stream), c.text) << c.name;
}

// Every double quote of a label is written twice, wherever it stands among the bytes the
// writer takes eight at a time; line breaks are still written as spaces.
TEST(ExportText, QuotesInLabelsAreWrittenDoubled) {
    const std::pair<std::string, std::string> cases[] = {
        {"say \"hi\"", "say \"\"hi\"\""},
        {"\"", "\"\""},
        {"\"\"", "\"\"\"\""},
        {"\"a", "\"\"a"},
        {"a\"", "a\"\""},
        {"1234567\"", "1234567\"\""},
        {"12345678\"", "12345678\"\""},
        {"\"2345678abcdefgh", "\"\"2345678abcdefgh"},
        {"12345678abcdefg\"", "12345678abcdefg\"\""},
        {"12345678abcdefgh\"ijk", "12345678abcdefgh\"\"ijk"},
        {"a\"\r\nb\n\"", "a\"\"  b \"\""},
        {"12345678\r2345678\"", "12345678 2345678\"\""},
    };
    for (const auto& [label, line] : cases)
        EXPECT_EQ(exportText(Stream().label(0, 0, label).end()),
                  records::header(1, 1) + stringEntry(line) + kEod)
            << label;
}

// Labels of every length up to 40 from quotes, line breaks and other bytes, each the last
// record of its block: the text is the label with its quotes doubled and line breaks as spaces.
TEST(ExportText, GeneratedLabelsWithQuotes) {
    std::mt19937 random(5);
    const char bytes[] = {'a', 'b', '"', '\r', '\n', ' ', '\xFF'};
    for (int round = 0; round < 2000; ++round) {
        std::string label, line;
        for (int n = static_cast<int>(random() % 41); n > 0; --n) {
            char c = bytes[random() % 7 < 4 ? random() % 2 : random() % 7];
            label += c;
            line += c == '\r' || c == '\n' ? std::string(" ")
                    : c == '"'             ? "\"\""
                                           : std::string(1, c);
        }
        EXPECT_EQ(exportText(Stream().label(0, 0, label)),
                  records::header(1, 1) + stringEntry(line) + kEod)
            << label;
    }
}

// Records other than 1, 14, 15 and 16 change nothing, wherever they stand.
TEST(ExportText, OtherRecordTypesLeaveTheTextUnchanged) {
    Stream s;
    s.record(0, {6, 4}).record(6, Bytes(8, 0)).record(0, {}).number(0, 0, 1.5);
    s.record(13, Stream::cell(1, 0)).record(0x800E, Stream().number(1, 0, 9).bytes);
    s.label(2, 0, "abc").record(12, {1, 2, 3, 4, 5}).record(51, {'s', 0});
    s.record(-1 & 0xFFFF, Stream::cell(5, 5)).formula(1, 2, 3.0, 200).record(100, Bytes(300, 7));
    s.end();
    EXPECT_EQ(exportText(s), records::kWorkedExampleText);
}

// A label leaving `remaining` bytes after the header (69 bytes for sheets up to 9 x 9) and its
// entry: the length of the text before the next record is then 2048 - remaining.
Stream labelLeaving(int remaining) {
    int textLength = 2048 - remaining - 69 - 7;
    return Stream().label(0, 0, std::string(static_cast<size_t>(textLength), 'x'));
}

// `n` characters, the first `quotes` of them double quotes.
std::string quotesFirst(int n, int quotes) {
    return std::string(static_cast<size_t>(quotes), '"') +
           std::string(static_cast<size_t>(n - quotes), 'q');
}

TEST(ExportGrowth, AllocatorCallsAreExactlyTheDoublingsTheTestsAskFor) {
    using Log = std::vector<std::string>;
    const Log none{"malloc 2048"};
    const Log once{"malloc 2048", "realloc 4096"};
    struct Case {
        const char* name;
        Stream stream;
        Log log;
    };
    Stream bigLabel = Stream().label(0, 0, std::string(5000, 'L')).end();
    const Case cases[] = {
        {"a 5000-character label first", bigLabel, {"malloc 2048", "realloc 4096", "realloc 8192"}},
        {"256 bytes left before a record: no doubling", labelLeaving(256).record(0, {}).end(),
         none},
        {"255 bytes left before a record of any type: one doubling",
         labelLeaving(255).record(0, {}).end(), once},
        {"255 bytes left before the end record: no test", labelLeaving(255).end(), none},
        {"256 bytes left after one BOT entry", labelLeaving(256 + 9).number(0, 2, 1).end(), none},
        {"255 bytes left after one BOT entry", labelLeaving(255 + 9).number(0, 2, 1).end(), once},
        {"256 bytes left after one empty string entry", labelLeaving(256 + 7).number(3, 0, 1).end(),
         none},
        {"255 bytes left after one empty string entry", labelLeaving(255 + 7).number(3, 0, 1).end(),
         once},
        // Runs of empty entries or of tuples (one-digit counts keep the header's size): the test
        // before each one still counts.
        {"256 bytes left after 6 empty string entries",
         labelLeaving(256 + 6 * 7).number(8, 0, 1).end(), none},
        {"255 bytes left after 6 empty string entries",
         labelLeaving(255 + 6 * 7).number(8, 0, 1).end(), once},
        {"256 bytes left after 7 BOT entries", labelLeaving(256 + 7 * 9).number(0, 8, 1).end(),
         none},
        {"255 bytes left after 7 BOT entries", labelLeaving(255 + 7 * 9).number(0, 8, 1).end(),
         once},
        // (The numeric entry's own exact test cannot show here: the EOD entry after it needs
        // more.)
        {"a 313-byte numeric entry with 300 bytes left",
         labelLeaving(300).number(1, 0, 1e300).end(), once},
        {"the EOD entry with 10 bytes left", labelLeaving(10).end(), none},
        {"the EOD entry with 9 bytes left", labelLeaving(9).end(), once},
        // A label is as long as it is written, each quote twice.
        {"5000 quotes are written as 10000 characters",
         Stream().label(0, 0, std::string(5000, '"')).end(),
         {"malloc 2048", "realloc 4096", "realloc 8192", "realloc 16384"}},
        {"200 characters and 83 quotes with 300 bytes left: no doubling",
         labelLeaving(300).label(1, 0, quotesFirst(200, 83)).end(), none},
        {"200 characters and 91 quotes with 300 bytes left: one doubling",
         labelLeaving(300).label(1, 0, quotesFirst(200, 91)).end(), once},
    };
    for (const Case& c : cases) EXPECT_EQ(allocationLog(c.stream), c.log) << c.name;
}

// The number entry near the block's end takes the other path of the writer: same text.
TEST(ExportGrowth, NumbersWrittenNearTheEndOfTheBlockAreWhole) {
    std::string big = "1" + std::string(300, '0') + ".000000";
    for (int remaining : {400, 323, 322, 314, 313, 300, 256}) {
        Stream s = labelLeaving(remaining);
        s.number(1, 0, 1e300).number(2, 0, -0.5).end();
        std::string label(static_cast<size_t>(2048 - remaining - 76), 'x');
        EXPECT_EQ(exportText(s), records::header(3, 1) + stringEntry(label) + numericEntry(big) +
                                     numericEntry("-0.500000") + kEod)
            << remaining;
    }
}

// Error values near the block's end: whole, and after the same doublings as numbers.
TEST(ExportGrowth, ErrorValuesWrittenNearTheEndOfTheBlockAreWhole) {
    for (int remaining = 256; remaining <= 300; ++remaining) {
        Stream s = labelLeaving(remaining);
        s.number(1, 0, std::numeric_limits<double>::infinity()).end();
        Stream same = labelLeaving(remaining);
        same.number(1, 0, 1).end();
        std::string label(static_cast<size_t>(2048 - remaining - 76), 'x');
        EXPECT_EQ(exportText(s), records::header(2, 1) + stringEntry(label) + "0,0\nERROR\n" + kEod)
            << remaining;
        EXPECT_EQ(allocationLog(s), allocationLog(same)) << remaining;
    }
}

// A label with quotes near the end of the block, where the growth test needs its written
// length: the same text at every room left.
TEST(ExportGrowth, LabelsWithQuotesWrittenNearTheEndOfTheBlockAreWhole) {
    for (int remaining = 256; remaining <= 420; ++remaining) {
        for (int quotes : {0, 1, 83, 91, 200}) {
            Stream s = labelLeaving(remaining);
            s.label(1, 0, quotesFirst(200, quotes)).end();
            std::string first(static_cast<size_t>(2048 - remaining - 76), 'x');
            std::string second = std::string(static_cast<size_t>(2 * quotes), '"') +
                                 std::string(static_cast<size_t>(200 - quotes), 'q');
            EXPECT_EQ(exportText(s),
                      records::header(2, 1) + stringEntry(first) + stringEntry(second) + kEod)
                << remaining << " " << quotes;
        }
    }
}

// Refused at any point, the export gives a null result with length 0 and leaves no block.
TEST(ExportAllocation, EveryCallRefusedInTurnReleasesEverything) {
    Stream outOfOrder;
    for (int row = 40; row >= 0; --row) outOfOrder.label(0, row, std::string(200, 'o'));
    outOfOrder.end();
    const Stream streams[] = {records::workedExample(),
                              Stream().label(0, 0, std::string(5000, 'L')).end(), outOfOrder};
    for (const Stream& s : streams) {
        testalloc::reset();
        exportText(s);
        int calls = testalloc::allocationCalls();
        for (int refused = 1; refused <= calls; ++refused) {
            testalloc::reset();
            testalloc::failCall(refused);
            int length = -1;
            void* block = vorn::exportDif(s.bytes.data(), s.size(), length);
            EXPECT_EQ(block, nullptr) << "refused call " << refused;
            EXPECT_EQ(length, 0);
            EXPECT_EQ(testalloc::liveBlocks(), 0);
        }
        testalloc::reset();
        testalloc::failCall(calls + 1);
        EXPECT_EQ(exportText(s).substr(0, 5), "TABLE");
    }
}

// One cell at the last column in each of 32768 rows: a 557 KB stream whose text would take
// 7.5 GB of empty string entries. It was written up to the block's limit (1 GiB of memory and a
// second's work) before the refusal; the dimension pass's bound of the text refuses it first, in
// row-major order and out of it, without a block of any size.
TEST(ExportAllocation, TextThatCannotFitABlockIsRefusedBeforeItIsWritten) {
    Stream inOrder, reversed;
    for (int row = 0; row < 32768; ++row) inOrder.number(32767, row, 1.0);
    for (int row = 32767; row >= 0; --row) reversed.number(32767, row, 1.0);
    inOrder.end();
    reversed.end();
    ASSERT_EQ(inOrder.size(), 32768 * 17 + 4);
    for (const Stream* s : {&inOrder, &reversed}) {
        testalloc::reset();
        int length = -1;
        EXPECT_EQ(vorn::exportDif(s->bytes.data(), s->size(), length), nullptr);
        EXPECT_EQ(length, 0);
        EXPECT_EQ(testalloc::liveBlocks(), 0);
        // The text's first block and, out of order, the index of 8 bytes a record.
        EXPECT_LE(testalloc::peakBytes(), 2048 + 7 + 32768 * 8);
    }
    testalloc::reset();
}

TEST(ExportAllocation, HostCapOnBlockSizeGivesNullNotAShortText) {
    testalloc::reset();
    testalloc::capSize(4096);
    int length = -1;
    Stream s = Stream().label(0, 0, std::string(5000, 'L')).end();
    EXPECT_EQ(vorn::exportDif(s.bytes.data(), s.size(), length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(testalloc::liveBlocks(), 0);
    testalloc::reset();
}

// Offsets where each record of a well-formed stream ends.
std::vector<int> recordEnds(const Bytes& b) {
    std::vector<int> ends;
    for (size_t at = 0; at + 4 <= b.size();) {
        at += 4 + (b[at + 2] | (b[at + 3] << 8));
        ends.push_back(static_cast<int>(at));
    }
    return ends;
}

// Cut anywhere, a stream exports as the complete records before the cut do.
TEST(ExportMalformed, TruncatedAtEveryByteGivesTheTextOfItsWholeRecords) {
    Stream s = records::workedExample();
    std::vector<int> ends = recordEnds(s.bytes);
    for (int cut = 0; cut <= s.size(); ++cut) {
        int whole = 0;
        for (int end : ends)
            if (end <= cut) whole = end;
        Bytes prefix(s.bytes.begin(), s.bytes.begin() + cut);
        Bytes wholeRecords(s.bytes.begin(), s.bytes.begin() + whole);
        EXPECT_EQ(exportText(prefix), exportText(wholeRecords)) << "cut at " << cut;
    }
    EXPECT_EQ(exportText(Bytes(s.bytes.begin(), s.bytes.begin() + ends.back() - 4)),
              records::kWorkedExampleText);
}

TEST(ExportMalformed, RecordThatCannotBeFramedEndsTheStreamWithACompleteText) {
    Bytes number = Stream::cell(1, 0);
    records::putDouble(number, 2.0);
    const Bytes tails[] = {
        Stream().raw(0, 32767, {1, 2}).number(1, 0, 2).end().bytes,  // length past the block
        Stream().raw(14, 14, number).bytes,                          // one byte short
        Stream().raw(14, -1, number).number(1, 0, 2).end().bytes,    // negative length
        Stream().raw(0, -32768, {}).number(1, 0, 2).end().bytes,
        {0x0E, 0x00, 0x0D},  // a header that does not fit
    };
    std::string expected = records::header(1, 1) + numericEntry("1.000000") + kEod;
    for (const Bytes& tail : tails) {
        Stream s = Stream().number(0, 0, 1);
        s.bytes.insert(s.bytes.end(), tail.begin(), tail.end());
        EXPECT_EQ(exportText(s), expected);
    }
}

TEST(ExportMalformed, ShortValueRecordsAreSteppedOverAndUnterminatedLabelsEndWithTheRecord) {
    Stream s;
    Bytes shortNumber = Stream::cell(5, 5);
    shortNumber.resize(12);
    s.record(14, shortNumber).record(15, Stream::cell(6, 6));  // not counted in the dimensions
    Bytes unterminated = Stream::cell(0, 0);
    for (char c : std::string("'open")) unterminated.push_back(static_cast<unsigned char>(c));
    s.record(15, unterminated).number(1, 0, 1).end();
    EXPECT_EQ(exportText(s),
              records::header(2, 1) + stringEntry("open") + numericEntry("1.000000") + kEod);
}

// A test oracle: the DIF text of cells given in row-major order, each with its whole entry.
struct Cell {
    int column, row;
    std::string entry;
};

std::string difText(const std::vector<Cell>& cells) {
    int columns = 1, rows = 1;
    for (const Cell& c : cells) {
        columns = std::max(columns, c.column + 1);
        rows = std::max(rows, c.row + 1);
    }
    std::string text = records::header(columns, rows);
    int row = 0, column = 0;
    for (const Cell& c : cells) {
        for (; row < c.row; ++row, column = 0) text += kBot;
        for (; column < c.column; ++column) text += kEmpty;
        text += c.entry;
        column = c.column + 1;
    }
    return text + kEod;
}

TEST(ExportOrder, StreamOutOfOrderExportsLikeItsSortedForm) {
    Stream sorted = records::workedExample();
    Stream reversed;
    reversed.record(0, {6, 4}).formula(1, 2, 3.0).record(12, {1, 2, 3, 4, 5});
    reversed.label(2, 0, "abc").number(0, 0, 1.5).end();
    Stream columnsBackwards = Stream().label(2, 0, "abc").number(0, 0, 1.5).formula(1, 2, 3).end();
    EXPECT_EQ(exportText(reversed), records::kWorkedExampleText);
    EXPECT_EQ(exportText(columnsBackwards), exportText(sorted));
}

TEST(ExportOrder, LaterRecordForAPositionWins) {
    Stream s;
    s.number(0, 0, 1).label(1, 0, "first").number(0, 0, 2).formula(1, 0, 3).label(0, 1, "x");
    s.number(0, 1, 4).end();
    EXPECT_EQ(exportText(s), difText({{0, 0, numericEntry("2.000000")},
                                      {1, 0, numericEntry("3.000000")},
                                      {0, 1, numericEntry("4.000000")}}));
}

TEST(ExportOrder, RecordsAtNegativePositionsAreLeftOut) {
    Stream s;
    s.number(-1, 0, 1).number(0, 0, 2).label(9, -1, "gone").label(-32768, -32768, "gone");
    s.number(1, 0, 3).end();
    // Even the dimensions ignore them: column 9 never shows.
    EXPECT_EQ(exportText(s),
              difText({{0, 0, numericEntry("2.000000")}, {1, 0, numericEntry("3.000000")}}));
}

// measureRecords once raised the highest row and column before it left out a record at a
// negative position; the export then took its dimensions from the index, so it did not show.
TEST(DimensionPass, RecordsAtNegativePositionsDoNotCountTowardTheDimensions) {
    Stream s;
    s.number(0, 0, 1).label(9, -1, "gone").number(-1, 7, 2).number(2, 1, 3).end();
    vorn::Dimensions d = vorn::measureRecords(s.bytes.data(), static_cast<int>(s.bytes.size()));
    EXPECT_EQ(d.highestColumn, 2);
    EXPECT_EQ(d.highestRow, 1);
    EXPECT_EQ(d.placedRecords, 2);
    EXPECT_FALSE(d.rowMajor);
}

// Out of order, the one temporary block holds an 8-byte key per value record at a position
// that can be written (and up to 7 bytes to align them), however long the records are.
TEST(ExportOrder, IndexIsATemporaryBlockOnlyForStreamsOutOfOrder) {
    Stream inOrder = records::workedExample();
    EXPECT_EQ(allocationLog(inOrder), std::vector<std::string>{"malloc 2048"});
    Stream outOfOrder = Stream().number(1, 0, 1).label(0, 0, std::string(500, 'x'));
    outOfOrder.number(-1, 3, 2).record(12, {1, 2, 3}).formula(0, 0, 2).end();
    std::vector<std::string> log = allocationLog(outOfOrder);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], "malloc 2048");
    EXPECT_EQ(log[1], "malloc 31");
    EXPECT_EQ(log[2], "free");
    EXPECT_EQ(testalloc::calls()[2].block, testalloc::calls()[1].result);
}

// Random cells in random order, with repeats, negative positions and other records between
// them, against the oracle given the cells that remain, in row-major order.
TEST(ExportOrder, RandomStreamsExportTheirCellsInRowMajorOrder) {
    std::mt19937 random(7);
    const std::pair<double, const char*> numbers[] = {
        {1.5, "1.500000"}, {-0.25, "-0.250000"}, {1e6, "1000000.000000"}, {0.0078125, "0.007813"}};
    for (int round = 0; round < 200; ++round) {
        Stream s;
        std::map<std::pair<int, int>, std::string> cells;  // (row, column) -> entry
        int count = 1 + static_cast<int>(random() % 120);
        for (int i = 0; i < count; ++i) {
            int row = static_cast<int>(random() % 30) - 2;
            int column = static_cast<int>(random() % 12) - 1;
            std::string entry;
            switch (random() % 4) {
                case 0: {
                    auto [value, text] = numbers[random() % 4];
                    s.number(column, row, value);
                    entry = numericEntry(text);
                    break;
                }
                case 1: {
                    auto [value, text] = numbers[random() % 4];
                    s.formula(column, row, value, static_cast<int>(random() % 30));
                    entry = numericEntry(text);
                    break;
                }
                case 2: {
                    std::string text(random() % 300, static_cast<char>('a' + random() % 26));
                    s.label(column, row, text);
                    entry = stringEntry(text);
                    break;
                }
                default: {
                    int type = static_cast<int>(random() % 13);
                    s.record(type == 1 ? 13 : type, Bytes(random() % 9, 1));  // 1 would end it
                    break;
                }
            }
            if (!entry.empty() && row >= 0 && column >= 0) cells[{row, column}] = entry;
        }
        if (random() % 2) s.end();
        std::vector<Cell> ordered;
        for (const auto& [position, entry] : cells)
            ordered.push_back({position.second, position.first, entry});
        ASSERT_EQ(exportText(s), difText(ordered)) << "round " << round;
    }
}

}  // namespace
