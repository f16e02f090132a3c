#include "tools/vornhost/csv_writer.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "blocks/block_memory.h"
#include "formats/bytes.h"
#include "import/simd.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/code_page_850.h"
#include "tools/vornhost/messages.h"
#include "tools/vornhost/shortest_number.h"

namespace vornhost {

namespace {

// A CSV past this is refused: it is far more than any use of a DIF table calls for, and a
// sparse stream with one cell at row 2^31 would otherwise ask for many gigabytes of commas.
constexpr uint64_t kCsvLimit = uint64_t{1} << 30;

// The text goes out in pieces of this size: large enough that the writes cost little beside
// the text, small enough that the piece stays warm in the caches' outer levels and adds little
// to what a conversion holds.
constexpr size_t kPieceBytes = size_t{4} << 20;
// The least piece: room for the longest field (a string cell of 32766 bytes of code page 850 as
// UTF-8, its quotes doubled) and more.
constexpr size_t kLeastPieceBytes = size_t{256} << 10;

bool isBlank(char ch) {
    return ch == ' ' || ch == '\t';
}

bool needsQuotes(std::string_view s, char separator) {
    if (s.empty()) return false;
    // Leading or trailing blanks are quoted too: many readers trim them from bare fields.
    if (isBlank(s.front()) || isBlank(s.back())) return true;
    for (char ch : s)
        if (ch == separator || ch == '"' || ch == '\r' || ch == '\n') return true;
    return false;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
}

// A string cell's text as the CSV carries it: UTF-8, from code page 850 where the stream's text
// is in it. ASCII, the most of most tables, is copied as it is.
void appendText(std::string& out, std::string_view s, StreamText text) {
    if (text == StreamText::Utf8 || isAscii(s)) {
        out += s;
        return;
    }
    for (char ch : s) appendCodePage850AsUtf8(out, static_cast<unsigned char>(ch));
}

// A string cell's field: its text, quoted where it must be, a quote inside doubled.
void appendTextField(std::string& out, std::string_view s, StreamText text, char separator) {
    if (!needsQuotes(s, separator)) return appendText(out, s, text);
    out += '"';
    for (size_t from = 0;;) {
        size_t quote = s.find('"', from);
        appendText(out, s.substr(from, quote - from), text);
        if (quote == std::string_view::npos) break;
        out += "\"\"";
        from = quote + 1;
    }
    out += '"';
}

// The bytes above ASCII among the 16 at `p`, bit i for byte i.
uint64_t highBytes(const unsigned char* p) {
    auto topBits = [](uint64_t w) {
        return ((w >> 7) & 0x0101010101010101u) * 0x0102040810204080u >> 56;
    };
    return topBits(vorn::load64(p)) | topBits(vorn::load64(p + 8)) << 8;
}

// The most bytes a cell's field can take, as the size check counts them: a quote doubled, and
// a byte of code page 850 as up to three of UTF-8.
// Counted without a branch on the kind, which in most tables changes from cell to cell.
uint64_t csvFieldBound(const SheetCell& c, StreamText text) {
    const uint64_t string = c.kind == CellKind::String;
    const uint64_t perByte = text == StreamText::Cp850 ? 3 : 2;
    return string * (perByte * c.textLength + 2) + (1 - string) * 24;
}

// The most bytes a table of `rows` of `columns` fields takes, its fields taking at most `size`.
uint64_t csvBound(uint64_t rows, uint64_t columns, uint64_t size) {
    return size + rows * (columns + 1);  // the separators between fields and each row's CR LF
}

bool csvTooLarge(uint64_t rows, uint64_t columns, uint64_t size, std::string& error) {
    if (csvBound(rows, columns, size) <= kCsvLimit) return false;
    error = "the CSV would take up to " + std::to_string(csvBound(rows, columns, size)) +
            " bytes (" + std::to_string(rows) + " rows x " + std::to_string(columns) +
            " columns), more than the " + std::to_string(kCsvLimit >> 30) + " GiB vornhost writes";
    return true;
}

// The piece being filled, handed on whenever the next field might not fit. After a failed
// write the piece is only emptied: the writer stops at its next test of ok().
class Pieces {
  public:
    Pieces(const PieceWriter& write, size_t bytes)
        : write_(write),
          bytes_(std::max(bytes, kLeastPieceBytes)),
          block_(static_cast<char*>(blockmem::allocate(bytes_))) {}
    ~Pieces() { blockmem::release(block_); }
    Pieces(const Pieces&) = delete;
    Pieces& operator=(const Pieces&) = delete;

