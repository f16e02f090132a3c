// The two readings of a cell record: the checked one (every field checked, the problem that
// breaks a record) and the fast one (fixed offsets, for a stream just written). On streams the
// writers make they must give the cells the tests' own strict reader finds, and each other's; on
// every change of a byte, and every cut, the fast reading gives the checked reading's cells
// wherever that finds the cells sound, and never reads outside the bytes (the sanitizers see).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "formats/sheet_stream.h"
#include "tests/support/byte_changes.h"
#include "tests/support/sheet_stream.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The cells by the checked reading, record by record from past the magic; `problem` empty when
// every cell record is sound and the records are framed up to an end record.
struct Checked {
    std::vector<vorn::SheetCell> cells;
    std::string problem;
};

Checked readChecked(std::span<const unsigned char> bytes) {
    Checked out;
    const unsigned char* p = bytes.data();
    size_t at = sizeof vorn::kSheetMagic;
    while (true) {
        if (bytes.size() < at + vorn::kPayloadAt) {
            out.problem = "cut short";
            return out;
        }
        const size_t size = vorn::recordSize(p + at);
        if (size < vorn::kPayloadAt || size > bytes.size() - at) {
            out.problem = "misframed";
            return out;
        }
        if (p[at] == vorn::kEndRecord) return out;
        if (p[at] == vorn::kCellRecord) {
            vorn::SheetCell c{};
            std::string_view text;
            std::string unusual;
            if (!vorn::readPlainCell(p + at, size, at, c, text)) {
                vorn::SheetCell general{};
                if (auto problem = vorn::describeCell(p + at, size, at, general, text, unusual)) {
                    out.problem = *problem;
                    return out;
                }
                c = general;
            }
            out.cells.push_back(c);
        }
        at += size;
    }
}

std::vector<vorn::SheetCell> readFast(std::span<const unsigned char> bytes) {
    std::vector<vorn::SheetCell> cells;
    vorn::FastCells fast(bytes);
    for (vorn::SheetCell c; fast.next(c);) {
        // The value a reader fetches lies inside the bytes.
        if (c.kind == vorn::CellKind::Number) (void)vorn::cellNumber(bytes, c);
        if (c.kind == vorn::CellKind::String) (void)vorn::cellText(bytes, c).size();
        cells.push_back(c);
    }
    return cells;
}

// A cell of either reading as the tests' own reader gives it.
sheetstream::Cell asTestCell(std::span<const unsigned char> bytes, const vorn::SheetCell& c) {
    switch (c.kind) {
        case vorn::CellKind::Number:
            return sheetstream::number(c.column, c.row, vorn::cellNumber(bytes, c));
        case vorn::CellKind::String:
            return sheetstream::text(c.column, c.row, std::string(vorn::cellText(bytes, c)));
        case vorn::CellKind::NotAvailable:
            return sheetstream::status(c.column, c.row, vorn::kNotAvailable);
        case vorn::CellKind::Error:
            return sheetstream::status(c.column, c.row, vorn::kErrorValue);
    }
    return {};
}

// A sheet of random cells of every kind, at places up to the fields' limits, with strings of
// lengths from one to the longest a cell carries; `cells` what it holds.
Bytes generatedSheet(unsigned seed, std::vector<sheetstream::Cell>& cells) {
    std::mt19937 random(seed);
    Bytes out;
    EXPECT_TRUE(vorn::putFileHeader(out, 850));
    EXPECT_TRUE(vorn::putSheetHeader(out, "generated", 1000, 100));
    EXPECT_TRUE(vorn::putFontRecord(out, 12, "Helvetica"));
    EXPECT_TRUE(vorn::putFontRecord(out, 14, "Helvetica Bold"));
    for (int i = 0; i < 2000; ++i) {
        const int column = random() % 8 == 0 ? static_cast<int>(vorn::kMaxColumn)
                                             : static_cast<int>(random() % 300);
        const int32_t row = random() % 8 == 0 ? INT32_MAX : static_cast<int32_t>(random() % 5000);
        const unsigned kind = random() % 4;
        if (kind == 0) {
            const double v = std::ldexp(static_cast<double>(random()) - 2e9,
                                        static_cast<int>(random() % 2000) - 1000);
            EXPECT_TRUE(vorn::putNumberCell(out, column, row, v));
            cells.push_back(sheetstream::number(column, row, v));
        } else if (kind == 1) {
            const int code = random() % 2 ? vorn::kNotAvailable : vorn::kErrorValue;
            EXPECT_TRUE(vorn::putStatusCell(out, column, row, code));
            cells.push_back(sheetstream::status(column, row, code));
        } else {
            const unsigned pick = random() % 100;
            const int n = pick == 0   ? vorn::kMaxStringCell
                          : pick < 10 ? 1 + static_cast<int>(random() % 2000)
                                      : 1 + static_cast<int>(random() % 40);
            std::string text(static_cast<size_t>(n), ' ');
            for (char& ch : text) ch = static_cast<char>(1 + random() % 255);
            unsigned char* at = vorn::putStringCell(out, column, row, n);
            EXPECT_NE(at, nullptr);
            if (at) std::memcpy(at, text.data(), text.size());
            cells.push_back(sheetstream::text(column, row, text));
        }
    }
    EXPECT_TRUE(vorn::putEndRecord(out));
    return out;
}

