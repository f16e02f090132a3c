// vornhost's pure functions, called directly: what they give for the cases that matter, without
// a process in between.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "export/number_text.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/direction.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/records.h"

namespace vornhost {
namespace {

TEST(CellNames, ColumnLettersRunAsASpreadsheetShowsThem) {
    struct Case {
        unsigned column;
        const char* letters;
    } cases[] = {
        {0, "A"},    {25, "Z"},    {26, "AA"},     {51, "AZ"},      {52, "BA"},
        {701, "ZZ"}, {702, "AAA"}, {16383, "XFD"}, {32767, "AVLH"}, {4294967295u, "MWLQKWV"}};
    for (const Case& c : cases) EXPECT_EQ(columnLetters(c.column), c.letters) << c.column;
}

TEST(CellNames, RowsCountFromOneAndTheLastRowDoesNotWrap) {
    EXPECT_EQ(cellName(0, 0), "A1");
    EXPECT_EQ(cellName(6, 1), "B7");
    EXPECT_EQ(cellName(32767, 26), "AA32768");
    EXPECT_EQ(cellName(4294967295u, 0), "A4294967296");
}

TEST(Counts, NounAgreesWithTheCount) {
    EXPECT_EQ(count(0, "cell", "cells"), "0 cells");
    EXPECT_EQ(count(1, "cell", "cells"), "1 cell");
    EXPECT_EQ(count(2, "cell", "cells"), "2 cells");
}

// The loss report's reading of what the export's text does to each kind of value.
TEST(RecordLosses, EachValueIsJudgedAsTheExportWritesIt) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        long rounded, zero, notFinite;
    } cases[] = {
        {0.0, 0, 0, 0},
        {-0.0, 0, 0, 0},
        {1.5, 0, 0, 0},
        {0.000001, 0, 0, 0},
        {123456.789012, 0, 0, 0},
        {0.1, 0, 0, 0},
        {1e15, 0, 0, 0},
        {1e300, 0, 0, 0},
        {0.0000015, 1, 0, 0},
        {1.0 / 3, 1, 0, 0},
        {123456789.1234567, 1, 0, 0},
        {4e-7, 0, 1, 0},
        {-1e-300, 0, 1, 0},
        {5e-7, 1, 0, 0},
        {inf, 0, 0, 1},
        {-inf, 0, 0, 1},
        {std::nan(""), 0, 0, 1},
    };
    for (const Case& c : cases) {
        Losses writing(false), judged(false);
        RecordStreamWriter writer(writing);
        writer.number(0, 0, c.value);
        noteRecordLosses(writer.finish().front().records, judged);
        EXPECT_EQ(judged.count(Loss::Rounded), c.rounded) << c.value;
        EXPECT_EQ(judged.count(Loss::WrittenAsZero), c.zero) << c.value;
        EXPECT_EQ(judged.count(Loss::NotFinite), c.notFinite) << c.value;
        // The writer noted the same as it wrote the record.
        for (Loss kind : {Loss::Rounded, Loss::WrittenAsZero, Loss::NotFinite})
            EXPECT_EQ(writing.count(kind), judged.count(kind)) << c.value;
    }
}

// The report judges a number without writing its text. Judged against the text itself, read
// back: values next to six-decimal ones (where a text holds or just fails), and values of random
// bits, in every binade from the smallest the text can hold to where all doubles are integers.
TEST(RecordLosses, NumbersAreJudgedAsTheirTextReadsBack) {
    auto textGivesBack = [](double v) {
        char text[vorn::kNumberTextRoom];
        const char* end = vorn::writeNumberText(text, v);
        const char* begin = text[0] == '-' ? text + 1 : text;
        double back = 0;
        std::from_chars(begin, end, back);
        return begin == text ? back : -back;
    };
    std::vector<double> values;
    for (double start : {0.0, 1.0, 12.0, 1e3, 1e5, 1e7, 99999999.0, 1e8, 1.5e8, 4e8, 1e9, 5e9, 1e10,
                         3e10, 1e11, 1e12, 1e13, 1e14, 1e15})
        for (int micros : {0, 1, 2, 5, 7, 500000, 999999}) {
            double v = start + micros / 1e6;
            for (int step = 0; step < 4; ++step) {
                values.push_back(v);
                v = std::nextafter(v, 2 * v);
            }
        }
    uint64_t state = 0x9E3779B97F4A7C15;
    for (int exponent = -22; exponent <= 53; ++exponent)
        for (int i = 0; i < 200; ++i) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            uint64_t bits = uint64_t(1023 + exponent) << 52 | (state & ((uint64_t{1} << 52) - 1));
            values.push_back(std::bit_cast<double>(bits));
        }
    // Powers of two, whose double below lies nearer than the one above, and the edge of zero.
    for (int exponent = -22; exponent <= 53; ++exponent)
        values.push_back(std::ldexp(1.0, exponent));
    for (double v : {5e-7, std::nextafter(5e-7, 0.0), std::nextafter(5e-7, 1.0)})
        values.push_back(v);
    values.push_back(9007199254740991.0);
    values.push_back(9007199254740992.0);
    long kept = 0, zero = 0, rounded = 0;
    for (double magnitude : values)
        for (double v : {magnitude, -magnitude}) {
            if (v == 0) continue;
            Losses losses(false);
            losses.noteNumber(v, 0, 0);
            double back = textGivesBack(v);
            bool isZero = back == 0, isRounded = back != v && !isZero;
            EXPECT_EQ(losses.count(Loss::WrittenAsZero), isZero ? 1 : 0) << std::to_string(v);
            EXPECT_EQ(losses.count(Loss::Rounded), isRounded ? 1 : 0) << std::to_string(v);
            kept += back == v, zero += isZero, rounded += isRounded;
        }
    // Each outcome is among the values, so no one answer passes.
    EXPECT_GT(kept, 0);
    EXPECT_GT(zero, 0);
    EXPECT_GT(rounded, 0);
}

