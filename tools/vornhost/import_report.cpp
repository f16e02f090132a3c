#include "tools/vornhost/import_report.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstring>
#include <utility>

#include "formats/bytes.h"
#include "formats/sheet_stream.h"
#include "import/dif_import.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/sheet_reader.h"
#include "vorndif/vorncore.h"

namespace vornhost {

namespace {

using vorn::kTitleCharacters;
constexpr size_t kTitleSearch = 1 << 20;  // the header lies at the text's start

// Whether the `n` bytes at `text`, of which `readable` or more may be read, hold a CR or LF: 16
// bytes at a time in the module's own byte classification, since most strings are short.
bool holdsLineBreak(const unsigned char* text, size_t n, size_t readable) {
    for (; n > 0 && readable >= 16; text += 16, readable -= 16) {
        uint64_t ends = vorn::classifyBytes<16>(text).lineEnds;
        if (n <= 16) return (ends & ~(~uint64_t{0} << n)) != 0;
        if (ends) return true;
        n -= 16;
    }
    return std::find_if(text, text + n, [](unsigned char c) { return c == '\r' || c == '\n'; }) !=
           text + n;
}

// Whether the text of `n` bytes at `text` holds a line break, the 16 bytes from it classified
// at once where they are in the stream and the text is that short (0 for a cell without text).
inline bool textHoldsLineBreak(const unsigned char* text, size_t n, const unsigned char* end) {
    if (n <= 16 && end - text >= 16) [[likely]]
        return vorn::classifyBytes<16>(text).lineEnds & ~(~uint64_t{0} << n);
    return holdsLineBreak(text, n, static_cast<size_t>(end - text));
}

// The cells' facts, from the records as the module writes them, millions in a large import: a
// walk that decoded every field would cost more than the import itself, so the cells are taken
// in the stream's fast reading (formats/sheet_stream.h). The first walk keeps
// only what is cheap to keep for every cell: how far the cells reach, the longest string,
// whether any string holds a line break. Only when one of them has something to report does a
// second walk count its cells (and, `verbose`, name them). Nothing is read outside the stream.
// The stream's rows are counted from `firstRow` of the table; with `rowsChecked` false the rows
// are not held against TUPLES (a piece whose first row is not known yet).
// With `starts`, also where each row with cells begins (see PieceFacts), in the same walk.
template <bool kRowStarts = false>
void readCells(std::span<const unsigned char> stream, size_t at, bool verbose, StreamFacts& f,
               uint64_t firstRow, bool rowsChecked, PieceFacts* starts = nullptr) {
    const uint64_t vectors = f.vectors > 0 ? static_cast<uint64_t>(f.vectors) : UINT64_MAX;
    const uint64_t tuples =
        f.tuples > 0 && rowsChecked ? static_cast<uint64_t>(f.tuples) : UINT64_MAX;
    const unsigned char* const first = stream.data() + at;
    const unsigned char* const end = stream.data() + stream.size();
    uint64_t columns = 0, rows = 0;
    size_t longest = 0;
    bool lineBreaks = false;
    const unsigned char* p = first;
    const unsigned char* last = nullptr;
    size_t lastSize = 0;
    int64_t startedRow = -1;
    uint64_t cells = 0, pastColumns = 0;
    for (size_t size; (size = vorn::nextCellRecord(p, end)); p += size) {
        if constexpr (kRowStarts) {
            const int64_t row = vorn::cellRow(p);
            if (row != startedRow) starts->rowStarts.push_back({row, cells, pastColumns});
            startedRow = row;
            pastColumns += vorn::cellColumn(p) >= vectors;
            ++cells;
        }
        columns = std::max<uint64_t>(columns, vorn::cellColumn(p) + 1);
        rows = std::max<uint64_t>(rows, int64_t{vorn::cellRow(p)} + 1 + firstRow);
        const size_t n = vorn::cellTextLength(p, size);
        longest = std::max(longest, n);
        lineBreaks |= textHoldsLineBreak(p + vorn::kCellTextAt, n, end);
        last = p;
        lastSize = size;
    }
    if constexpr (kRowStarts) starts->cells = cells;
    f.columns = std::max(f.columns, columns);
    f.rows = std::max(f.rows, rows);
    if (last) {
        const size_t n = vorn::cellTextLength(last, lastSize);
        f.lastString = {};
        if (n > 0) f.lastString = {reinterpret_cast<const char*>(last + vorn::kCellTextAt), n};
        f.lastRow = vorn::cellRow(last) + firstRow;
        f.lastColumn = vorn::cellColumn(last);
    }
    if (columns <= vectors && rows <= tuples && longest < vorn::kMaxStringCell && !lineBreaks)
        return;
    auto note = [verbose](long& count, Cells& cells, uint64_t row, uint64_t column) {
        ++count;
        if (verbose) cells.addCell(row, column);
    };
    p = first;
    for (size_t size; (size = vorn::nextCellRecord(p, end)); p += size) {
        const uint64_t column = vorn::cellColumn(p), row = vorn::cellRow(p) + firstRow;
        const size_t n = vorn::cellTextLength(p, size);
        if (column >= vectors || row >= tuples) note(f.pastDeclared, f.pastCells, row, column);
        if (n == vorn::kMaxStringCell) note(f.cutStrings, f.cutCells, row, column);
        if (textHoldsLineBreak(p + vorn::kCellTextAt, n, end))
            note(f.severalLines, f.severalLineCells, row, column);
    }
}

// Where the cells begin, past the sheet header, which gives the title and the declared counts:
// through the stream's own walker. 0 when the stream has no sheet header.
size_t readHeader(std::span<const unsigned char> stream, StreamFacts& f) {
    SheetWalker walker(stream);
    SheetRecord r;
    while (walker.next(r))
        if (r.type == kSheetHeader) {
            f.title = r.text;
            f.vectors = int64_t{r.columns} - 1;
            f.tuples = int64_t{r.rows} - 1;
            return r.offset + 1 + r.length;
        }
    return 0;
}

StreamFacts readStream(std::span<const unsigned char> stream, bool verbose) {
    StreamFacts f;
    if (size_t at = readHeader(stream, f)) readCells(stream, at, verbose, f, 0, true);
    return f;
}

// Whether the title the stream holds is the start of a longer one in the text: its 15
// characters there are followed by more of the title, not by its closing quote or line end.
bool titleWasCut(std::string_view title, std::string_view text) {
    if (title.size() < static_cast<size_t>(kTitleCharacters)) return false;
    size_t at = text.substr(0, kTitleSearch).find(title);
    if (at == std::string_view::npos || at + title.size() >= text.size()) return false;
    char next = text[at + title.size()];
    return next != '"' && next != '\r' && next != '\n';
}

// Whether the text ends inside the last string: it ends with that string's text right after its
// opening quote, so the closing quote was never reached (a file cut short). Line ends after the
// text may have been read as the string's own.
bool endsInsideString(std::string_view string, std::string_view text) {
    if (string.empty()) return false;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n') &&
           !(string.back() == '\r' || string.back() == '\n'))
        text.remove_suffix(1);
    return text.size() > string.size() && text.ends_with(string) &&
           text[text.size() - string.size() - 1] == '"';
}

std::string declaredLine(const StreamFacts& f) {
    auto declared = [](const char* name, int64_t n) {
        return std::string(name) + " " + (n > 0 ? std::to_string(n) : "not given");
    };
    std::string line = count(f.pastDeclared, "cell lies", "cells lie") +
                       " past the size the header declares (" + declared("VECTORS", f.vectors) +
                       ", " + declared("TUPLES", f.tuples) + "; the data reaches " +
                       count(static_cast<long>(f.columns), "column", "columns") + " and " +
                       count(static_cast<long>(f.rows), "row", "rows") + ")";
    bool swapped = f.vectors > 0 && f.tuples > 0 && f.columns <= static_cast<uint64_t>(f.tuples) &&
                   f.rows <= static_cast<uint64_t>(f.vectors);
    if (swapped) line += ": VECTORS and TUPLES look swapped";
    return line + "; a host that sizes the sheet from them cuts it";
}

// --- the second reading, with counts ---

// What the module's reading passed over, for one import on this thread.
struct ReadingCounts {
    Cells leftOut;
    Cells booleans, decimalCommas, texts;  // number texts read in another form
};
thread_local ReadingCounts counts;

struct CountingPolicy : vorn::NoCounts {
    static void placing(int64_t column, int64_t row) {
        if (!vorn::cellFits(column, row))
            counts.leftOut.addCell(static_cast<uint64_t>(row), static_cast<uint64_t>(column));
    }
    static void numberForm(vorn::NumberForm form, int64_t column, int64_t row) {
        Cells& cells = form == vorn::NumberForm::Boolean        ? counts.booleans
                       : form == vorn::NumberForm::DecimalComma ? counts.decimalCommas
                                                                : counts.texts;
        cells.addCell(static_cast<uint64_t>(row), static_cast<uint64_t>(column));
    }
};

// Whether the number text from `at` to its line end (or `end`) is empty or a plain decimal (a
// minus first or not, digits with a point among them or not), which the number reading takes
// whole. The short ones, nearly all, by the shape the module's own reading finds them in, which
// has no branch on their digits.
bool isPlainDecimal(const unsigned char* at, const unsigned char* end) {
    auto atLineEnd = [end](const unsigned char* p) { return p >= end || *p == '\r' || *p == '\n'; };
    if (end - at > 16) {
        using Lanes = vorn::ScanLanes;
        const Lanes::Bytes bytes = Lanes::load(at);
        const Lanes::Mask lanes[3] = {Lanes::digits(bytes), Lanes::equal(bytes, '.'),
                                      Lanes::equal(bytes, '-')};
        int integerDigits, count, length;
        if (vorn::shortDecimalShape(at, static_cast<unsigned>(Lanes::bits<16>(&lanes[0])),
                                    static_cast<unsigned>(Lanes::bits<16>(&lanes[1])),
                                    static_cast<unsigned>(Lanes::bits<16>(&lanes[2])),
                                    integerDigits, count, length))
            return atLineEnd(at + length);
    }
    if (atLineEnd(at)) return true;
    auto isDigit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    at += *at == '-';
    const unsigned char* digits = at;
    while (at < end && isDigit(*at)) ++at;
    bool any = at > digits;
    if (at < end && *at == '.') {
        const unsigned char* fraction = ++at;
        while (at < end && isDigit(*at)) ++at;
        any |= at > fraction;
    }
    return any && atLineEnd(at);
}

// Whether the second reading may find something: a numeric entry whose number text the reading
// reads in another form (see vorn::readOtherNumber), or a row of more entries than a sheet
// stream has columns, whose cells past them the import leaves out. The tables writers write
// hold neither, and their report is spared the second reading; for any other text the module's
// own reading counts them. So this only needs to be sure of the tables it passes:
// - every line that begins with 0 holds a plain decimal after its first two bytes, and no line
//   begins with a space (the reading passes spaces before an entry);
// - no row is longer than three bytes for each column, from one line that begins with BOT to
//   the next (or to the text's ends): an entry takes three bytes at the least (a one-byte type
//   line and an empty value line, each with its line end). A quoted value whose own lines begin
//   with BOT can make a longer row look short: a row of more than 32768 entries holding such
//   values is the one whose cells past the last column go unreported.
// The line starts are found 64 bytes at a time in the module's own byte lanes, and only the
// numbers' lines and the lines that begin with B are read.
bool mayNeedCountedReading(std::string_view text) {
    constexpr ptrdiff_t kWideRow = 3 * (vorn::kMaxColumn + 1);
    using Lanes = vorn::ScanLanes;
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = begin + text.size();
    uint64_t afterLineEnd = 1;  // the text's first line too
    const unsigned char* rowStart = begin;
    for (const unsigned char* block = begin; block < end; block += 64) {
        unsigned char last[64] = {};
        const unsigned char* p = block;
        if (end - block < 64) {
            std::memcpy(last, block, static_cast<size_t>(end - block));
            p = last;
        }
        Lanes::Mask lineEnds[4], zeros[4], spaces[4], bees[4];
        for (int i = 0; i < 4; ++i) {
            const Lanes::Bytes v = Lanes::load(p + 16 * i);
            lineEnds[i] = Lanes::either(Lanes::equal(v, '\n'), Lanes::equal(v, '\r'));
            zeros[i] = Lanes::equal(v, '0');
            spaces[i] = Lanes::equal(v, ' ');
            bees[i] = Lanes::equal(v, 'B');
        }
        const uint64_t ends = Lanes::bits<64>(lineEnds);
        const uint64_t starts = ends << 1 | afterLineEnd;
        afterLineEnd = ends >> 63;
        if (starts & Lanes::bits<64>(spaces)) return true;
        for (uint64_t rows = starts & Lanes::bits<64>(bees); rows; rows &= rows - 1) {
            const unsigned char* line = block + std::countr_zero(rows);
            if (end - line < 3 || line[1] != 'O' || line[2] != 'T') continue;
            if (line - rowStart >= kWideRow) return true;
            rowStart = line;
        }
        for (uint64_t numbers = starts & Lanes::bits<64>(zeros); numbers; numbers &= numbers - 1) {
            const unsigned char* line = block + std::countr_zero(numbers);
            // A line of "0" alone has nothing after its "0,".
            if (end - line >= 2 && line[1] != '\r' && line[1] != '\n' &&
                !isPlainDecimal(line + 2, end))
                return true;
        }
    }
    return end - rowStart >= kWideRow;
}

}  // namespace

