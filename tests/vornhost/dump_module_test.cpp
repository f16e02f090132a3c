// vornhost dump: a sheet stream read back and shown as a grid, as records and as CSV, and every
// way a stream can be broken reported with the offset where it breaks.
#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "tests/support/javascript_number.h"
#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::Outcome;
using hostrun::SheetStream;
using hostrun::vornhost;
using jsnumber::javaScriptText;

class Dump : public hostrun::ScratchTest {
  protected:
    Outcome dump(const std::string& stream, std::vector<std::string> options = {}) {
        hostrun::writeFile(path("in.vorn"), stream);
        options.insert(options.begin(), {"dump", path("in.vorn")});
        return vornhost(options);
    }
};

TEST_F(Dump, GridShowsTitleSizeAndAlignedCellsOfTheUsedRowsAndColumns) {
    SheetStream s("Budget", 4, 3);
    s.text(0, 0, "Item").text(1, 0, "Cost").text(2, 0, "Note");
    s.text(0, 1, "Rent").number(1, 1, 1250.5).status(2, 1, 30);
    s.text(0, 3, "Caf\x82").number(1, 3, -3).status(2, 3, 0).end();  // row 3 of 4 is empty
    Outcome r = dump(s.bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "title  \"Budget\"\n"
              "size   4 rows x 3 columns, as the sheet header declares\n"
              "cells  9 in rows 1-4 and columns A-C: 2 numbers, 5 strings, 1 #N/A, 1 #ERROR\n"
              "\n"
              "   A     B       C\n"
              "1  Item  Cost    Note\n"
              "2  Rent  1250.5  #ERROR\n"
              "4  Caf\u00e9      -3    #N/A\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Dump, GridKeepsEachCellOnOneLineAndCutsLongText) {
    SheetStream s;
    s.text(0, 0, "a\r\nb\tc \"q\"").text(1, 0, std::string(40, 'x')).end();
    Outcome r = dump(s.bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "1  a\\r\\nb\\tc \"q\"  " + std::string(23, 'x') + "\u2026\n"))
        << r.out;
}

TEST_F(Dump, GridOfAHugeSparseSheetShowsItsFewCellsWithTheirAddresses) {
    SheetStream s("Far", 1, 1);
    s.number(0, 0, 1).number(702, 9, 2).number(65535, INT_MAX, 3).end();
    Outcome r = dump(s.bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "in rows 1-2147483648 and columns A-CRXP")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n" + std::string(10, ' ') + "  A  AAA  CRXP\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\n2147483648" + std::string(13, ' ') + "3\n")) << r.out;
}

TEST_F(Dump, GridIsCappedAndSaysWhatWasLeftOut) {
    SheetStream s;
    for (int row = 0; row < 150; ++row)
        for (int column = 0; column < 20; ++column) s.number(column, row, row * 100 + column);
    Outcome r = dump(s.end().bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out,
                         "(shown: 12 of 20 used columns, 100 of 150 used rows; --csv "
                         "writes every cell)"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "\n100  9900")) << r.out;
    EXPECT_FALSE(contains(r.out, "\n101  ")) << r.out;
    EXPECT_TRUE(contains(r.out, "  L\n")) << r.out;
    EXPECT_FALSE(contains(r.out, "  M")) << r.out;
}

