#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/import/unit_import.h"
#include "tests/support/test_allocator.h"

using sheetstream::Cell;
using sheetstream::number;
using sheetstream::status;
using sheetstream::text;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

struct DataCase {
    const char* name;
    std::string data;  // the data section, after a complete header
    std::vector<Cell> cells;
};

class DataTest : public ::testing::TestWithParam<DataCase> {
  protected:
    void SetUp() override { testalloc::reset(); }
    void TearDown() override { EXPECT_EQ(testalloc::liveBlocks(), 0); }
};

std::string print(const std::vector<Cell>& cells) {
    std::string s;
    for (const Cell& c : cells) {
        s += "(" + std::to_string(c.row) + "," + std::to_string(c.column) + ") ";
        switch (c.kind) {
            case sheetstream::Kind::Number:
                s += "number " + std::to_string(c.number);
                break;
            case sheetstream::Kind::Status:
                s += "status " + std::to_string(c.status);
                break;
            case sheetstream::Kind::String:
                s += "string \"" + c.text + "\"";
                break;
        }
        s += "\n";
    }
    return s;
}

TEST_P(DataTest, GivesTheCells) {
    const DataCase& c = GetParam();
    auto got = importText(difHeader() + c.data);
    ASSERT_FALSE(got.isNull);
    ASSERT_EQ(got.problem, "");
    EXPECT_EQ(print(got.sheet.cells), print(c.cells));
    EXPECT_EQ(got.sheet.cells, c.cells);  // by the bits of each number
}

const std::string s300(300, 's');