CountedReading countedReading(std::string_view text, bool verbose, bool keepStream) {
    counts = ReadingCounts{};
    CountedReading reading;
    if (text.size() > INT_MAX) return reading;  // more than the filter takes, which refused it
    int length = 0;
    void* stream = vorn::importDifWith<vorn::parseNumber, true, CountingPolicy>(
        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()), length);
    if (stream && keepStream) {
        const auto* bytes = static_cast<const unsigned char*>(stream);
        reading.stream.assign(bytes, bytes + length);
    }
    MFree(stream);
    std::vector<std::string>& lines = reading.lines;
    auto cells = [verbose](const Cells& c) { return verbose ? c.listed() : std::string(); };
    reading.leftOut = counts.leftOut.count();
    if (!counts.leftOut.empty())
        lines.push_back("left out " +
                        count(static_cast<long>(counts.leftOut.count()), "cell", "cells") +
                        " beyond column " + std::to_string(vorn::kMaxColumn + 1) + " (" +
                        columnLetters(vorn::kMaxColumn) + "), which the sheet stream cannot hold" +
                        counts.leftOut.listed());
    if (!counts.booleans.empty())
        lines.push_back("read " +
                        count(static_cast<long>(counts.booleans.count()), "boolean", "booleans") +
                        " (TRUE, FALSE) as the numbers 1 and 0" + cells(counts.booleans));
    if (!counts.decimalCommas.empty())
        lines.push_back(
            "read " + count(static_cast<long>(counts.decimalCommas.count()), "number", "numbers") +
            " written with a decimal comma (1234,5 as 1234.5)" + cells(counts.decimalCommas));
    if (!counts.texts.empty()) {
        const bool one = counts.texts.count() == 1;
        lines.push_back(
            "kept " +
            count(static_cast<long>(counts.texts.count()), "number text", "number texts") +
            (one ? " that is no number as a string" : " that are no numbers as strings") +
            ", as written (2024-01-15, 2/19/14)" + cells(counts.texts));
    }
    counts = ReadingCounts{};
    return reading;
}