    bool ok() const { return block_ && !failed_; }

    // Where `n` more bytes (n <= kLeastPieceBytes) go; wrote() says how many were written there.
    char* room(size_t n) {
        if (bytes_ - used_ < n) handOn();
        return block_ + used_;
    }
    void wrote(const char* end) { used_ = static_cast<size_t>(end - block_); }

    void append(std::string_view s) { wrote(std::copy(s.begin(), s.end(), room(s.size()))); }

    void repeat(char ch, uint64_t n) {
        // The usual run, none or a few: one store of 16, the bytes past the run overwritten next.
        if (n < 16 && bytes_ - used_ >= 16) {
            std::memset(block_ + used_, ch, 16);
            used_ += n;
            return;
        }
        while (n > 0) {
            if (used_ == bytes_) handOn();
            size_t k = static_cast<size_t>(std::min<uint64_t>(n, bytes_ - used_));
            std::memset(block_ + used_, ch, k);
            used_ += k;
            n -= k;
        }
    }

    // Hands on what is left; true when every piece was written.
    bool finish() {
        handOn();
        return !failed_;
    }

  private:
    void handOn() {
        if (!failed_ && used_ > 0 && !write_(block_, used_)) failed_ = true;
        used_ = 0;
    }

    const PieceWriter& write_;
    size_t bytes_;
    char* block_;
    size_t used_ = 0;
    bool failed_ = false;
};

// CSV rows of `width` fields, from cells added in row-major order, one per position.
class CsvRows {
  public:
    CsvRows(std::span<const unsigned char> bytes, StreamText text, char separator, char decimal,
            Pieces& out, uint64_t width)
        : bytes_(bytes),
          text_(text),
          separator_(separator),
          decimal_(decimal),
          out_(out),
          width_(width) {}

    void add(const SheetCell& c) {
        while (row_ < c.row && out_.ok()) endRow();
        out_.repeat(separator_, c.column - column_);
        column_ = c.column;
        field(c);
    }
    // Ends the rows up to `rows` (none added past it).
    void finish(int64_t rows) {
        while (row_ < rows && out_.ok()) endRow();
    }

  private:
    void endRow() {
        out_.repeat(separator_, width_ - 1 - column_);
        out_.append("\r\n");
        column_ = 0;
        ++row_;
    }

    void field(const SheetCell& c) {
        switch (c.kind) {
            case CellKind::Number:
                out_.wrote(writeShortestNumber(out_.room(kShortestNumberRoom),
                                               cellNumber(bytes_, c), decimal_));
                return;
            case CellKind::String:
                return text(cellText(bytes_, c));
            default:
                out_.append(statusMark(c.kind));
                return;
        }
    }

    // Most texts go into the piece as they are; the others (quoted, or code page 850 beyond
    // ASCII) are made beside it first. A text of up to 32 bytes, most of them, is tested in two
    // blocks of 16 at once and copied in them, without a branch on its length.
    void text(std::string_view s) {
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const size_t n = s.size();
        if (n == 0) return;
        if (n <= 32 && (n > 16 || static_cast<size_t>(end_ - p) >= 16)) [[likely]] {
            const size_t tail = n > 16 ? n - 16 : 0;  // where the second block begins
            const uint64_t first = std::min<size_t>(n, 16);
            const uint64_t found =
                (unplainBytes(p) | unplainBytes(p + tail)) & ~(~uint64_t{0} << first);
            if (!found && !isBlank(s.front()) && !isBlank(s.back())) {
                char* to = out_.room(32);
                std::memcpy(to, p, 16);
                std::memcpy(to + tail, p + tail, 16);
                return out_.wrote(to + n);
            }
        } else if (!needsQuotes(s, separator_) && (text_ == StreamText::Utf8 || isAscii(s))) {
            return out_.append(s);
        }
        made_.clear();
        appendTextField(made_, s, text_, separator_);
        out_.append(made_);
    }