const DataCase dataCases[] = {
    {"two tuples with every kind of entry",
     "-1,0\nBOT\n0,1.5\nV\n1,0\n\"ab\"\n-1,0\nBOT\n0,0\nNA\n1,0\n\"\"\n-1,0\nEOD\n",
     {number(0, 0, 1.5), text(1, 0, "ab"), status(0, 1, 0)}},
    {"three BOTs in a row",
     "-1,0\nBOT\n-1,0\nBOT\n-1,0\nBOT\n0,7\nV\n-1,0\nEOD\n",
     {number(0, 2, 7)}},
    {"values before the first BOT are row 0; that BOT begins row 1",
     "0,7\nV\n1,0\n\"pre\"\n-1,0\nBOT\n0,1\nV\n0,2\nV\n-1,0\nEOD\n",
     {number(0, 0, 7), text(1, 0, "pre"), number(0, 1, 1), number(1, 1, 2)}},
    {"an empty string takes a column",
     "-1,0\nBOT\n0,1\nV\n1,0\n\"\"\n0,2\nV\n-1,0\nEOD\n",
     {number(0, 0, 1), number(2, 0, 2)}},
    {"unknown entry types take a column and two lines",
     "-1,0\nBOT\n2,0\n\"x\"\n0,1\nV\n\t1,0\n\"y\"\n0,2\nV\nA,0\nV\n1,0\n\"z\"\n-1,0\nEOD\n",
     {number(1, 0, 1), number(3, 0, 2), text(5, 0, "z")}},
    {"an unknown entry first leaves the first BOT at row 0",
     "2,0\n\"x\"\n-1,0\nBOT\n0,1\nV\n-1,0\nEOD\n",
     {number(0, 0, 1)}},
    {"a special entry that is neither BOT nor EOD changes nothing",
     "-1,0\nBOT\n0,1\nV\n-1,0\nXYZ\n0,2\nV\n-1,0\nEOD\n",
     {number(0, 0, 1), number(1, 0, 2)}},
    {"BOT and EOD are prefixes, in upper case",
     "-1,0\nBOTTOM\n0,1\nV\n-1,0\nbot\n-1,0\nBOT\n0,2\nV\n-1,0\nEODX\n0,3\nV\n",
     {number(0, 0, 1), number(0, 1, 2)}},
    {"value indicators: only N and E make status cells",
     "-1,0\nBOT\n0,1\nV\n0,2\nTRUE\n0,3\nFALSE\n0,4\nna\n0,5\nNA\n0,6\nERROR\n0,7\nN/A\n"
     "0,8\nExcel\n0,9\n \t\n-1,0\nEOD\n",
     {number(0, 0, 1), number(1, 0, 2), number(2, 0, 3), number(3, 0, 4), status(4, 0, 0),
      status(5, 0, 30), status(6, 0, 0), status(7, 0, 30), number(8, 0, 9)}},
    {"number forms",
     "-1,0\nBOT\n0,1e3\nV\n0,-2.5\nV\n0,INF\nV\n0,nan\nV\n0,abc\nV\n0,1,234\nV\n0,0x10\nV\n"
     "0,1e\nV\n0,1e+\nV\n0,-inf\nV\n0,-0\nV\n0,\nV\n-1,0\nEOD\n",
     {number(0, 0, 1000), number(1, 0, -2.5), number(2, 0, inf), number(3, 0, nan),
      text(4, 0, "abc"), number(5, 0, 1.234), text(6, 0, "0x10"), text(7, 0, "1e"),
      text(8, 0, "1e+"), number(9, 0, -inf), number(10, 0, -0.0), number(11, 0, 0)}},
    {"the byte after the 0 is not looked at",
     "-1,0\nBOT\n0;5\nV\n0 6\nV\n-1,0\nEOD\n",
     {number(0, 0, 5), number(1, 0, 6)}},
    // The number is read across the line end, but the value line is still the next line.
    {"a number missing from its type line is read from the value line",
     "-1,0\nBOT\n0,\n42\n-1,0\nEOD\n",
     {number(0, 0, 42)}},
    {"a long string is carried whole",
     "-1,0\nBOT\n1,0\n\"" + s300 + "\"\n-1,0\nEOD\n",
     {text(0, 0, s300)}},
    {"a string line without quotes is the whole line",
     "-1,0\nBOT\n1,0\nplain text\n1,0\nab\"c\n0,1\nV\n-1,0\nEOD\n",
     {text(0, 0, "plain text"), text(1, 0, "ab"), number(2, 0, 1)}},
    {"a missing closing quote ends the string at the line end",
     "-1,0\nBOT\n1,0\n\"open\n0,1\nV\n-1,0\nEOD\n",
     {text(0, 0, "open"), number(1, 0, 1)}},
    {"string bytes are copied as they are",
     "-1,0\nBOT\n1,0\n\"\x80\xff\t,\"\n-1,0\nEOD\n",
     {text(0, 0, "\x80\xff\t,")}},
    {"spaces and blank lines between entries",
     "  -1,0\n\n  BOT\r\n\r\n  0,1\n\n   V\n  1,0\n   \"a b\"\n -1,0\n EOD\n",
     {number(0, 0, 1), text(1, 0, "a b")}},
    {"CR line ends",
     "-1,0\rBOT\r0,1\rV\r1,0\r\"ab\"\r-1,0\rEOD\r",
     {number(0, 0, 1), text(1, 0, "ab")}},
    {"CR LF line ends",
     "-1,0\r\nBOT\r\n0,1\r\nV\r\n1,0\r\n\"ab\"\r\n-1,0\r\nEOD\r\n",
     {number(0, 0, 1), text(1, 0, "ab")}},
    {"no EOD", "-1,0\nBOT\n0,1\nV\n1,0\n\"a\"", {number(0, 0, 1), text(1, 0, "a")}},
    {"nothing after EOD is read",
     "-1,0\nBOT\n0,1\nV\n-1,0\nEOD\n0,2\nV\n-1,0\nBOT\n1,0\n\"x\"\n",
     {number(0, 0, 1)}},
    {"a zero byte ends the data",
     std::string("-1,0\nBOT\n0,1\nV\n1,0\n\"a\0b\"\n0,2\nV\n-1,0\nEOD\n", 35),
     {number(0, 0, 1), text(1, 0, "a")}},
    {"a numeric entry cut after its type byte", "-1,0\nBOT\n0", {number(0, 0, 0)}},
    {"a numeric entry cut before its value line", "-1,0\nBOT\n0,5", {number(0, 0, 5)}},
    {"a string entry cut before its string line", "-1,0\nBOT\n1,0\n", {}},
    {"an empty data section", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Entries, DataTest, ::testing::ValuesIn(dataCases), [](const auto& info) {
    std::string name;
    for (char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
});

// The value lines of a string entry and the string cells they give in its row, one a column
// (an empty one for a column without a cell); `~` stands for the file's line end, in the lines
// and in the values, since a value over several lines keeps its line ends as they stand. A BOT
// and a string entry follow the lines, as the entry that shows where the reading went on.
struct StringLineCase {
    std::string lines;
    std::vector<std::string> values;
};

const std::string a32765(32765, 'a');

const StringLineCase stringLineCases[] = {
    // Doubled quotes, as LibreOffice, SheetJS and Excel write them.
    {"\"He said \"\"yes\"\"~then left\"", {"He said \"yes\"~then left"}},
    {"\"x\"\"~y\"", {"x\"~y"}},
    {"\"x\"\"", {"x\""}},  // an entry follows: the pair's last quote closes it
    {"\"x~BOT~-1,0~EOD\"", {"x~BOT~-1,0~EOD"}},
    {"\"Delivery to:~1, rue de la Paix\"", {"Delivery to:~1, rue de la Paix"}},
    {"\"a~~  b  \"", {"a~~  b  "}},  // blank lines and spaces are the value's
    {"\"~lead\"", {"~lead"}},
    {"\"crlf\ninside\"", {"crlf\ninside"}},  // another line end inside, as SheetJS writes it
    {"\"cr\rinside\"", {"cr\rinside"}},
    {"\"line1~say \"\"q\"\"~l3\"", {"line1~say \"q\"~l3"}},
    {"\"~\"", {"~"}},
    {"\"\"\"~\"\"\"", {"\"~\""}},
    {"\"" + std::string(70, 'b') + "~" + std::string(70, 'c') + "\"",
     {std::string(70, 'b') + "~" + std::string(70, 'c')}},
    // Bare quotes, as Gnumeric writes them.
    {"\"say \"hi\"\"", {"say \"hi\""}},
    {"\"\"The Lodge\"~Hill Road\"", {"\"The Lodge\"~Hill Road"}},
    {"\"quote \"in\" first~second line\"", {"quote \"in\" first~second line"}},
    {"\"\"~leading\"", {"\"~leading"}},
    {"\"abc\"~more\"", {"abc\"~more"}},
    {"\"a\"b~c\"\"~d\"", {"a\"b~c\"\"~d"}},  // no line that ends with a quote closes before d"
    // Neither closes: the first line, to its last quote.
    {"\"abc~1,0~\"def\"", {"abc", "def"}},
    {"\"ab\"\"cd", {"ab\""}},
    {"\"abc\" x", {"abc"}},
    {"\"", {""}},
    {"\"a~b\"\"~c\"\" d\" e", {"a"}},  // the lines after it are entries of no known type
    // One line, as ever.
    {"\"abc\"", {"abc"}},
    {"\"say \"\"hi\"\" now\"", {"say \"hi\" now"}},
    {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
    {"\"a\"b\"", {"a\"b"}},
    {"\"\"", {""}},
    {"\"\"\"\"", {"\""}},
    {"\"a\"\"\"", {"a\""}},
    {"\"\"\"a\"", {"\"a"}},
    {"\"\"\"\"\"\"", {"\"\""}},
    {"\"\"\"", {"\""}},
    {"\"ab\"cd\"", {"ab\"cd"}},
    {"\"ab\" \"\"cd\"", {"ab\" \"\"cd"}},  // a bare quote: no pairs
    {"\"a\"\"b\"c\"\"d\"", {"a\"\"b\"c\"\"d"}},
    {"\"\" \"\"", {"\" \""}},
    {"\"a\"\"" + std::string(80, 'b') + "\"", {"a\"" + std::string(80, 'b')}},
    {"\"" + std::string(70, 'b') + "\"\"c\"", {std::string(70, 'b') + "\"c"}},
    // Unquoted lines as ever: a quote ends the value, doubled or not.
    {"ab\"\"cd", {"ab"}},
    {"ab\"\"", {"ab"}},
    // The cell holds the value's first 32766 characters, counted as read.
    {"\"" + a32765 + "\"\"bcd\"", {a32765 + "\""}},
    {"\"" + a32765 + "b\"\"cd\"", {a32765 + "b"}},
    {"\"\"\"" + a32765 + "bcd\"", {"\"" + a32765}},
    {"\"" + a32765 + "~bcd\"", {a32765 + "~bcd"}},
    {"\"" + a32765 + "\"b~cd\"", {a32765 + "\""}},
};

std::string withLineEnds(const std::string& s, const std::string& eol) {
    std::string out;
    for (char c : s) out += c == '~' ? eol : std::string(1, c);
    return out;
}

// `entries` (`~` for the line end) as the data section, in each line end, near the end of the
// text and with more than 64 bytes after it, so that the reader takes them in a window and by
// scanning; `check` is given the line end and the cells.
template <typename Check>
void inEveryLayout(const std::string& entries, Check check) {
    for (const std::string eol : {"\n", "\r\n", "\r"})
        for (const std::string& tail : {std::string(), std::string(100, ' ') + "-1,0\nEOD\n"}) {
            auto got = importText(difHeader() + withLineEnds(entries, eol) + tail);
            ASSERT_EQ(got.problem, "");
            check(eol, got.sheet.cells);
        }
}

// Each case as a string entry followed by a BOT and an entry that show where reading went on.
TEST(StringLines, GiveTheirValues) {
    testalloc::reset();
    for (const StringLineCase& c : stringLineCases)
        inEveryLayout("-1,0~BOT~1,0~" + c.lines + "~-1,0~BOT~1,0~\"x\"~",
                      [&](const std::string& eol, const std::vector<Cell>& cells) {
                          std::vector<Cell> want;
                          for (size_t column = 0; column < c.values.size(); ++column) {
                              std::string value =
                                  withLineEnds(c.values[column], eol).substr(0, 32766);
                              if (!value.empty())
                                  want.push_back(text(static_cast<int>(column), 0, value));
                          }
                          want.push_back(text(0, 1, "x"));
                          EXPECT_EQ(print(cells), print(want))
                              << c.lines.substr(0, 80) << " eol " << eol.size() << eol[0];
                      });
    EXPECT_EQ(testalloc::liveBlocks(), 0);
}

// A value whose closing quote is missing at the end of the text, or before EOD, is its first
// line alone; the lines after it are read as entries.
TEST(StringLines, UnclosedAtTheEndAreTheirFirstLine) {
    for (const std::string eol : {"\n", "\r\n", "\r"})
        for (const std::string& end : {std::string(), "-1,0" + eol + "EOD" + eol + "\"z\""}) {
            std::string data = "-1,0" + eol + "BOT" + eol + "1,0" + eol + "\"abc" + eol + "0,1" +
                               eol + "V" + eol + end;
            auto got = importText(difHeader() + data);
            ASSERT_EQ(got.problem, "");
            EXPECT_EQ(print(got.sheet.cells),
                      print(std::vector<Cell>{text(0, 0, "abc"), number(1, 0, 1)}));
        }
}

// Number texts (the type line after "0,") and the cell each gives with the value line V, in
// every line end: a number the reading takes whole, a boolean, a decimal comma, or a string
// holding the text as written.
struct NumberTextCase {
    std::string text;
    Cell cell;
};

const std::string halfway = "9007199254740993";  // 2^53 + 1, halfway between two doubles
const std::string longText(40000, '7');

const NumberTextCase numberTextCases[] = {
    // Taken whole by the number reading, as ever; blanks around it are nothing.
    {"12.5", number(0, 0, 12.5)},
    {" \t-3 \t", number(0, 0, -3)},
    {"1e3", number(0, 0, 1000)},
    {"INF", number(0, 0, inf)},
    {"-nan", number(0, 0, -nan)},
    // Booleans, as LibreOffice writes them, in any case.
    {"TRUE", number(0, 0, 1)},
    {"FALSE", number(0, 0, 0)},
    {"true", number(0, 0, 1)},
    {"False", number(0, 0, 0)},
    {" TRUE\t", number(0, 0, 1)},
    // A decimal comma, as a German-locale writer writes it.
    {"1234,5", number(0, 0, 1234.5)},
    {"-0,25", number(0, 0, -0.25)},
    {"+1,5", number(0, 0, 1.5)},
    {"0,001", number(0, 0, 0.001)},
    {"-0,0", number(0, 0, -0.0)},
    {"000123,4500", number(0, 0, 123.45)},
    {halfway + ",0", number(0, 0, 9007199254740992.0)},  // ties to even
    // Just above the halfway point, shown only by a digit past the 800 kept.
    {halfway + "," + std::string(900, '0') + "1", number(0, 0, 9007199254740994.0)},
    {"0," + std::string(400, '0') + "5", number(0, 0, 0.0)},
    {"1" + std::string(400, '0') + ",5", number(0, 0, inf)},
    // Any other text is kept as a string, as written.
    {"2/19/14", text(0, 0, "2/19/14")},
    {"2024-01-15", text(0, 0, "2024-01-15")},
    {"10 apples", text(0, 0, "10 apples")},
    {"1.234,5", text(0, 0, "1.234,5")},
    {"1e", text(0, 0, "1e")},
    {"1,", text(0, 0, "1,")},
    {",5", text(0, 0, ",5")},
    {"1,2,3", text(0, 0, "1,2,3")},
    {"-,5", text(0, 0, "-,5")},
    {"TRUE1", text(0, 0, "TRUE1")},
    {"T", text(0, 0, "T")},
    {"  a b  ", text(0, 0, "a b")},
    {"\x80\xff", text(0, 0, "\x80\xff")},
    {longText + "x", text(0, 0, longText.substr(0, 32766))},
};

TEST(NumberTexts, GiveTheirCells) {
    testalloc::reset();
    for (const NumberTextCase& c : numberTextCases)
        inEveryLayout("-1,0~BOT~0," + c.text + "~V~1,0~\"x\"~",
                      [&](const std::string& eol, const std::vector<Cell>& cells) {
                          std::vector<Cell> want = {c.cell, text(1, 0, "x")};
                          EXPECT_EQ(print(cells), print(want))
                              << c.text.substr(0, 60) << " eol " << eol.size() << eol[0];
                          EXPECT_EQ(cells, want) << c.text.substr(0, 60);  // by the bits
                      });
    EXPECT_EQ(testalloc::liveBlocks(), 0);
}

// NA and ERROR still make status cells whatever the number text; a type line with nothing
// after the "0," reads the number from the value line, as ever, and a type line "0" alone takes
// the two lines after it as its number's and its value line (here "V" and "0,1", then "V" is an
// entry of no known type).
TEST(NumberTexts, ValueIndicatorsAndEmptyTextsAsEver) {
    auto got = importText(difHeader() +
                          "-1,0\nBOT\n0,TRUE\nNA\n0,2024-01-15\nERROR\n0,\t \n7\n0\nV\n0,1\nV\n"
                          "-1,0\nEOD\n");
    ASSERT_EQ(got.problem, "");
    EXPECT_EQ(print(got.sheet.cells), print(std::vector<Cell>{status(0, 0, 0), status(1, 0, 30),
                                                              number(2, 0, 7), number(3, 0, 0)}));
}

// Columns past the 16-bit field are left out rather than written into another column.
TEST(DataColumns, CellsPastColumn32767AreLeftOut) {
    std::string data = "-1,0\nBOT\n";
    for (int i = 0; i < 32767; ++i) data += "1,0\n\"\"\n";
    data += "0,1\nV\n0,2\nV\n1,0\n\"x\"\n0,3\nNA\n-1,0\nBOT\n0,4\nV\n-1,0\nEOD\n";
    auto got = importText(difHeader() + data);
    ASSERT_EQ(got.problem, "");
    EXPECT_EQ(got.sheet.cells, (std::vector<Cell>{number(32767, 0, 1), number(0, 1, 4)}));
}

}  // namespace
