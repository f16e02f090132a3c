// The DIF data section: two-line entries turned into cell records. DIF carries no cell
// addresses, so rows are counted at BOT entries and columns by the entries within a row.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "buffer/grow_buffer.h"
#include "import/number_forms.h"
#include "import/number_parse.h"
#include "import/scan.h"
#include "import/sheet_writer.h"

namespace vorn {

// How the number of a numeric entry is read: the text after "0," (bounded by `end`) to a
// double, with `plainEnd` set to the byte after the number when the number's text cannot hold a
// line end (no white space before it), null otherwise. `plainEnd` may lie anywhere up to `end`,
// however long the number: the reader takes its layout shortcut after a number only when the
// kPastNumberReads bytes the shortcut reads from `plainEnd` are in the text, and finds the
// entry's lines by scanning otherwise. The module reads with
// parseNumber; the reader takes the conversion as a template argument so that a benchmark can
// instantiate this very reader with another one (the C library's strtod, as a baseline) at no
// cost to the module's own instantiation.
using NumberConversion = double (*)(const unsigned char* text, const unsigned char* end,
                                    const unsigned char*& plainEnd);

// What the reading passes over without a word, told to a policy given as a template argument:
// the module's NoCounts does nothing, so its reading is the same code as without one; a host
// tool that reports what an import left out instantiates the same reading with a policy that
// counts. `placing` comes before each cell is written, at the counters' place, whether the
// cell fits the stream's fields or not.
// `crossing` comes for each line a quoted value's reading passes on to after the value's first;
// `numberForm` for each numeric entry whose number text is read in one of the forms that are
// not a number as written (see readOtherNumber), with its cell's place.
struct NoCounts {
    static void placing(int64_t /*column*/, int64_t /*row*/) {}
    static void crossing() {}
    static void numberForm(NumberForm /*form*/, int64_t /*column*/, int64_t /*row*/) {}
};

// Where the lines of an entry lie, given where the search for its type line's end begins (the
// type line itself, or a numeric entry's number): the first byte of its value line (the next
// non-empty line), that line's end, and the first byte of the next entry.
struct EntryLines {
    const unsigned char* value;
    const unsigned char* valueEnd;
    const unsigned char* next;
    // The start of the window the lines were found in, whose 64 bytes are all in the text;
    // null when they were found by scanning.
    const unsigned char* base;
};

// Out of the reading loop: an entry too long for a window is rare in tables, and the scanning
// state kept out of the loop leaves the loop's registers to the cell it reads.
[[gnu::noinline]] inline EntryLines scanEntryLines(Text& text, const unsigned char* from) {
    const unsigned char* value = text.nextLine(from);
    const unsigned char* valueEnd = text.toLineEnd(value);
    return {value, valueEnd, text.skipBlanks(valueEnd), nullptr};
}

// The same lines for an entry that fits the N bytes at `at` (64 bytes must be in the text),
// `from` bytes after it: the same scans, each a bit search in the window's byte classes. Gives
// false when one of them runs past the window; then a wider window or scanning finds them.
template <int N>
inline bool windowEntryLines(const unsigned char* at, int from, EntryLines& lines) {
    ByteClasses c = classifyBytes<N>(at);
    const uint64_t all = ~uint64_t{0};
    const uint64_t nonBlanks = ~c.blanks & (all >> (64 - N));
    uint64_t typeEnds = c.lineEnds & (all << from);
    if (!typeEnds) return false;
    uint64_t values = nonBlanks & (all << std::countr_zero(typeEnds));
    if (!values) return false;
    int value = std::countr_zero(values);
    uint64_t valueEnds = c.lineEnds & (all << value);
    if (!valueEnds) return false;
    int valueEnd = std::countr_zero(valueEnds);
    uint64_t nexts = nonBlanks & (all << valueEnd);
    if (!nexts) return false;
    lines = {at + value, at + valueEnd, at + std::countr_zero(nexts), at};
    return true;
}

// Where the value of a string line that begins at `begin` (after its opening quote, if any)
// stops on its first line: at the first double quote or at the line end. A quoted value whose
// first quote is not the last byte of its line, or not followed by an entry, is read by
// readQuotedValue.
inline const unsigned char* stringValueStop(const EntryLines& lines, const unsigned char* begin) {
    // An empty value, the commonest string of sparse tables, needs no search.
    if (begin < lines.valueEnd && *begin == '"') return begin;
    if (lines.base) {
        uint64_t quotes = quoteBytes(lines.base) & (~uint64_t{0} << (begin - lines.base)) &
                          ~(~uint64_t{0} << (lines.valueEnd - lines.base));
        return quotes ? lines.base + std::countr_zero(quotes) : lines.valueEnd;
    }
    const void* quote = begin < lines.valueEnd
                            ? std::memchr(begin, '"', static_cast<size_t>(lines.valueEnd - begin))
                            : nullptr;
    return quote ? static_cast<const unsigned char*>(quote) : lines.valueEnd;
}

// Whether a line whose first byte after spaces is `c` begins an entry, as the data reader takes
// type lines: a special, numeric or string entry.
inline bool beginsEntryByte(unsigned char c) {
    return c == '-' || c == '0' || c == '1';
}

// Whether the next entry can begin at `next`, the first non-blank byte after a line (or the
// end): a quote that ends that line can close a quoted value.
inline bool entryFollows(const unsigned char* next, const unsigned char* end) {
    return next == end || beginsEntryByte(*next);
}

// A line that stands for an entry of its own: a value that would reach it has lost its quote.
inline bool isEntryLine(const unsigned char* at, const unsigned char* end) {
    return end - at == 3 && (std::memcmp(at, "BOT", 3) == 0 || std::memcmp(at, "EOD", 3) == 0);
}

// Where the lines of a quoted value lie while its closing quote is looked for. A value is read
// in three ways, tried in turn; the first that closes it wins:
// - doubled, as most writers write a quote inside a value: "" is one quote, any line is crossed
//   while it holds no quote outside a pair, and the value closes at the first line whose last
//   byte is a quote (alone, or ending a pair) when that quote can close;
// - undoubled, as Gnumeric writes it: the quotes are the value's own bytes, and the value closes
//   at the first line whose last byte is a quote that can close, no line that begins an entry
//   (or is exactly BOT or EOD) crossed;
// - otherwise the value is its first line.
// A quote can close when it ends its line and the next entry can begin after it (entryFollows).
//
// The reading stays linear in the text whatever its bytes, with no state kept between values:
// the undoubled way stops at the next entry's type line, which begins an entry. The doubled way
// crosses any line, but never the first line of a later value that it reads over several lines:
// that line's quotes begin with its opening quote, so a run of quotes that does not end the line
// is of odd length read from the line's start (as a line crossed) or from after the opening
// quote (as a first line), and either holds a quote outside a pair; one that ends the line
// leaves a pair at the end in only one of the two. So a value the doubled way crosses over is
// closed or given up on its first line, and no line is crossed by two values' searches.
class QuotedLines {
  public:
    QuotedLines(Text& text, const unsigned char* begin, const unsigned char* firstEnd)
        : text_(text), end_(text.end()), begin_(begin), firstEnd_(firstEnd) {}