TEST(SheetCells, BothReadingsGiveWhatTheWritersWrote) {
    for (unsigned seed = 1; seed <= 3; ++seed) {
        std::vector<sheetstream::Cell> written;
        const Bytes bytes = generatedSheet(seed, written);
        sheetstream::Sheet strict;
        ASSERT_EQ(sheetstream::decode(bytes.data(), static_cast<int>(bytes.size()), strict), "");
        ASSERT_EQ(strict.cells, written);
        const Checked checked = readChecked(bytes);
        ASSERT_EQ(checked.problem, "");
        std::vector<sheetstream::Cell> read;
        for (const vorn::SheetCell& c : checked.cells) read.push_back(asTestCell(bytes, c));
        EXPECT_EQ(read, written) << "seed " << seed;
        EXPECT_EQ(readFast(bytes), checked.cells) << "seed " << seed;
    }
}

// Where the checked reading passes a changed stream, the fast reading gives the same cells; on
// the rest it stays inside the bytes.
void expectFastAsChecked(std::span<const unsigned char> bytes, const std::string& what) {
    const Checked checked = readChecked(bytes);
    const std::vector<vorn::SheetCell> fast = readFast(bytes);
    if (checked.problem.empty()) {
        EXPECT_EQ(fast, checked.cells) << what;
    }
}

TEST(SheetCells, FastReadingGivesTheCheckedCellsOnEveryChangedByte) {
    Bytes bytes;
    ASSERT_TRUE(vorn::putFileHeader(bytes, 850));
    ASSERT_TRUE(vorn::putSheetHeader(bytes, "t", 3, 4));
    ASSERT_TRUE(vorn::putNumberCell(bytes, 0, 0, 1.5));
    unsigned char* text = vorn::putStringCell(bytes, 1, 0, 3);
    ASSERT_NE(text, nullptr);
    std::memcpy(text, "abc", 3);
    ASSERT_TRUE(vorn::putStatusCell(bytes, 2, 1, vorn::kNotAvailable));
    ASSERT_TRUE(vorn::putStatusCell(bytes, 32767, 2147483647, vorn::kErrorValue));
    ASSERT_TRUE(vorn::putEndRecord(bytes));
    testbytes::forEachChange(bytes, expectFastAsChecked);
}

// What the checked reading says of a cell record that breaks the stream, and of fixed fields
// of an unusual value, which do not.
TEST(SheetCells, CheckedReadingNamesTheProblem) {
    auto cell = [](std::initializer_list<unsigned> tail) {
        Bytes record{vorn::kCellRecord, 0, 0, 0, 0, 0, 2, 0, 5, 0, 0, 0};
        record.insert(record.end(), tail.begin(), tail.end());
        vorn::store16(record.data() + vorn::kRecordLengthAt,
                      static_cast<int64_t>(record.size()) - 1);
        return record;
    };
    struct Case {
        Bytes record;
        const char* problem;  // empty: sound
        const char* unusual;
    } cases[] = {
        {cell({0, 0, 0, 0, 30, 0}), "", ""},
        {cell({0x82, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}), "", ""},
        {cell({1, 0, 0, 0, 2, 0, 'x', 0}), "", ""},
        {cell({1, 0, 0, 0, 1, 0, 0}), "", ""},
        {cell({0, 0, 7, 0, 30, 0}), "", "+14 is 7 (always 0)"},
        {cell({0, 0, 0, 0, 5, 0}), "a status cell with code 5 (0 or 30 expected)", ""},
        {cell({9, 0, 0, 0, 0, 0}), "a cell of kind 9 (386, 0 or 1 expected)", ""},
        {cell({1, 0, 0, 0, 0, 0, 0}), "a counted string of count 0", ""},
        {cell({1, 0, 0, 0, 2, 0, 'x', 'y'}), "a counted string without its zero byte", ""},
        {cell({1, 0, 0, 0, 4, 0, 'x', 0}),
         "length 19 is too short for its fields (they take at least 21)", ""},
        {cell({0, 0, 0, 0, 30, 0, 0}), "length 18 is longer than its fields (17)", ""},
        {cell({0x82, 1, 0, 0, 0, 0}),
         "length 17 is too short for its fields (they take at least 23)", ""},
        {cell({0, 0}), "length 13 is too short for its fields (they take at least 17)", ""},
    };
    // A row of -1 breaks the stream.
    Bytes negative = cell({0, 0, 0, 0, 0, 0});
    vorn::store32(negative.data() + vorn::kCellRowAt, -1);
    for (const Case& k : cases) {
        vorn::SheetCell c{};
        std::string_view text;
        std::string unusual;
        auto problem = vorn::describeCell(k.record.data(), k.record.size(), 100, c, text, unusual);
        EXPECT_EQ(problem.value_or(""), k.problem) << sheetstream::toHex(k.record);
        EXPECT_EQ(unusual, k.unusual) << sheetstream::toHex(k.record);
        // The fixed offsets take exactly the records that are sound with no unusual field.
        vorn::SheetCell plain{};
        std::string_view plainText;
        const bool sound = !problem && unusual.empty();
        EXPECT_EQ(vorn::readPlainCell(k.record.data(), k.record.size(), 100, plain, plainText),
                  sound)
            << sheetstream::toHex(k.record);
        if (sound) {
            EXPECT_EQ(plain, c);
            EXPECT_EQ(plainText, text);
        }
    }
    vorn::SheetCell c{};
    std::string_view text;
    std::string unusual;
    EXPECT_EQ(
        vorn::describeCell(negative.data(), negative.size(), 0, c, text, unusual).value_or(""),
        "a cell in row -1");
}

}  // namespace