    // The bytes among the 16 at `p` (all readable) that keep a text from going into the CSV as
    // it is, bit i for byte i: those that make it quoted (the separator, a double quote, CR,
    // LF) and, when the stream's text is code page 850, those above ASCII.
    uint64_t unplainBytes(const unsigned char* p) const {
        using Lanes = vorn::ScanLanes;
        const Lanes::Bytes v = Lanes::load(p);
        const Lanes::Mask quoted[1] = {
            Lanes::either(Lanes::either(Lanes::equal(v, static_cast<unsigned char>(separator_)),
                                        Lanes::equal(v, '"')),
                          Lanes::either(Lanes::equal(v, '\r'), Lanes::equal(v, '\n')))};
        const uint64_t bits = Lanes::bits<16>(quoted);
        return text_ == StreamText::Cp850 ? bits | highBytes(p) : bits;
    }

    std::span<const unsigned char> bytes_;
    const unsigned char* end_ = bytes_.data() + bytes_.size();
    StreamText text_;
    char separator_, decimal_;
    Pieces& out_;
    std::string made_;
    uint64_t width_;
    int64_t row_ = 0;
    uint64_t column_ = 0;
};

}  // namespace

// The usual stream, its cells in row-major order, is checked and measured here, and written
// from its records in a second, lighter walk; only a stream in another order is held as a
// sorted list of cells.
bool CsvTable::measure(std::span<const unsigned char> bytes, StreamText text,
                       const CsvFormat& format, std::string& error) {
    *this = CsvTable{};
    bytes_ = bytes;
    text_ = text;
    separator_ = format.separator ? format.separator : ',';
    decimal_ = decimalMark(format, separator_);
    SheetWalker walk(bytes);
    SheetCell c;
    int64_t lastRow = -1, lastColumn = -1;
    uint64_t size = 0;
    while (walk.nextCell(c)) {
        if (c.row < lastRow || (c.row == lastRow && c.column <= lastColumn)) inOrder_ = false;
        lastRow = c.row;
        lastColumn = c.column;
        size += csvFieldBound(c, text);
        columns_ = std::max<uint64_t>(columns_, uint64_t{c.column} + 1);
        ++cells_;
    }
    if (walk.broken()) {
        error = walk.broken()->message();
        return false;
    }
    rows_ = lastRow + 1;
    if (!inOrder_) {
        readSheet(bytes, sorted_);
        if (sorted_.replaced > 0) notes_ = replacedNote(sorted_.replaced) + '\n';
        size = 0;  // without the cells replaced
        for (const SheetCell& c : sorted_.cells) size += csvFieldBound(c, text);
        rows_ = int64_t{sorted_.cells.back().row} + 1;
    }
    return rows_ == 0 || !csvTooLarge(static_cast<uint64_t>(rows_), columns_, size, error);
}

bool CsvTable::write(const PieceWriter& write, std::string& error) const {
    if (rows_ == 0) return true;  // a sheet without cells: an empty file
    Pieces pieces(write, pieceBytes_ ? pieceBytes_ : kPieceBytes);
    if (!pieces.ok()) {
        error = "no memory for the text";
        return false;
    }
    CsvRows csv(bytes_, text_, separator_, decimal_, pieces, columns_);
    bool asMeasured = true;
    if (!inOrder_) {
        for (const SheetCell& c : sorted_.cells) {
            csv.add(c);
            if (!pieces.ok()) break;
        }
    } else {
        // Each cell is checked against the measure before it is written: a mapped file that
        // changed since must not send the rows backwards or past the width.
        vorn::FastCells walk(bytes_);
        SheetCell c;
        int64_t lastRow = -1, lastColumn = -1;
        size_t cells = 0;
        while (pieces.ok() && walk.next(c)) {
            if (c.row < lastRow || (c.row == lastRow && c.column <= lastColumn) || c.row >= rows_ ||
                c.column >= columns_ || ++cells > cells_) {
                asMeasured = false;
                break;
            }
            lastRow = c.row;
            lastColumn = c.column;
            csv.add(c);
        }
        asMeasured = asMeasured && (!pieces.ok() || cells == cells_);
    }
    if (!asMeasured) {
        error = "the sheet stream changed while it was read";
        return false;
    }
    csv.finish(rows_);
    return pieces.finish();
}

}  // namespace vornhost
