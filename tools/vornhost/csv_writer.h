// A sheet stream as a CSV table: one line per row up to the last cell's, one field per column
// up to the widest row's, CR LF line ends, the format's separator between fields and its decimal
// mark in numbers. The text is never held whole: it is made in pieces of a few megabytes, each
// handed on as soon as it is full.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>

#include "tools/vornhost/csv_format.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/sheet_reader.h"

namespace vornhost {

// The set of a stream's text: code page 850, as streams declare and the host reads them, or
// UTF-8 where vornhost handed the module UTF-8 and reads the stream back itself.
enum class StreamText { Cp850, Utf8 };

// The text is UTF-8, whichever set the stream's text is in.
class CsvTable {
  public:
    // Reads the stream of `bytes` once, to check it and to measure its table, to be written in
    // `format`. False with `error` set for a broken stream or a table too large to write.
    bool measure(std::span<const unsigned char> bytes, StreamText text, const CsvFormat& format,
                 std::string& error);

    // The table's fields in a row (the widest row's) and its rows (up to the last cell's).
    uint64_t columns() const { return columns_; }
    int64_t rows() const { return rows_; }
    // Writes every row `width` fields wide (no narrower than the table): one piece of a larger
    // table is written as wide as the whole.
    void widen(uint64_t width) { columns_ = std::max(columns_, width); }
    // Hands the text on in pieces of about `bytes` (a small table's text in one).
    void writeInPiecesOf(size_t bytes) { pieceBytes_ = bytes; }

    // What the reader should know (cells that a later one replaced), one line each, or empty.
    const std::string& notes() const { return notes_; }

    // The text of the measured table, handed to `write` in pieces of at most a few megabytes,
    // one call per piece. False when a write fails, or when the stream no longer reads as it
    // was measured (a mapped file changed under the conversion: `error` says so).
    bool write(const PieceWriter& write, std::string& error) const;

  private:
    std::span<const unsigned char> bytes_;
    StreamText text_ = StreamText::Cp850;
    char separator_ = ',', decimal_ = '.';
    Sheet sorted_;  // the cells of a stream out of row-major order, sorted; else empty
    bool inOrder_ = true;
    int64_t rows_ = 0;  // up to the last cell's
    uint64_t columns_ = 0;
    size_t cells_ = 0;       // in the stream
    size_t pieceBytes_ = 0;  // 0: the usual
    std::string notes_;
};

}  // namespace vornhost