TEST_F(Dump, EmptySheetSaysSo) {
    Outcome r = dump(SheetStream("Nothing", 1, 1).end().bytes());
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(contains(r.out, "cells  none\n")) << r.out;
    r = dump(SheetStream().end().bytes(), {"--csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
}

TEST_F(Dump, RecordsListEveryRecordWithOffsetTypeLengthAndFields) {
    SheetStream s("T", 2, 2);
    s.number(0, 0, 1.5).status(1, 0, 30).text(0, 1, "a\"b").end();
    Outcome r = dump(s.bytes(), {"--records"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "offset  type  length  record\n"
              "     0     -       8  magic \"Vorn QRT\"\n"
              "     8     1      14  file header: code page 850\n"
              "    23    12      54  sheet header: title \"T\", 2 rows, 2 columns\n"
              "    78     7      18  font 12 \"Helvetica\"\n"
              "    97     7      23  font 14 \"Helvetica Bold\"\n"
              "   121     3      23  cell A1 (row 0, column 0): number 1.5\n"
              "   145     3      17  cell B1 (row 0, column 1): status 30 (#ERROR)\n"
              "   163     3      21  cell A2 (row 1, column 0): string \"a\\\"b\"\n"
              "   185     2       2  end record\n");
}

TEST_F(Dump, RecordsPointOutFixedFieldsThatAreNotTheUsualValue) {
    SheetStream s;
    std::string payload = SheetStream::cellPayload(0, 0, 386, std::string(8, '\0'));
    payload[0] = 7;
    s.record(3, payload).end();
    Outcome r = dump(s.bytes(), {"--records"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "number 0  [unusual: +3 is 7 (always 0)]\n")) << r.out;
}

TEST_F(Dump, CsvWritesEveryRowAndColumnUpToTheLastUsedOnesWithCrLf) {
    SheetStream s;
    s.number(2, 3, 5).text(0, 1, "x").status(1, 1, 0).status(2, 1, 30).end();
    Outcome r = dump(s.bytes(), {"--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ",,\r\nx,#N/A,#ERROR\r\n,,\r\n,,5\r\n");
}

// Streams in order are written as they are walked, with the width known so far: a later row
// wider than the first ones, or cells that begin past row 1, must still give every row the
// table's full width.
TEST_F(Dump, CsvOfCellsInOrderGivesEveryRowTheFullWidth) {
    struct Case {
        const char* name;
        std::function<void(SheetStream&)> cells;
        const char* csv;
    } cases[] = {
        {"first row widest",
         [](SheetStream& s) { s.text(0, 0, "a").text(1, 0, "b").text(2, 0, "c").number(0, 1, 1); },
         "a,b,c\r\n1,,\r\n"},
        {"a later row wider",
         [](SheetStream& s) { s.text(0, 0, "a").number(0, 1, 1).number(3, 1, 2).number(1, 2, 3); },
         "a,,,\r\n1,,,2\r\n,3,,\r\n"},
        {"first cell past row 1, then wider",
         [](SheetStream& s) { s.text(1, 2, "p").text(3, 3, "q"); },
         ",,,\r\n,,,\r\n,p,,\r\n,,,q\r\n"},
        {"empty rows between full ones",
         [](SheetStream& s) { s.number(0, 0, 1).number(1, 0, 2).number(0, 3, 3).number(1, 3, 4); },
         "1,2\r\n,\r\n,\r\n3,4\r\n"},
        {"one cell", [](SheetStream& s) { s.status(0, 0, 30); }, "#ERROR\r\n"},
        {"no cells", [](SheetStream&) {}, ""},
    };
    for (const Case& c : cases) {
        SheetStream s;
        c.cells(s);
        Outcome r = dump(s.end().bytes(), {"--csv"});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, c.csv) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// The text goes out in pieces of a few megabytes as it is made: a table many pieces long, its
// long quoted fields and runs of empty rows falling across their ends, comes out whole, to a
// file and to standard output alike.
TEST_F(Dump, CsvOfManyPiecesComesOutWhole) {
    SheetStream s;
    std::string expected;
    for (int row = 0; row < 400; ++row) {
        std::string text;
        while (text.size() < 29000 + 7 * static_cast<size_t>(row))
            text += "cell \"" + std::to_string(row) + "\", ";
        s.text(0, row, text).number(1, row, row + 0.25);
        std::string quoted;
        for (char ch : text) quoted += ch == '"' ? "\"\"" : std::string(1, ch);
        expected += "\"" + quoted + "\"," + std::to_string(row) + ".25,";
        if (row % 2 == 0) {
            s.status(2, row, 0);
            expected += "#N/A";
        }
        expected += "\r\n";
    }
    for (int row = 400; row < 150000; ++row) expected += ",,\r\n";
    s.number(2, 150000, 7);
    expected += ",,7\r\n";
    ASSERT_GT(expected.size(), size_t{12} << 20);
    Outcome r = dump(s.end().bytes(), {"--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == expected)
        << "standard output differs from byte "
        << std::mismatch(r.out.begin(), r.out.end(), expected.begin(), expected.end()).first -
               r.out.begin();
    r = vornhost({"dump", path("in.vorn"), "--csv", "-o", path("out.csv")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hostrun::readFile(path("out.csv")) == expected);
}

TEST_F(Dump, CsvQuotesOnlyTheFieldsThatNeedIt) {
    struct Case {
        std::string text, field;
    } cases[] = {
        {"plain", "plain"},
        {"mid space", "mid space"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"line\nfeed", "\"line\nfeed\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {" leading", "\" leading\""},
        {"trailing ", "\"trailing \""},
        {"\ttab", "\"\ttab\""},
        {"", ""},
        {"caf\x82", "caf\u00e9"},  // the stream's cp850, as UTF-8
        {"\x22\x82\x22", "\"\"\"\u00e9\"\"\""},
    };
    SheetStream s;
    std::string expected;
    int row = 0;
    for (const Case& c : cases) {
        s.text(0, row++, c.text);
        expected += c.field + "\r\n";
    }
    Outcome r = dump(s.end().bytes(), {"--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
}

// Texts are tested and copied 16 bytes at a time: a byte that asks for quotes (or, in the
// stream's cp850, for conversion) is found wherever it lies in a text of up to 33 bytes, in
// either block, where they overlap and on their edges, with either separator; the bytes after a
// short text are not its own (the first rows' texts are followed by records whose row numbers
// are the separators' and the line ends' bytes); and a short text as the stream's last cell,
// whose 16 bytes would pass the stream's end, is written the same.
TEST_F(Dump, CsvFindsWhatAsksForQuotesAtEveryPlaceOfAText) {
    auto field = [](const std::string& text, char separator) {
        bool quoted = text.front() == ' ' || text.front() == '\t' || text.back() == ' ' ||
                      text.back() == '\t' ||
                      text.find_first_of(std::string("\"\r\n") + separator) != std::string::npos;
        std::string out;
        for (char ch : text)
            out += ch == '"' ? "\"\"" : ch == '\x82' ? "\u00e9" : std::string(1, ch);
        return quoted ? "\"" + out + "\"" : out;
    };
    std::vector<std::string> texts(64, "x");
    for (size_t length : {1, 2, 15, 16, 17, 24, 31, 32, 33})
        for (size_t at : {size_t{0}, length / 2, size_t{15}, size_t{16}, length - 1})
            for (char ch : {',', ';', '"', '\r', '\n', ' ', '\t', '\x82', 'y'})
                if (at < length) texts.push_back(std::string(length, 'x').replace(at, 1, 1, ch));
    for (char separator : {',', ';'}) {
        for (const std::string& last : {std::string("a;b"), std::string("plain")}) {
            SheetStream s;
            std::string expected;
            int row = 0;
            for (const std::string& text : texts) {
                s.text(0, row++, text);
                expected += field(text, separator) + "\r\n";
            }
            s.text(0, row, last);
            expected += field(last, separator) + "\r\n";
            Outcome r = dump(s.end().bytes(), {"--csv", "--sep", std::string(1, separator)});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, expected) << separator;
        }
    }
}

// For spreadsheets that save ';' files: their separator, the decimal comma that goes with it
// unless the point is asked for, and quotes for the fields that hold the separator.
TEST_F(Dump, CsvWithAnotherSeparatorAndDecimalMark) {
    SheetStream s;
    s.text(0, 0, "a;b").number(1, 0, 12.5).number(2, 0, -0.25).text(3, 0, "x,y");
    s.text(4, 0, "p\tq").number(5, 0, 3).number(1, 1, 0.5);
    const std::string stream = s.end().bytes();
    struct Case {
        std::vector<std::string> options;
        const char* csv;
    } cases[] = {
        {{"--sep", ";"}, "\"a;b\";12,5;-0,25;x,y;p\tq;3\r\n;0,5;;;;\r\n"},
        {{"--sep", ";", "--decimal", "."}, "\"a;b\";12.5;-0.25;x,y;p\tq;3\r\n;0.5;;;;\r\n"},
        {{"--sep", "tab"}, "a;b\t12.5\t-0.25\tx,y\t\"p\tq\"\t3\r\n\t0.5\t\t\t\t\r\n"},
        {{"--sep", "tab", "--decimal", ","},
         "a;b\t12,5\t-0,25\tx,y\t\"p\tq\"\t3\r\n\t0,5\t\t\t\t\r\n"},
        {{"--sep", "|"}, "a;b|12.5|-0.25|x,y|p\tq|3\r\n|0.5||||\r\n"},
        {{"--sep", ","}, "a;b,12.5,-0.25,\"x,y\",p\tq,3\r\n,0.5,,,,\r\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = c.options;
        options.push_back("--csv");
        Outcome r = dump(stream, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, c.csv) << c.options[1];
    }
    // A .tsv output is tab-separated without being asked.
    hostrun::writeFile(path("in.vorn"), stream);
    ASSERT_EQ(vornhost({"dump", path("in.vorn"), "--csv", "-o", path("out.tsv")}).status, 0);
    EXPECT_EQ(hostrun::readFile(path("out.tsv")), cases[2].csv);
}

// As people and spreadsheets write numbers: the shortest digits that read back, plainly from
// 1e-6 up to below 1e21 and with an exponent outside, as JavaScript's number text is.
TEST_F(Dump, CsvNumbersAreTheShortestTextThatReadsBackTheSame) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {100000, "100000"},
        {0.0001, "0.0001"},
        {0.000001, "0.000001"},
        {123456789012345678.0, "123456789012345680"},
        {1e-7, "1e-7"},
        {1e21, "1e+21"},
        {999999999999999900000.0, "999999999999999900000"},
        {-0.0, "0"},
        {0.0, "0"},
        {1250.5, "1250.5"},
        {-3, "-3"},
        {0.1, "0.1"},
        {1.0 / 3, "0.3333333333333333"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-0.0000015, "-0.0000015"},
        {1.5e-7, "1.5e-7"},
        {1e22, "1e+22"},
        {-1.25e300, "-1.25e+300"},
        {5e-324, "5e-324"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::nan(""), "nan"},
    };
    SheetStream s;
    std::string expected;
    int row = 0;
    for (const Case& c : cases) {
        s.number(0, row++, c.value);
        expected += std::string(c.text) + "\r\n";
        if (std::isfinite(c.value)) {
            EXPECT_EQ(std::strtod(c.text, nullptr), c.value) << c.text;
        }
    }
    Outcome r = dump(s.end().bytes(), {"--csv"});
    EXPECT_EQ(r.out, expected);
}

// The CSV writes decimals of a few places without the general shortest-digit search; whatever
// the path, each number's text is the JavaScript layout of what std::to_chars gives. Decimals
// k / 10^p of every length and scale (across the edges of plain notation), values on the edges
// of the short path, and doubles of any bits.
TEST_F(Dump, CsvNumbersAreWhatToCharsWritesForEveryKindOfValue) {
    std::vector<double> values = {1e5,
                                  1.2e5,
                                  100000.5,
                                  1e14,
                                  99999999999999.9,
                                  999999999999999.0,
                                  1e15,
                                  0.0001,
                                  0.00012,
                                  1e-5,
                                  1.5e-9,
                                  1e-9,
                                  1e-10,
                                  123.456,
                                  -0.05,
                                  0.3,
                                  2.5,
                                  1.0 / 3,
                                  9007199254740992.0,
                                  4.35,
                                  1.005,
                                  0.1 + 0.2,
                                  1e-7,
                                  1e-6,
                                  9.5e-7,
                                  1e20,
                                  1e21,
                                  9.999999999999999e20,
                                  120,
                                  1200000,
                                  1234567000,
                                  0.5e-3};
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    double power = 1;
    for (int p = 0; p <= 11; ++p, power *= 10) {
        for (uint64_t k = 1; k <= 120; ++k) values.push_back(static_cast<double>(k) / power);
        for (int i = 0; i < 400; ++i) {
            uint64_t digits = next() % 17 + 1;  // numerators of 1 to 17 digits
            uint64_t k =
                next() % static_cast<uint64_t>(std::pow(10.0, static_cast<double>(digits)));
            double v = static_cast<double>(k) / power;
            values.push_back(i % 2 ? -v : v);
        }
    }
    for (int i = 0; i < 2000; ++i) {
        uint64_t bits = next();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    SheetStream s;
    std::string expected;
    int row = 0;
    for (double v : values) {
        s.number(0, row++, v);
        expected += javaScriptText(v) + "\r\n";
    }
    Outcome r = dump(s.end().bytes(), {"--csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.size(), expected.size());
    // Line by line, so a mismatch names its value.
    size_t at = 0;
    for (double v : values) {
        size_t end = expected.find('\n', at) + 1;
        ASSERT_EQ(r.out.substr(at, end - at), expected.substr(at, end - at)) << v;
        at = end;
    }
}

TEST_F(Dump, CellsOutOfOrderAreSortedAndTheLaterOfTwoAtOnePositionWins) {
    SheetStream s;
    s.number(1, 1, 5).number(0, 0, 1).number(1, 1, 7).end();
    Outcome r = dump(s.bytes(), {"--csv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1,\r\n,7\r\n");
    EXPECT_TRUE(contains(r.err, "1 cell was replaced by a later cell at the same position"))
        << r.err;
}

TEST_F(Dump, AbsurdlyLargeCsvIsRefusedAndNothingIsWritten) {
    SheetStream s;
    s.number(32767, INT_MAX, 1).end();
    hostrun::writeFile(path("in.vorn"), s.bytes());
    Outcome r = vornhost({"dump", path("in.vorn"), "--csv", "-o", path("out.csv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "2147483648 rows x 32768 columns), more than the 1 GiB")) << r.err;
    EXPECT_FALSE(std::filesystem::exists(path("out.csv")));
}

TEST_F(Dump, CsvThatPassesTheLimitAfterItsFirstRowsIsRefusedWhole) {
    SheetStream s;
    s.text(0, 0, "a").number(1, 0, 1).number(0, 1, 2).number(1, 400000000, 3).end();
    Outcome r = dump(s.bytes(), {"--csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "400000001 rows x 2 columns), more than the 1 GiB")) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(Dump, ReadsStandardInput) {
    Outcome r = vornhost({"dump", "-", "--csv"}, SheetStream().number(0, 0, 2).end().bytes());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "2\r\n");
}

// Each broken stream: the bytes, where it breaks and what the message says about it.
struct Broken {
    const char* name;
    std::function<std::string(size_t& offset)> make;
    const char* problem;
};

// A sound head: magic, file header, sheet header and fonts; cells follow at offset 121.
std::string head() {
    return SheetStream("T", 1, 1).bytes();
}
constexpr size_t kFirstCell = 121;

const Broken kBroken[] = {
    {"BadMagic",
     [](size_t& at) {
         at = 0;
         return "Vorn QRX" + head().substr(8);
     },
     "it does not begin with the magic \"Vorn QRT\""},
    {"Empty",
     [](size_t& at) {
         at = 0;
         return std::string();
     },
     "magic"},
    {"FirstRecordIsNotTheFileHeader",
     [](size_t& at) {
         at = 8;
         return std::string("Vorn QRT\x02\x02\x00", 11);
     },
     "end record: the first record is of type 2, not the file header (1)"},
    {"LengthRunsPastTheEnd",
     [](size_t& at) {
         at = kFirstCell;
         return head() + "\x03" + SheetStream::i16(200) + "abc";
     },
     "cell record: length 200 runs past the end (3 bytes follow the header)"},
    {"LengthShorterThanItself",
     [](size_t& at) {
         at = kFirstCell;
         return head() + "\x03" + SheetStream::i16(1) + "\x02\x02";
     },
     "length 1, less than its own 2 bytes"},
    {"HeaderCutShort",
     [](size_t& at) {
         at = kFirstCell;
         return head() + "\x03\x05";
     },
     "a record header cut short (2 bytes left)"},
    {"UnknownRecordType",
     [](size_t& at) {
         at = kFirstCell;
         return SheetStream("T", 1, 1).record(9, "").end().bytes();
     },
     "unknown record type 9"},
    {"CellTooShortForItsFields",
     [](size_t& at) {
         at = kFirstCell;
         return SheetStream("T", 1, 1)
             .record(3, SheetStream::cellPayload(0, 0, 386, "1234"))
             .end()
             .bytes();
     },
     "cell record: length 19 is too short for its fields (they take at least 23)"},
    {"CellCutBeforeItsKind",
     [](size_t& at) {
         at = kFirstCell;
         return SheetStream("T", 1, 1).record(3, std::string(4, '\0')).end().bytes();
     },
     "cell record: length 6 is too short for its fields (they take at least 17)"},
    {"CellLongerThanItsFields",
     [](size_t& at) {
         at = kFirstCell;
         return SheetStream("T", 1, 1)
             .record(3, SheetStream::cellPayload(0, 0, 0, std::string(3, '\0')))
             .end()
             .bytes();
     },
     "cell record: length 18 is longer than its fields (17)"},
    {"CellBeforeTheSheetHeader",
     [](size_t& at) {
         at = 23;
         std::string s = head();
         return s.substr(0, 23) + "\x03" + SheetStream::i16(17) +
                SheetStream::cellPayload(0, 0, 0, SheetStream::i16(0)) + s.substr(23);
     },
     "cell record: a cell before the sheet header"},
    {"SecondSheetHeader",
     [](size_t& at) {
         std::string s = head();
         at = s.size();
         return s + s.substr(23, 55);
     },
     "sheet header: a second sheet header"},
    {"UnknownCellKind",
     [](size_t& at) {
         at = kFirstCell;
         return SheetStream("T", 1, 1).cell(0, 0, 5, "").end().bytes();
     },
     "cell record: a cell of kind 5 (386, 0 or 1 expected)"},
    {"UnknownStatusCode",
     [](size_t& at) {
         at = kFirstCell;
         return SheetStream("T", 1, 1).status(0, 0, 7).end().bytes();
     },
     "a status cell with code 7 (0 or 30 expected)"},
    {"NegativeRow",
     [](size_t& at) {
         at = kFirstCell + 24;
         return SheetStream("T", 1, 1).number(0, 0, 1).number(0, -1, 2).end().bytes();
     },
     "cell record: a cell in row -1"},
    {"StringWithoutItsZeroByte",
     [](size_t& at) {
         at = kFirstCell;
         std::string s = SheetStream("T", 1, 1).text(0, 0, "ab").end().bytes();
         s[kFirstCell + 20] = 'c';
         return s;
     },
     "cell record: a counted string without its zero byte"},
    {"NoEndRecord",
     [](size_t& at) {
         std::string s = SheetStream("T", 1, 1).number(0, 0, 1).bytes();
         at = s.size();
         return s;
     },
     "the stream ends without an end record"},
    {"BytesAfterTheEndRecord",
     [](size_t& at) {
         std::string s = SheetStream("T", 1, 1).end().bytes();
         at = s.size();
         return s + "xyz";
     },
     "3 bytes after the end record"},
};

void PrintTo(const Broken& b, std::ostream* os) {
    *os << b.name;
}

class BrokenStream : public Dump, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenStream, IsReportedWithTheOffsetWhereItBreaksInEveryStyle) {
    size_t at = 0;
    std::string bytes = GetParam().make(at);
    std::string where = "in.vorn: broken sheet stream at offset " + std::to_string(at) + ": ";
    for (const char* style : {"", "--csv", "--records"}) {
        Outcome r =
            dump(bytes, *style ? std::vector<std::string>{style} : std::vector<std::string>{});
        EXPECT_EQ(r.status, 1) << style;
        EXPECT_TRUE(contains(r.err, where)) << style << ": " << r.err;
        EXPECT_TRUE(contains(r.err, GetParam().problem)) << style << ": " << r.err;
        if (std::string(style) != "--records") {
            EXPECT_EQ(r.out, "") << style;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Dump, BrokenStream, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dump, RecordsOfABrokenStreamListWhatCameBeforeTheBreak) {
    std::string s = SheetStream("T", 1, 1).number(0, 0, 1).status(0, 0, 7).end().bytes();
    Outcome r = dump(s, {"--records"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.out, "   121     3      23  cell A1 (row 0, column 0): number 1\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "   145")) << r.out;
    EXPECT_TRUE(contains(r.err, "offset 145: cell record: a status cell with code 7")) << r.err;
}

}  // namespace

namespace {

TEST_F(Dump, EveryCutOfASoundStreamIsReportedAsBroken) {
    SheetStream s("Cut", 3, 3);
    s.text(0, 0, "head").number(1, 0, 2.5).status(2, 0, 30).text(0, 1, "x").end();
    for (size_t length = 0; length < s.size(); ++length) {
        Outcome r = dump(s.bytes().substr(0, length), {"--records"});
        EXPECT_EQ(r.status, 1) << length;
        EXPECT_TRUE(contains(r.err, "broken sheet stream at offset ")) << length << ": " << r.err;
    }
}

}  // namespace
