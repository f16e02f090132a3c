#include "tools/vornhost/csv_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/workers.h"

namespace vornhost {

namespace {

// What ends the rows of a CSV text: LF (after a CR or not); in a file with CRs and no LF at all,
// of the old Mac kind, CR alone.
char rowEndOf(std::string_view text) {
    return text.find('\n') == std::string_view::npos && text.find('\r') != std::string_view::npos
               ? '\r'
               : '\n';
}

// The fields of a CSV text one after another, with `separator` between them and `rowEnd` (see
// rowEndOf) after each row.
class FieldScanner {
  public:
    FieldScanner(std::string_view text, char separator, char rowEnd)
        : text_(text), separator_(separator), rowEnd_(rowEnd) {}

    // The next field, or false at the end of the text. `rowEnds` tells whether a line end (or
    // the end of the text) follows it rather than a separator; `unclosedQuote()` whether it is
    // a quoted field that runs to the end of the text.
    bool next(std::string_view& field, bool& rowEnds) {
        const char* s = text_.data();
        const size_t n = text_.size();
        if (i_ == n) return false;
        unclosed_ = false;
        quoted_ = s[i_] == '"';
        if (quoted_) {
            unquoted_.clear();
            for (size_t from = i_ + 1;;) {
                const void* quote = std::memchr(s + from, '"', n - from);
                if (!quote) {
                    unclosed_ = true;
                    unquoted_.append(s + from, n - from);
                    i_ = n;
                    break;
                }
                size_t q = static_cast<size_t>(static_cast<const char*>(quote) - s);
                unquoted_.append(s + from, q - from);
                if (q + 1 < n && s[q + 1] == '"') {
                    unquoted_ += '"';
                    from = q + 2;
                    continue;
                }
                i_ = q + 1;
                break;
            }
            // Anything between the closing quote and the separator is kept as it stands.
            size_t rest = i_;
            size_t restEnd = toFieldEnd();
            unquoted_.append(s + rest, restEnd - rest);
            field = unquoted_;
        } else {
            size_t start = i_;
            size_t end = toFieldEnd();
            field = std::string_view(s + start, end - start);
        }
        rowEnds = i_ == n || s[i_] != separator_;
        if (i_ < n) ++i_;
        return true;
    }
    bool unclosedQuote() const { return unclosed_; }
    // Whether the field was in quotes.
    bool quoted() const { return quoted_; }
    // Where the next field begins.
    size_t position() const { return i_; }

  private:
    // Moves to the separator or row end that ends the field; returns where its text ends,
    // before the carriage return of a CR LF.
    size_t toFieldEnd() {
        const char* s = text_.data();
        const size_t n = text_.size();
        size_t start = i_;
        while (i_ < n && s[i_] != separator_ && s[i_] != rowEnd_) ++i_;
        return i_ < n && s[i_] == '\n' && i_ > start && s[i_ - 1] == '\r' ? i_ - 1 : i_;
    }