PieceFacts pieceFacts(std::span<const unsigned char> stream) {
    PieceFacts p;
    size_t at = readHeader(stream, p.facts);
    // The piece's stream goes before its facts are added.
    p.facts.titleText = std::string(p.facts.title);
    p.facts.title = {};
    if (!at) return p;
    // The rows are held against TUPLES once the piece's first row is known, from its row starts.
    if (p.facts.tuples > 0)
        readCells<true>(stream, at, false, p.facts, 0, false, &p);
    else
        readCells(stream, at, false, p.facts, 0, false);
    p.facts.lastStringText = std::string(p.facts.lastString);
    p.facts.lastString = {};
    return p;
}

void addPiece(StreamFacts& whole, bool first, std::span<const unsigned char> stream,
              int64_t firstRow, const PieceFacts* counted, bool verbose) {
    const StreamFacts* piece = counted ? &counted->facts : nullptr;
    StreamFacts read;
    if (!piece) {
        // Read here, where its first row is known, so that the cells are named where they lie.
        read.vectors = whole.vectors;
        read.tuples = whole.tuples;
        if (size_t at = readHeader(stream, read))
            readCells(stream, at, verbose, read, static_cast<uint64_t>(firstRow), true);
        piece = &read;
    }
    if (first) {
        whole.titleText = counted ? piece->titleText : std::string(piece->title);
        whole.title = whole.titleText;
        whole.vectors = piece->vectors;
        whole.tuples = piece->tuples;
    }
    if (piece->columns > 0) {  // a piece with cells: its last is the table's last so far
        whole.lastStringText = counted ? piece->lastStringText : std::string(piece->lastString);
        whole.lastString = whole.lastStringText;
        whole.lastRow = piece->lastRow + static_cast<uint64_t>(counted ? firstRow : 0);
        whole.lastColumn = piece->lastColumn;
    }
    whole.columns = std::max(whole.columns, piece->columns);
    if (piece->rows > 0) whole.rows = std::max(whole.rows, piece->rows + (counted ? firstRow : 0));
    whole.cutStrings += piece->cutStrings;
    whole.severalLines += piece->severalLines;
    whole.cutCells.merge(piece->cutCells);
    whole.severalLineCells.merge(piece->severalLineCells);
    whole.pastCells.merge(piece->pastCells);
    if (!counted) {
        whole.pastDeclared += piece->pastDeclared;
        return;
    }
    // The rows that a piece counted on its own thread are held against TUPLES here: from the
    // first of its rows past them, every cell lies past; before it, those past VECTORS.
    long past = piece->pastDeclared;
    if (whole.tuples > 0)
        for (const PieceFacts::RowStart& start : counted->rowStarts)
            if (start.row + firstRow >= whole.tuples) {
                past = static_cast<long>(start.pastColumns + (counted->cells - start.cells));
                break;
            }
    whole.pastDeclared += past;
}

