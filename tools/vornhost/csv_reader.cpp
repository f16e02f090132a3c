#include "tools/vornhost/csv_reader.h"

#include <charconv>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>

#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/losses.h"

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
        if (s[i_] == '"') {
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
    bool unclosed_ = false;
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

// How the numbers of one file are read, and what it kept as labels that the other decimal mark
// or thousands separators would have read as numbers.
class NumberReader {
  public:
    NumberReader(char decimal, char thousands, bool guessed)
        : decimal_(decimal), thousands_(thousands), guessed_(guessed) {}

    bool read(std::string_view field, double& value) {
        if (decimal_ == '.' && !thousands_) return csvNumber(field, value);
        bool shapeTaken =
            !guessed_ || field.find(',') == std::string_view::npos || decimalCommaShape(field);
        if (shapeTaken && localNumber(field, decimal_, thousands_, plain_, value)) return true;
        if (decimal_ == ',') {
            double other;
            if (csvNumber(field, other))
                ++pointNumbers_;
            else if (!thousands_ && field.find('.') != std::string_view::npos &&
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
    }

  private:
    char decimal_, thousands_;
    bool guessed_;
    std::string plain_;
    long pointNumbers_ = 0, groupedNumbers_ = 0;
};

// How the rows of the first lines split at one separator: how many rows have the most frequent
// number of fields (none when that is one field), and whether a field is a decimal comma's
// number.
struct Split {
    size_t rows = 0;
    bool decimalCommas = false;
};

Split splitBy(std::string_view text, char separator, char rowEnd) {
    std::map<size_t, size_t> rowsWith;  // fields in a row -> rows
    Split split;
    FieldScanner scan(text, separator, rowEnd);
    std::string_view field;
    bool rowEnds;
    size_t fields = 0;
    while (scan.next(field, rowEnds)) {
        ++fields;
        split.decimalCommas = split.decimalCommas || decimalCommaShape(field);
        if (!rowEnds) continue;
        if (fields > 1 || !field.empty()) ++rowsWith[fields];  // a blank line says nothing
        fields = 0;
    }
    if (fields) ++rowsWith[fields + 1];  // a separator ended the text
    size_t mostFields = 0;
    for (auto [count, rows] : rowsWith) {
        if (rows >= split.rows) {
            split.rows = rows;
            mostFields = count;
        }
    }
    if (mostFields <= 1) split.rows = 0;
    return split;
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

char guessSeparator(std::string_view csv, bool commaPossible) {
    constexpr size_t kLook = 64 * 1024;
    const char rowEnd = rowEndOf(csv);
    std::string_view text = csv.substr(0, kLook);
    // The last line the look reaches is whole only where the text ends there.
    if (csv.size() > kLook) {
        size_t lineEnd = text.rfind(rowEnd);
        if (lineEnd != std::string_view::npos) text = text.substr(0, lineEnd + 1);
    }
    char best = commaPossible ? ',' : ';';
    Split bestSplit;
    for (char separator : {',', ';', '\t'}) {
        if (separator == ',' && !commaPossible) continue;
        Split split = splitBy(text, separator, rowEnd);
        bool decimalCommasWin = best == ',' && separator == ';' && split.decimalCommas;
        if (split.rows > bestSplit.rows ||
            (split.rows > 0 && split.rows == bestSplit.rows && decimalCommasWin)) {
            best = separator;
            bestSplit = split;
        }
    }
    return best;
}

bool csvToRecords(std::span<const unsigned char> csv, const CsvFormat& format,
                  RecordStreamWriter& writer, std::vector<std::string>& notes, std::string& error) {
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
    const char rowEnd = rowEndOf(text);
    if (rowEnd == '\r')
        notes.push_back("its lines end with CR alone (as on old Macs): each is read as a row");

    char separator = format.separator;
    if (!separator) {
        // A comma that is a decimal mark or thousands separator cannot part the fields too.
        bool commaPossible = decimalMark(format, ',') != ',' && format.thousands != ',';
        separator = guessSeparator(text, commaPossible);
        if (separator != ',')
            notes.push_back(
                "read with " + separatorName(separator) + " between fields" +
                (decimalMark(format, separator) == ',' ? " and the comma as decimal mark" : "") +
                " (guessed from its first lines; --sep and --decimal choose)");
    }
    const char decimal = decimalMark(format, separator);
    NumberReader numbers(decimal, format.thousands,
                         decimal == ',' && !format.decimal && !format.thousands);

    uint64_t row = 0, column = 0;
    FieldScanner scan(text, separator, rowEnd);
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
    numbers.addNotes(notes);
    return true;
}

}  // namespace vornhost