TEST(RecordLosses, LabelsWithLineBreaksAreNamedByCell) {
    Losses writing(false), judged(true);
    RecordStreamWriter writer(writing);
    writer.label(0, 0, "plain");
    writer.label(0, 1, "two\nlines");
    writer.label(2, 0, "cr\ronly");
    noteRecordLosses(writer.finish().front().records, judged);
    EXPECT_EQ(judged.count(Loss::LineBreaks), 2);
    EXPECT_EQ(writing.count(Loss::LineBreaks), 2);
    ASSERT_EQ(judged.lines().size(), 1u);
    EXPECT_NE(judged.lines()[0].find(": B1, A3"), std::string::npos) << judged.lines()[0];
}

TEST(RecordLosses, LabelCutToWhatARecordHoldsIsCountedOnce) {
    Losses losses(false);
    RecordStreamWriter writer(losses);
    writer.label(0, 0, std::string(kMaxLabelText + 1, 'x'));
    writer.label(0, 1, std::string(kMaxLabelText, 'x'));
    writer.label(0, 2, std::string("zero\0byte", 9));
    writer.finish();
    EXPECT_EQ(losses.count(Loss::CutText), 2);
}

TEST(CsvNumbers, OnlyWholeFiniteNumbersAreNumbers) {
    struct Case {
        const char* field;
        bool number;
        double value;
    } cases[] = {
        {"1", true, 1},    {"-2.5", true, -2.5}, {"+3", true, 3},    {"1e3", true, 1000},
        {".5", true, 0.5}, {"", false, 0},       {"+", false, 0},    {"+-1", false, 0},
        {"1 ", false, 0},  {" 1", false, 0},     {"1,5", false, 0},  {"inf", false, 0},
        {"nan", false, 0}, {"1e999", false, 0},  {"0x10", false, 0}, {"abc", false, 0},
    };
    for (const Case& c : cases) {
        double v = -1;
        EXPECT_EQ(csvNumber(c.field, v), c.number) << c.field;
        if (c.number) {
            EXPECT_EQ(v, c.value) << c.field;
        }
    }
}

// 32-bit x86's from_chars rounds these twice on the x87 and reads them one bit off; the
// compiler reads each literal exactly.
TEST(CsvNumbers, ReadExactlyWhereTheX87RoundsTwice) {
    struct Case {
        const char* field;
        double value;
    } cases[] = {
        {"3.064738314416306e+28", 3.064738314416306e+28},
        {"-2.39596537774407e+33", -2.39596537774407e+33},
        {"4.700454445891145e+36", 4.700454445891145e+36},
    };
    for (const Case& c : cases) {
        double v = 0;
        EXPECT_TRUE(csvNumber(c.field, v)) << c.field;
        EXPECT_EQ(v, c.value) << c.field;
    }
}

// The guess reads the first 64 KiB, up to the last whole line there: what follows does not
// sway it, and a line the look cuts in two is not counted.
TEST(SeparatorGuess, LooksAtTheFirstLinesOnly) {
    auto separator = [](const std::string& text, CsvFormat format = {}) {
        std::vector<std::string> notes;
        return readDialect(text, format, notes).separator;
    };
    std::string semicolons;
    while (semicolons.size() < 64 * 1024 - 6) semicolons += "a;b;c\n";
    std::string commas;
    for (int i = 0; i < 20000; ++i) commas += "1,2\n";
    EXPECT_EQ(separator(semicolons + commas), ';');
    EXPECT_EQ(separator(commas + semicolons), ',');
    // Only one whole line of ';' fits before the look ends inside a long line of commas.
    std::string cut = "a;b\n" + std::string(70 * 1024, ',') + "\n";
    EXPECT_EQ(separator(cut), ';');
    EXPECT_EQ(separator("1,5\n2,5\n", {.decimal = ','}), ';');
    EXPECT_EQ(separator(""), ',');
}

TEST(FileTypes, TheExtensionNamesTheTypeInAnyCase) {
    EXPECT_EQ(fileType("a.dif"), "dif");
    EXPECT_EQ(fileType("dir.x/A.DIF"), "dif");
    EXPECT_EQ(fileType("b.Wk1"), "wk1");
    EXPECT_EQ(fileType("t.TSV"), "tsv");
    EXPECT_EQ(fileType("c.txt"), "");
    EXPECT_EQ(fileType("noext"), "");
}

TEST(Directions, ConvertTakesOnlyThePairsItDoes) {
    Args args;
    args.command = "convert";
    args.verb = Verb::Convert;
    std::string error;
    EXPECT_EQ(conversionFor(args, "a.dif", "vorn", error), Conversion::Import);
    EXPECT_EQ(conversionFor(args, "a.dif", "csv", error), Conversion::ImportCsv);
    EXPECT_EQ(conversionFor(args, "a.csv", "dif", error), Conversion::ExportCsv);
    EXPECT_EQ(conversionFor(args, "a.wks", "dif", error), Conversion::Export);
    EXPECT_EQ(conversionFor(args, "a.vorn", "csv", error), Conversion::StreamCsv);
    EXPECT_TRUE(error.empty());
    EXPECT_FALSE(conversionFor(args, "a.csv", "vorn", error));
    EXPECT_NE(error.find("cannot convert csv to vorn"), std::string::npos) << error;
}

}  // namespace
}  // namespace vornhost