    // The closing quote read the doubled way, or null.
    template <typename Counts>
    const unsigned char* doubled() {
        const unsigned char* line = begin_;
        const unsigned char* lineEnd = firstEnd_;
        for (;;) {
            for (const unsigned char* at = line;;) {
                const void* found = std::memchr(at, '"', static_cast<size_t>(lineEnd - at));
                if (!found) break;
                const unsigned char* quote = static_cast<const unsigned char*>(found);
                if (lineEnd - quote >= 2 && quote[1] == '"') {
                    // A pair that ends the line closes the value when it can, else it is a
                    // quote of the value and the line is crossed.
                    if (quote + 2 == lineEnd) {
                        if (canClose(lineEnd)) return quote + 1;
                        break;
                    }
                    at = quote + 2;
                    continue;
                }
                return quote + 1 == lineEnd && canClose(lineEnd) ? quote : nullptr;
            }
            if (!(line = nextLine<Counts>(lineEnd))) return nullptr;
        }
    }

    // The closing quote read the undoubled way, or null.
    template <typename Counts>
    const unsigned char* undoubled() {
        const unsigned char* line = begin_;
        const unsigned char* lineEnd = firstEnd_;
        for (;;) {
            if (lineEnd > line && lineEnd[-1] == '"' && canClose(lineEnd)) return lineEnd - 1;
            if (!(line = nextLine<Counts>(lineEnd))) return nullptr;
            const unsigned char* first = line;
            while (first < lineEnd && *first == ' ') ++first;
            if ((first < lineEnd && beginsEntryByte(*first)) || isEntryLine(line, lineEnd))
                return nullptr;
        }
    }