    std::string_view text_;
    char separator_, rowEnd_;
    size_t i_ = 0;
    std::string unquoted_;  // a quoted field's text, its doubled quotes made single
    bool unclosed_ = false, quoted_ = false;
};

bool isDigit(char ch) {
    return ch >= '0' && ch <= '9';
}

// Digits, one comma and digits, a sign first or not: the one form of a decimal comma that is
// taken without being asked for.
bool decimalCommaShape(std::string_view field) {
    size_t k = !field.empty() && (field[0] == '+' || field[0] == '-') ? 1 : 0;
    size_t comma = field.find(',', k);
    if (comma == std::string_view::npos || comma == k || comma + 1 == field.size()) return false;
    for (size_t j = k; j < field.size(); ++j)
        if (j != comma && !isDigit(field[j])) return false;
    return true;
}

// Digits grouped in threes by commas, then a point and digits or not, a sign first or not
// (1,234 and -12,345,678.50): the one form of thousands separators taken without being asked
// for, in a comma file, where such a field must stand in quotes.
bool thousandsCommaShape(std::string_view field) {
    size_t k = !field.empty() && (field[0] == '+' || field[0] == '-') ? 1 : 0;
    size_t run = 0, groups = 0;
    for (; k < field.size() && field[k] != '.'; ++k) {
        if (isDigit(field[k])) {
            ++run;
        } else if (field[k] == ',' && run >= 1 && run <= 3 && (groups == 0 || run == 3)) {
            ++groups;
            run = 0;
        } else {
            return false;
        }
    }
    if (groups == 0 || run != 3) return false;
    if (k == field.size()) return true;
    if (++k == field.size()) return false;  // a point needs digits after it
    for (; k < field.size(); ++k)
        if (!isDigit(field[k])) return false;
    return true;
}

// A number written with `decimal` as its mark and `thousands` (0: none) between the groups of
// three digits of its whole part, read as the ordinary form once those are made plain. The
// other of the point and the comma makes it no number.
bool localNumber(std::string_view field, char decimal, char thousands, std::string& plain,
                 double& value) {
    plain.clear();
    size_t k = 0;
    if (k < field.size() && (field[k] == '+' || field[k] == '-')) plain += field[k++];
    size_t run = 0;  // digits since the start or the last thousands separator
    bool grouped = false;
    for (; k < field.size(); ++k) {
        char ch = field[k];
        if (isDigit(ch)) {
            ++run;
            plain += ch;
        } else if (thousands && ch == thousands) {
            if (run == 0 || run > 3 || (grouped && run != 3)) return false;
            grouped = true;
            run = 0;
        } else {
            break;
        }
    }
    if (grouped && run != 3) return false;
    for (; k < field.size(); ++k) {
        char ch = field[k];
        if (ch == decimal)
            ch = '.';
        else if (ch == '.' || ch == ',')
            return false;
        plain += ch;
    }
    return csvNumber(plain, value);
}

// Reads the numbers of one file in its form, and counts what it read or left as labels by a
// guess that the other decimal mark or thousands separators would have read otherwise.
class NumberReader {
  public:
    explicit NumberReader(const CsvDialect& form) : form_(form) {}

    bool read(std::string_view field, double& value) {
        if (form_.decimal == '.' && !form_.thousands) {
            if (csvNumber(field, value)) return true;
            if (form_.quotedThousands && thousandsCommaShape(field) &&
                localNumber(field, '.', ',', plain_, value)) {
                ++thousandsNumbers_;
                return true;
            }
            if (form_.guessedPoint && decimalCommaShape(field)) ++commaNumbers_;
            return false;
        }
        bool shapeTaken = !form_.guessedComma || field.find(',') == std::string_view::npos ||
                          decimalCommaShape(field);
        if (shapeTaken && localNumber(field, form_.decimal, form_.thousands, plain_, value))
            return true;
        if (form_.decimal == ',') {
            double other;
            if (csvNumber(field, other))
                ++pointNumbers_;
            else if (!form_.thousands && field.find('.') != std::string_view::npos &&
                     localNumber(field, ',', '.', plain_, other))
                ++groupedNumbers_;
        }
        return false;
    }

    void addNotes(std::vector<std::string>& notes) const {
        if (pointNumbers_)
            notes.push_back("read " + count(pointNumbers_, "field", "fields") +
                            " with a decimal point as text, the decimal mark being the comma "
                            "(--decimal . reads them as numbers)");
        if (groupedNumbers_)
            notes.push_back("read " + count(groupedNumbers_, "field", "fields") +
                            " such as 1.234,5 as text (--thousands . reads their points as "
                            "thousands separators)");
        if (commaNumbers_)
            notes.push_back("read " + count(commaNumbers_, "field", "fields") +
                            " such as 12,5 as text, the decimal mark being the point "
                            "(--decimal , reads them as numbers)");
        if (thousandsNumbers_)
            notes.push_back("read " + count(thousandsNumbers_, "quoted field", "quoted fields") +
                            " such as \"1,234.50\" as numbers, their commas as thousands "
                            "separators");
    }

    // Counts what `other`, a reader of another piece of the same file, counted.
    void merge(const NumberReader& other) {
        pointNumbers_ += other.pointNumbers_;
        groupedNumbers_ += other.groupedNumbers_;
        commaNumbers_ += other.commaNumbers_;
        thousandsNumbers_ += other.thousandsNumbers_;
    }

