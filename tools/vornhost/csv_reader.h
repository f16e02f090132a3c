// CSV (RFC 4180) read into a worksheet record stream, for the export: each field becomes the
// cell at its row and column.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "tools/vornhost/csv_format.h"
#include "tools/vornhost/records.h"

namespace vornhost {

// How a CSV is read: what the options give and, where they leave it open, what its first lines
// (up to 64 KiB) show.
struct CsvDialect {
    char separator = ',';
    char decimal = '.';
    char thousands = 0;
    // The comma is the decimal mark without being asked for: only digits, one comma and digits
    // (a sign first) make a number with a fraction, and points make labels.
    bool guessedComma = false;
    // The point is, where the comma could have been: fields such as 12,5 are counted.
    bool guessedPoint = false;
    // A comma file without a thousands separator asked for: a quoted field of digits grouped
    // in threes by commas, a point and digits after them or not ("1,234.50"), is a number.
    bool quotedThousands = false;
    // The bytes before the table: the lines --skip-rows names, or a preamble found.
    size_t tableStart = 0;
};

// The dialect of the CSV text `csv` (without its byte-order mark) under `format`; `notes` gets
// one line for what was guessed otherwise than a plain comma file, and one for lines skipped.
//
// The separator, unless given: among ',' (unless the comma is the decimal mark), ';', tab and
// '|', the one that splits the first lines most evenly. For each, the rows it splits (into more
// than one field) give the most frequent number of fields, N; the table begins at the first
// row with more than N/2 fields (the rows before it are a preamble: a title, account details,
// blank lines); and it scores the rows from there that have N fields, if they are more than
// half of those not blank. The highest score wins; a tie goes to the one with fewer unquoted
// fields beginning with a space (text after a comma of its own), then to one whose fields hold
// decimal commas against the comma, then to the first of , ; tab |; the comma when none
// scores. The decimal mark, unless given (or implied by --thousands): the comma between ';'
// fields; between tab or '|' fields the comma when more fields show a decimal comma (12,5) than
// a decimal point (1.5), else the point. Without --skip-rows, the preamble of the separator's
// split is skipped.
CsvDialect readDialect(std::string_view csv, const CsvFormat& format,
                       std::vector<std::string>& notes);

// Whether the CSV text `csv` reads as a table: one of the separators of the guess splits two
// rows or more of its first lines alike.
bool readsAsTable(std::string_view csv);

// Fields are separated by the dialect's separator and rows end with CR LF or LF (CR, in a file
// without LF); a field in double quotes may hold separators, line breaks and doubled quotes; a
// UTF-8 byte-order mark at the start is dropped.
//
// A field that std::from_chars reads whole as a finite number (a leading + allowed) is a number,
// with the dialect's decimal mark in place of the point and its thousands separators dropped
// where they part groups of three digits. Every other field is a label with its bytes unchanged,
// an empty field no cell. Returns false with `error`, having written nothing, when a cell lies
// beyond the columns the stream holds; `notes` gets what the reading had to guess.
bool csvToRecords(std::span<const unsigned char> csv, const CsvFormat& format,
                  RecordStreamWriter& writer, std::vector<std::string>& notes, std::string& error);

// csvToRecords into the blocks of a table, on up to `jobs` threads: a table without a double
// quote, where every line end ends a row, is read in pieces of kBlockRows rows side by side,
// each into blocks of its own with its own losses, which are gathered in row order into
// `losses` and `carried`; any other is read as csvToRecords reads it. The blocks are those the
// export joins into the same text either way.
bool csvToBlocks(std::span<const unsigned char> csv, const CsvFormat& format, unsigned jobs,
                 Losses& losses, std::vector<RecordBlock>& blocks, CellCounts& carried,
                 std::vector<std::string>& notes, std::string& error);

// Whether a CSV field is a number as the point and no thousands separators write it, and which.
bool csvNumber(std::string_view field, double& value);

}  // namespace vornhost