  private:
    // Whether a quote just before the line end `lineEnd` can close the value.
    bool canClose(const unsigned char* lineEnd) {
        return entryFollows(text_.skipBlanks(lineEnd), end_);
    }

    // The line after the one ending at `lineEnd` (CR LF, CR or LF), with `lineEnd` moved to its
    // end; null when the text ends there.
    template <typename Counts>
    const unsigned char* nextLine(const unsigned char*& lineEnd) {
        const unsigned char* at = lineEnd;
        if (at == end_) return nullptr;
        at += 1 + (*at == '\r' && end_ - at >= 2 && at[1] == '\n');
        Counts::crossing();
        lineEnd = text_.toLineEnd(at);
        return at;
    }

    Text& text_;
    const unsigned char* end_;
    const unsigned char* begin_;
    const unsigned char* firstEnd_;
};

struct QuotedValue {
    GrowBuffer out;
    const unsigned char* next;  // the next entry
};

// The string cell of a quoted value that does not simply end at a quote closing its first line:
// it holds a quote inside, or goes on over several lines, or has no closing quote (see
// QuotedLines for the three ways it is read). The line ends inside are kept as they stand; the
// cell holds the value as read, cut as every string cell is. Out of the reading loop, which it
// leaves as it was: the buffer goes in and out by value.
template <typename Counts>
[[gnu::noinline]] QuotedValue readQuotedValue(GrowBuffer out, int64_t column, int64_t row,
                                              const unsigned char* begin, const EntryLines& lines,
                                              Text& text) {
    QuotedLines quoted(text, begin, lines.valueEnd);
    bool pairs = true;
    const unsigned char* close = quoted.doubled<Counts>();
    if (!close) {
        close = quoted.undoubled<Counts>();
        pairs = !close;
    }
    const unsigned char* valueEnd = close;
    if (!close) {
        // The first line alone: up to its last quote, or to its end without one.
        valueEnd = lines.valueEnd;
        while (valueEnd > begin && valueEnd[-1] != '"') --valueEnd;
        valueEnd = valueEnd > begin ? valueEnd - 1 : lines.valueEnd;
    }
    auto step = [pairs, valueEnd](const unsigned char* p) {
        return 1 + (pairs && *p == '"' && valueEnd - p >= 2 && p[1] == '"');
    };
    int64_t n = 0;
    for (const unsigned char* p = begin; p < valueEnd; ++n) p += step(p);
    if (n > 0) {
        Counts::placing(column, row);
        int count = static_cast<int>(std::min<int64_t>(n, kMaxStringCell));
        if (unsigned char* to = beginStringCell(out, column, row, count)) {
            for (int i = 0; i < count; ++i) {
                to[i] = *begin;
                begin += step(begin);
            }
        }
    }
    return {out, close ? text.nextLine(close) : lines.next};
}

// The cell of a numeric entry whose number, `number`, does not end its type line (at `entry`)
// or is not known to: when the number reading takes the number text (the type line after the
// two bytes "0,", from `from`, spaces and tabs trimmed) whole, or the text is empty, that number,
// as read across line ends; otherwise the number text read in its form (readOtherNumber), a
// string cell cut as every string cell is for a text. Out of the reading loop.
template <typename Counts>
[[gnu::noinline]] GrowBuffer writeNumberTextCell(GrowBuffer out, int64_t column, int64_t row,
                                                 const unsigned char* entry,
                                                 const unsigned char* from, Text& text,
                                                 double number) {
    const unsigned char* last = text.toLineEnd(entry);
    // A type line that ends before its third byte has nothing after the "0,".
    const unsigned char* first = std::min(from, last);
    while (first < last && (*first == ' ' || *first == '\t')) ++first;
    while (last > first && (last[-1] == ' ' || last[-1] == '\t')) --last;
    const unsigned char* numberEnd = first;
    if (first < last) parseNumberText(first, last, numberEnd);
    if (numberEnd == last) {
        writeNumberCell(out, column, row, number);
        return out;
    }
    OtherNumber other = readOtherNumber(first, last);
    Counts::numberForm(other.form, column, row);
    if (other.form == NumberForm::Text)
        writeStringCell(out, column, row, first, last - first, text.end() - first);
    else
        writeNumberCell(out, column, row, other.value);
    return out;
}

// The first byte of the line after a line end at `at` (CR LF, CR or LF), when that line has no
// blank before it and so is where nextLine would go; null when `at` is not a line end or blanks
// follow it. Reads at most three bytes from `at`.
inline const unsigned char* pastLineEnd(const unsigned char* at) {
    if (*at == '\r')
        at += 1 + (at[1] == '\n');
    else if (*at == '\n')
        ++at;
    else
        return nullptr;
    return isBlank(*at) ? nullptr : at;
}

// Whether the bytes at `at` begin with `prefix`, tested with one load of a Word (all its bytes
// at `at` readable) and one compare. The prefix and its mask are laid out as the bytes are, so the
// machine's byte order plays no part; both fold to constants.
template <typename Word, size_t N>
inline bool wordBeginsWith(const unsigned char* at, const char (&prefix)[N]) {
    static_assert(N - 1 <= sizeof(Word));
    std::array<unsigned char, sizeof(Word)> expected{}, mask{};
    for (size_t i = 0; i + 1 < N; ++i) {
        expected[i] = static_cast<unsigned char>(prefix[i]);
        mask[i] = 0xFF;
    }
    Word word;
    std::memcpy(&word, at, sizeof word);
    return (word & std::bit_cast<Word>(mask)) == std::bit_cast<Word>(expected);
}

// The room the layout shortcuts of readData need in the block: the largest cell they store.
constexpr int kQuickCellRoom = std::max(kNumberCellSize, kShortStringCellRoom);

// The bytes pastNumberValue reads from its `at`.
constexpr int kPastNumberReads = 6;

// The next entry after a number that ends at `at`, when the rest of the entry is "\nV\n", the
// most common three bytes of a DIF file, tested as one word; else pastLineEnd's way. Reads at
// most kPastNumberReads bytes from `at`.
inline const unsigned char* pastNumberValue(const unsigned char* at) {
    if (wordBeginsWith<uint32_t>(at, "\nV\n")) return isBlank(at[3]) ? nullptr : at + 3;
    const unsigned char* value = pastLineEnd(at);
    return value && *value == 'V' ? pastLineEnd(value + 1) : nullptr;
}

// The bytes pastStatusValue reads from its `at`.
constexpr int kPastStatusReads = 10;

// The next entry after a number that ends at `at`, when the rest of the entry is a line end
// and then "NA" or "ERROR" on a line of its own, the value lines of a missing value and of an
// error; `status` is set to which. Else null, as pastLineEnd is when blanks follow a line end.
// Reads at most kPastStatusReads bytes from `at`.
inline const unsigned char* pastStatusValue(const unsigned char* at, int& status) {
    const unsigned char* value = pastLineEnd(at);
    if (!value) return nullptr;
    if (value[0] == 'N' && value[1] == 'A') {
        status = kNotAvailable;
        return pastLineEnd(value + 2);
    }
    if (wordBeginsWith<uint64_t>(value, "ERROR")) {
        status = kErrorValue;
        return pastLineEnd(value + 5);
    }
    return nullptr;
}

// The end of a string value that begins at `begin`, when a double quote or line end lies in its
// 32 bytes (all readable): the first of them. Null otherwise.
inline const unsigned char* stringStop32(const unsigned char* begin) {
    uint64_t stops = classifyBytes<32>(begin).lineEnds | quoteBytes<32>(begin);
    return stops ? begin + std::countr_zero(stops) : nullptr;
}

// The entry after a string whose value line begins at `value` (its opening quote, all 64 bytes
// from it readable), in the layout read without a search: the value's first quote within 32
// bytes and before any line end, ending its line, and the next line without a blank first
// (whether an entry follows is the caller's to test). `stop` is set to that quote. Null
// otherwise; then the value holds a doubled quote, goes on over lines or is longer.
inline const unsigned char* laidOutStringEnd(const unsigned char* value,
                                             const unsigned char*& stop) {
    // An empty value, the commonest string of sparse tables, needs no search.
    stop = value[1] == '"' ? value + 1 : stringStop32(value + 1);
    return stop && *stop == '"' ? pastLineEnd(stop + 1) : nullptr;
}

// Where the reading of the data section stands between entries. 64-bit counters cannot
// overflow; a cell beyond the stream's fields is left out by the writers, not wrapped onto
// another cell.
struct DataPlace {
    int64_t row = 0, column = 0;
    bool rowBegun = false;  // a BOT starts a new row only once something began the current one
};

// The entries from `at` in the layout writers use, read without a search: a plain number ending
// its line with "V" on the next, a quoted string of at most 31 characters followed by an entry,
// "BOT", each line ending in one line end and the next entry beginning right after. Reads while the
// 64 bytes from the entry are in the text (every read here stays inside them, but the one after a
// number, which tests its own bytes), the cell fits the fields and the block has room for the
// largest cell without growing; the cells are stored straight into the block. Gives the first
// entry it did not read, which the general reading takes. Out of that reading's loop, so that
// its own loop has no call and keeps the place and the buffer in registers.
template <NumberConversion convert>
[[gnu::noinline]] const unsigned char* readLaidOutEntries(const unsigned char* at,
                                                          const unsigned char* end,
                                                          GrowBuffer& buffer, DataPlace& place) {
    GrowBuffer out = buffer;
    DataPlace p = place;
    const unsigned char* const start = at;
    while (end - at >= 64 && cellFits(p.column, p.row) && hasRoom(out, kQuickCellRoom)) {
        const unsigned char* next;
        if (*at == '0') {
            // The number begins two bytes on (the byte after the 0, normally the comma, is not
            // looked at).
            const unsigned char* plainEnd = nullptr;
            double number;
            // The module's own conversion without its call for the numbers this loop does not
            // take: a loop without calls keeps its state in registers. Any other conversion is
            // called as it is.
            if constexpr (convert == &parseNumber) {
                // A plain decimal (a sign, at most 15 digits and a point) ends at most 19 bytes
                // after `at`, so the reads after it stay inside the 64.
                if (!parsePlainNumber(at + 2, end, number, plainEnd)) break;
            } else {
                number = convert(at + 2, end, plainEnd);
                if (!plainEnd || end - plainEnd < kPastNumberReads) break;
            }
            if ((next = pastNumberValue(plainEnd))) {
                storeNumberCell(out.block + out.length, p.column, p.row, number);
                out.length += kNumberCellSize;
            } else if (int status; end - plainEnd >= kPastStatusReads &&
                                   (next = pastStatusValue(plainEnd, status))) {
                // The number before the value (normally 0) is not taken.
                storeStatusCell(out.block + out.length, p.column, p.row, status);
                out.length += kStatusCellSize;
            } else {
                break;
            }
            ++p.column;
        } else if (*at == '1') {
            // "1,0", then the value in quotes on the next line. The first five bytes are most
            // often exactly that, tested as one word.
            // The word holds the quote, so only the other layouts test for it.
            const unsigned char* value;
            if (wordBeginsWith<uint64_t>(at, "1,0\n\"")) {
                value = at + 4;
            } else {
                value = at[1] == ',' && at[2] == '0' ? pastLineEnd(at + 3) : nullptr;
                if (!value || *value != '"') break;
            }
            const unsigned char* stop;
            if (!(next = laidOutStringEnd(value, stop))) break;
            // At most 31 characters, followed by the rest of the 64 bytes.
            if (stop > value + 1)
                out.length += storeShortStringCell(out.block + out.length, p.column, p.row,
                                                   value + 1, static_cast<int>(stop - value - 1));
            ++p.column;
        } else if (wordBeginsWith<uint64_t>(at, "-1,0\nBOT")) {
            next = pastLineEnd(at + 8);
            if (!next) break;
            p.row += p.rowBegun;
            p.column = 0;
        } else {
            break;
        }
        p.rowBegun = true;
        at = next;
    }
    // A string whose line does not go on to an entry may go on over more lines: when the loop
    // stopped right after one, it is given back to the general reading (an entry begins with a
    // byte the loop tests first, so the test is needed only here). Nothing is kept of each
    // string for that (one more register in the loop cost a table of strings 7%): of the
    // entries the loop reads, only a string's line ends with a quote, and the string is found
    // again from the line before `at`, the one line end the loop takes before it. Its value holds
    // no quote, and its type line is "1,0" and one line end.
    if (at != start && !beginsEntryByte(*at)) {
        const unsigned char* close = at - 1 - (at[-1] == '\n' && at[-2] == '\r') - 1;
        if (*close == '"') {
            const unsigned char* open = close - 1;
            while (*open != '"') --open;
            at = open - 1 - (open[-1] == '\n' && open[-2] == '\r') - 3;
            const int count = static_cast<int>(close - open - 1);
            out.length -= count > 0 ? stringCellSize(count) : 0;
            --p.column;
        }
    }
    buffer = out;
    place = p;
    return at;
}

// Reads entries from `at` until an EOD entry or the end of the text, appending one cell record
// per numeric entry and per non-empty string entry to `out`, and returns the buffer. The buffer
// is taken and given back by value, so it lives in registers across the loop. Entries in the
// writers' layout are read by readLaidOutEntries, the rest here, their lines found in a window
// of the text or by scanning. With `windows` false every entry's lines are found by scanning,
// the general way, against which tests hold the shortcuts.
template <NumberConversion convert, bool windows = true, typename Counts = NoCounts>
GrowBuffer readData(const Text& wholeText, const unsigned char* at, GrowBuffer out) {
    // A copy of our own for the scans, which keep their state in it between entries.
    Text text = wholeText;
    const unsigned char* end = text.end();
    DataPlace place;
    while (at < end) {
        if (windows) {
            at = readLaidOutEntries<convert>(at, end, out, place);
            if (at >= end) break;
        }
        const unsigned char kind = *at;
        // A numeric entry's value line is the line after its number, which begins two bytes on;
        // for every other entry it is the line after the type line.
        const int from = (kind == '0') * 2;
        const unsigned char* fromAt = at + std::min<ptrdiff_t>(from, end - at);
        double number = 0;
        const unsigned char* numberEnd = nullptr;  // after the number; null when not known
        if (kind == '0') {
            // The module's own conversion (parseNumber's two readings) gives the end of every
            // number it reads; another gives it where it gives a plain end.
            if constexpr (convert == &parseNumber) {
                if (!parsePlainNumber(fromAt, end, number, numberEnd))
                    number = parseNumberText(fromAt, end, numberEnd);
            } else {
                number = convert(fromAt, end, numberEnd);
            }
        }
        EntryLines lines;
        // Most entries fit 32 bytes, nearly all 64.
        if (!windows || end - at < 64 ||
            (!windowEntryLines<32>(at, from, lines) && !windowEntryLines<64>(at, from, lines)))
            lines = scanEntryLines(text, fromAt);
        switch (kind) {
            case '-':
                if (beginsWith(lines.value, end, "BOT")) {
                    if (place.rowBegun) ++place.row;
                    place.rowBegun = true;
                    place.column = 0;
                } else if (beginsWith(lines.value, end, "EOD")) {
                    return out;
                }
                break;
            case '0': {
                place.rowBegun = true;
                Counts::placing(place.column, place.row);
                unsigned char indicator = lines.value < end ? *lines.value : 0;
                if (indicator == 'N')
                    writeStatusCell(out, place.column, place.row, kNotAvailable);
                else if (indicator == 'E')
                    writeStatusCell(out, place.column, place.row, kErrorValue);
                else if (numberEnd &&
                         (numberEnd == end || *numberEnd == '\n' || *numberEnd == '\r'))
                    writeNumberCell(out, place.column, place.row, number);
                else
                    out = writeNumberTextCell<Counts>(out, place.column, place.row, at, fromAt,
                                                      text, number);
                ++place.column;
                break;
            }
            case '1': {
                place.rowBegun = true;
                const bool quoted = lines.value < lines.valueEnd && *lines.value == '"';
                const unsigned char* begin = lines.value + quoted;
                const unsigned char* stop = stringValueStop(lines, begin);
                // Only a quoted value knows inner quotes and further lines; in a bare one a
                // quote ends it. A quoted value whose first quote ends its line is closed there
                // when an entry follows.
                if (quoted && (stop + 1 != lines.valueEnd || !entryFollows(lines.next, end)))
                    [[unlikely]] {
                    QuotedValue value =
                        readQuotedValue<Counts>(out, place.column, place.row, begin, lines, text);
                    out = value.out;
                    lines.next = value.next;
                } else if (stop > begin) {
                    Counts::placing(place.column, place.row);
                    writeStringCell(out, place.column, place.row, begin, stop - begin, end - begin);
                }
                ++place.column;
                break;
            }
            default:  // an entry of a type this reader does not know still takes a place.column
                ++place.column;
                break;
        }
        at = lines.next;
    }
    return out;
}

extern template GrowBuffer readData<parseNumber>(const Text&, const unsigned char*, GrowBuffer);

}  // namespace vorn