  private:
    CsvDialect form_;
    std::string plain_;
    long pointNumbers_ = 0, groupedNumbers_ = 0, commaNumbers_ = 0, thousandsNumbers_ = 0;
};

// The separators of the guess, in the order a tie goes by.
constexpr char kSeparators[] = {',', ';', '\t', '|'};

// The first lines of a CSV text, up to kLook bytes; the last line the look reaches counts only
// where it is whole.
std::string_view firstLines(std::string_view text, char rowEnd) {
    constexpr size_t kLook = 64 * 1024;
    if (text.size() <= kLook) return text;
    std::string_view look = text.substr(0, kLook);
    size_t lineEnd = look.rfind(rowEnd);
    return lineEnd == std::string_view::npos ? look : look.substr(0, lineEnd + 1);
}

// How the rows of the first lines split at one separator.
struct Split {
    char separator = ',';
    // The most frequent number of fields of the rows split, and how many rows from the table
    // on have it; none where they are not more than half the table's rows.
    size_t fields = 0, rows = 0;
    size_t tableRow = 0;  // the first row of the table, after a preamble
    // Unquoted fields that begin with a space, as text does after a separator it holds.
    size_t blankStarts = 0;
    bool decimalCommas = false;  // a field is a decimal comma's number (12,5 or 1,234)
    // Fields that show a decimal mark: 12,5 (not 1,234, which may be a thousand), and 1.5
    // (not 1.234).
    size_t commaDecimals = 0, pointDecimals = 0;
    // Each row: where it begins and its number of fields (0 for a blank line).
    std::vector<std::pair<size_t, size_t>> rowStarts;
};

// Whether a number text's decimals, after its mark at `mark`, are other than three digits.
bool notThreeDecimals(std::string_view field, size_t mark) {
    return field.size() - mark - 1 != 3;
}

Split splitBy(std::string_view text, char separator, char rowEnd) {
    Split split;
    split.separator = separator;
    FieldScanner scan(text, separator, rowEnd);
    std::string_view field;
    bool rowEnds;
    size_t fields = 0, rowStart = 0;
    while (scan.next(field, rowEnds)) {
        ++fields;
        if (!scan.quoted() && !field.empty() && field[0] == ' ') ++split.blankStarts;
        if (decimalCommaShape(field)) {
            split.decimalCommas = true;
            if (notThreeDecimals(field, field.find(','))) ++split.commaDecimals;
        } else if (size_t point = field.find('.'); point != std::string_view::npos) {
            double v;
            if (notThreeDecimals(field, point) && csvNumber(field, v)) ++split.pointDecimals;
        }
        if (!rowEnds) continue;
        split.rowStarts.emplace_back(rowStart, fields > 1 || !field.empty() ? fields : 0);
        rowStart = scan.position();
        fields = 0;
    }
    if (fields) split.rowStarts.emplace_back(rowStart, fields + 1);  // a separator ended it
    // The most frequent number of fields of the rows it splits; of two as frequent, the larger.
    std::vector<size_t> counts;
    for (auto [start, n] : split.rowStarts)
        if (n > 1) counts.push_back(n);
    std::sort(counts.begin(), counts.end());
    size_t most = 0;
    for (size_t i = 0; i < counts.size();) {
        size_t j = i;
        while (j < counts.size() && counts[j] == counts[i]) ++j;
        if (j - i >= most) {
            most = j - i;
            split.fields = counts[i];
        }
        i = j;
    }
    // The table begins at the first row with more than half that number of fields; the rows
    // before it (a title, account details, blank lines, as a bank export writes them) are a
    // preamble, unless all are blank. From there on, more than half the rows that are not blank
    // must have it.
    size_t r = 0;
    while (r < split.rowStarts.size() && 2 * split.rowStarts[r].second <= split.fields) ++r;
    size_t filled = 0, even = 0;
    for (size_t k = r; k < split.rowStarts.size(); ++k) {
        filled += split.rowStarts[k].second != 0;
        even += split.rowStarts[k].second == split.fields;
    }
    if (split.fields > 1 && 2 * even > filled) {
        split.rows = even;
        // Blank lines alone are rows without cells, kept in their places.
        bool text = std::any_of(split.rowStarts.begin(), split.rowStarts.begin() + r,
                                [](const auto& row) { return row.second != 0; });
        split.tableRow = text ? r : 0;
    }
    return split;
}

// Whether `a` splits the first lines better than `b`, which comes before it among , ; tab |:
// more rows of the most frequent number of fields; on a tie, fewer fields that begin with a
// space (the text after a comma of its own), then decimal commas against the comma that they
// made split as evenly.
bool splitsBetter(const Split& a, const Split& b) {
    if (a.rows != b.rows) return a.rows > b.rows;
    if (a.rows == 0) return false;
    if (a.blankStarts != b.blankStarts) return a.blankStarts < b.blankStarts;
    return b.separator == ',' && a.decimalCommas;
}

// `text` after its first `lines` line ends.
std::string_view afterLines(std::string_view text, char rowEnd, uint64_t lines) {
    size_t at = 0;
    for (uint64_t n = 0; n < lines && at < text.size(); ++n) {
        size_t end = text.find(rowEnd, at);
        at = end == std::string_view::npos ? text.size() : end + 1;
    }
    return text.substr(at);
}

}  // namespace

bool csvNumber(std::string_view field, double& value) {
    const char* begin = field.data();
    const char* end = begin + field.size();
    if (begin != end && *begin == '+') {
        ++begin;
        if (begin != end && *begin == '-') return false;
    }
    if (begin == end) return false;
    auto [stop, ec] = std::from_chars(begin, end, value);
    // Infinities and NaNs stay text: as numbers the export would write them as infinity and
    // nan, which DIF readers do not take, while a label keeps the field as it was.
    if (ec != std::errc() || stop != end || !std::isfinite(value)) return false;
#if defined(__i386__)
    // The C++ library's from_chars, built for 32-bit x86 with the x87's arithmetic, rounds some
    // values twice and ends one bit off (3.064738314416306e+28 among them); the C library's
    // strtod is exact there. from_chars still decides what is a number; strtod reads the same
    // characters in the C locale, whatever locale the program runs in.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", nullptr);
    if (c) value = strtod_l(std::string(begin, end).c_str(), nullptr, c);
#endif
    return true;
}

bool readsAsTable(std::string_view csv) {
    const char rowEnd = rowEndOf(csv);
    std::string_view sample = firstLines(csv, rowEnd);
    return std::any_of(std::begin(kSeparators), std::end(kSeparators), [&](char separator) {
        return splitBy(sample, separator, rowEnd).rows >= 2;
    });
}

CsvDialect readDialect(std::string_view text, const CsvFormat& format,
                       std::vector<std::string>& notes) {
    CsvDialect d;
    const char rowEnd = rowEndOf(text);
    if (format.skipRows >= 0)
        d.tableStart = text.size() - afterLines(text, rowEnd, format.skipRows).size();
    std::string_view sample = firstLines(text.substr(d.tableStart), rowEnd);

    // A comma that is a decimal mark cannot part the fields too; one between groups of three
    // digits can, where those numbers are quoted.
    Split chosen, rival;
    if (format.separator) {
        chosen = splitBy(sample, format.separator, rowEnd);
    } else {
        bool commaPossible = decimalMark(format, ',') != ',';
        chosen.separator = commaPossible ? ',' : ';';
        for (char separator : kSeparators) {
            if (separator == ',' && !commaPossible) continue;
            Split split = splitBy(sample, separator, rowEnd);
            if (splitsBetter(split, chosen)) {
                if (chosen.rows == split.rows) rival = std::move(chosen);
                chosen = std::move(split);
            } else if (split.rows && split.rows == chosen.rows && !rival.rows) {
                rival = std::move(split);
            }
        }
        if (rival.rows != chosen.rows) rival = Split();
    }
    d.separator = chosen.separator;

    if (format.skipRows < 0 && chosen.tableRow) {
        d.tableStart = chosen.rowStarts[chosen.tableRow].first;
        std::string_view preamble = sample.substr(0, d.tableStart);
        auto lines = std::count(preamble.begin(), preamble.end(), rowEnd);
        notes.push_back("skipped the first " +
                        (lines == 1 ? std::string("line") : std::to_string(lines) + " lines") +
                        ", which split otherwise than the table after them (--skip-rows 0 "
                        "reads them)");
    }

    // The decimal mark: as asked, the other of a thousands separator asked for, the comma
    // between ';' fields, and between tab or '|' fields the mark more of its numbers show.
    d.decimal = decimalMark(format, d.separator);
    bool decimalGuessed = !format.decimal && !format.thousands;
    bool eitherMark = d.separator == '\t' || d.separator == '|';
    if (decimalGuessed && eitherMark && chosen.commaDecimals > chosen.pointDecimals)
        d.decimal = ',';
    d.thousands = format.thousands;
    d.guessedComma = decimalGuessed && d.decimal == ',';
    d.guessedPoint = decimalGuessed && eitherMark && d.decimal == '.';
    d.quotedThousands = d.separator == ',' && d.decimal == '.' && !format.thousands;

    if (!format.separator && (d.separator != ',' || rival.rows)) {
        notes.push_back(
            "read with " + separatorName(d.separator) + " between fields" +
            (d.guessedComma ? " and the comma as decimal mark" : "") +
            " (guessed from its first lines" +
            (rival.rows ? ", which " + separatorName(rival.separator) + " splits as evenly" : "") +
            "; --sep and --decimal choose)");
    } else if (!format.separator && !chosen.rows && sample.size() < text.size() - d.tableStart) {
        // The table may begin past the look, after a preamble longer than it.
        notes.push_back(
            "read with ',' between fields, though no separator splits a line of its "
            "first 64 KiB (--sep and --skip-rows choose)");
    } else if (d.guessedComma && eitherMark) {
        notes.push_back(
            "read with the comma as decimal mark (guessed from its numbers; "
            "--decimal chooses)");
    }
    return d;
}

namespace {

// The table of a CSV text: where it begins, what ends its rows, and its dialect.
struct CsvText {
    std::string_view text;
    char rowEnd;
    CsvDialect dialect;
};

// False with `error` for a text that is none.
bool tableOf(std::span<const unsigned char> csv, const CsvFormat& format, CsvText& table,
             std::vector<std::string>& notes, std::string& error) {
    const char* s = reinterpret_cast<const char*>(csv.data());
    const size_t n = csv.size();
    // UTF-16 would come out as labels cut at their first zero byte, every one of them.
    if (n >= 2 && (std::memcmp(s, "\xFF\xFE", 2) == 0 || std::memcmp(s, "\xFE\xFF", 2) == 0)) {
        error =
            "not converted: UTF-16 text (it begins with a UTF-16 byte-order mark); save it "
            "as UTF-8 or in a single-byte code page";
        return false;
    }
    std::string_view text(s, n);
    if (n >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0) text.remove_prefix(3);
    table.rowEnd = rowEndOf(text);
    if (table.rowEnd == '\r')
        notes.push_back("its lines end with CR alone (as on old Macs): each is read as a row");
    table.dialect = readDialect(text, format, notes);
    text.remove_prefix(table.dialect.tableStart);
    table.text = text;
    return true;
}

// The rows of `text`, the table's from its row `firstRow` on, into `writer`.
bool readRows(std::string_view text, const CsvText& table, uint64_t firstRow, NumberReader& numbers,
              RecordStreamWriter& writer, std::vector<std::string>& notes, std::string& error) {
    uint64_t row = firstRow, column = 0;
    FieldScanner scan(text, table.dialect.separator, table.rowEnd);
    std::string_view field;
    bool rowEnds;
    while (scan.next(field, rowEnds)) {
        if (scan.unclosedQuote())
            notes.push_back("the quoted field in " + cellName(row, column) +
                            " has no closing quote: it runs to the end of the file");
        if (!field.empty()) {
            // Rows go to the export in blocks, as many as there are; columns cannot.
            if (!RecordStreamWriter::fits(column) || row > UINT32_MAX) {
                error = "not converted: cell " + cellName(row, column) + " is beyond the " +
                        std::to_string(kMaxRecordIndex + 1) + " columns (A to " +
                        columnLetters(kMaxRecordIndex) +
                        ") that a worksheet record stream holds; nothing written";
                return false;
            }
            auto r = static_cast<uint32_t>(row), c = static_cast<uint32_t>(column);
            double v;
            if (numbers.read(field, v))
                writer.number(r, c, v);
            else
                writer.label(r, c, field);
        }
        if (rowEnds) {
            ++row;
            column = 0;
        } else {
            ++column;
        }
    }
    return true;
}

// `text` in pieces of `rows` rows, each ending after a line end (the last, at the text's end).
std::vector<std::string_view> piecesOf(std::string_view text, char rowEnd, size_t rows) {
    std::vector<std::string_view> pieces;
    for (size_t at = 0; at < text.size();) {
        size_t end = at;
        for (size_t k = 0; k < rows && end < text.size(); ++k) {
            const void* lineEnd = std::memchr(text.data() + end, rowEnd, text.size() - end);
            end = lineEnd ? static_cast<size_t>(static_cast<const char*>(lineEnd) - text.data()) + 1
                          : text.size();
        }
        pieces.push_back(text.substr(at, end - at));
        at = end;
    }
    return pieces;
}

}  // namespace

bool csvToRecords(std::span<const unsigned char> csv, const CsvFormat& format,
                  RecordStreamWriter& writer, std::vector<std::string>& notes, std::string& error) {
    CsvText table;
    if (!tableOf(csv, format, table, notes, error)) return false;
    NumberReader numbers(table.dialect);
    if (!readRows(table.text, table, 0, numbers, writer, notes, error)) return false;
    numbers.addNotes(notes);
    return true;
}

bool csvToBlocks(std::span<const unsigned char> csv, const CsvFormat& format, unsigned jobs,
                 Losses& losses, std::vector<RecordBlock>& blocks, CellCounts& carried,
                 std::vector<std::string>& notes, std::string& error) {
    CsvText table;
    if (!tableOf(csv, format, table, notes, error)) return false;
    NumberReader numbers(table.dialect);
    const std::string_view text = table.text;
    if (jobs <= 1 || text.size() < (size_t{1} << 20) ||
        std::memchr(text.data(), '"', text.size())) {
        RecordStreamWriter writer(losses);
        if (!readRows(text, table, 0, numbers, writer, notes, error)) return false;
        numbers.addNotes(notes);
        carried = writer.carried();
        blocks = writer.finish();
        return true;
    }
    // No quote: every line end ends a row, so a piece of kBlockRows lines is a block's rows.
    std::vector<std::string_view> pieces = piecesOf(text, table.rowEnd, kBlockRows);
    struct Piece {
        Losses losses{false};
        NumberReader numbers;
        std::vector<RecordBlock> blocks;
        CellCounts carried;
        std::vector<std::string> notes;
        std::string error;
        bool read = false;
    };
    std::vector<Piece> read(pieces.size(),
                            Piece{Losses(losses.listsCells()), numbers, {}, {}, {}, {}, false});
    runOnThreads(pieces.size(), jobs, [&](size_t i) {
        Piece& p = read[i];
        uint64_t firstRow = uint64_t{i} * kBlockRows;
        if (firstRow > UINT32_MAX) {
            p.error = "not converted: more than 4294967296 rows";
            return;
        }
        RecordStreamWriter writer(p.losses, kBlockRows, static_cast<uint32_t>(firstRow));
        p.read = readRows(pieces[i], table, firstRow, p.numbers, writer, p.notes, p.error);
        p.carried = writer.carried();
        p.blocks = writer.finish();
    });
    blocks.clear();
    for (Piece& p : read) {
        if (!p.read) {
            error = p.error;
            return false;
        }
        losses.merge(p.losses);
        numbers.merge(p.numbers);
        carried.add(p.carried);
        notes.insert(notes.end(), p.notes.begin(), p.notes.end());
        // A block of no cell says nothing the join's empty rows do not, but for the first:
        // the table's first row, as the one writer's first block is.
        for (RecordBlock& b : p.blocks)
            if (blocks.empty() || b.records.size() > vorn::kFrameSize)
                blocks.push_back(std::move(b));
    }
    numbers.addNotes(notes);
    return true;
}

}  // namespace vornhost