std::vector<std::string> importReport(const InputFacts& facts, size_t scanned,
                                      std::string_view text, std::span<const unsigned char> stream,
                                      bool verbose, uint64_t* cellsLeftOut) {
    return importReport(facts, scanned, text, readStream(stream, verbose), verbose, cellsLeftOut);
}

std::vector<std::string> importReport(const InputFacts& facts, size_t scanned,
                                      std::string_view text, const StreamFacts& f, bool verbose,
                                      uint64_t* cellsLeftOut) {
    std::vector<std::string> lines;
    if (facts.zeroByte)
        lines.push_back("ignored " +
                        count(static_cast<long>(scanned - facts.textLength), "byte", "bytes") +
                        " from the zero byte at offset " + std::to_string(facts.textLength) +
                        ", where the text ends for the filter");
    if (!facts.eodLine) lines.push_back("no EOD: the data was read to the end of the text");
    if (titleWasCut(f.title, text))
        lines.push_back("cut the title to the " + std::to_string(kTitleCharacters) +
                        " characters a title holds: \"" + std::string(f.title) + "\"");
    if (f.cutStrings)
        lines.push_back("cut " + count(f.cutStrings, "string", "strings") + " to the " +
                        std::to_string(vorn::kMaxStringCell) + " characters a string cell holds" +
                        f.cutCells.listed());
    if (f.severalLines)
        lines.push_back("read " + count(f.severalLines, "string", "strings") +
                        " over several lines, their line breaks kept" +
                        f.severalLineCells.listed());
    if (f.pastDeclared) lines.push_back(declaredLine(f) + f.pastCells.listed());
    if (endsInsideString(f.lastString, text))
        lines.push_back(
            "the text ends inside a string, which was read to the end as it stands: "
            "a file cut short?" +
            (verbose ? ": " + cellName(f.lastRow, f.lastColumn) : std::string()));
    if (verbose || mayNeedCountedReading(text)) {
        if (text.size() > INT_MAX) {
            lines.push_back(
                "the module's reading is not run a second time with counts: the text "
                "passes the 2 GiB it takes in one piece");
        } else {
            CountedReading counted = countedReading(text, verbose);
            if (cellsLeftOut) *cellsLeftOut = counted.leftOut;
            for (std::string& line : counted.lines) lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace vornhost
