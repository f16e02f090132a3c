// What an import read otherwise than the text stands, or passed over: one line per kind met,
// with its count, as the export reports what DIF cannot carry. The module returns only the
// stream, and its grammar is not written a second time here, so the lines come from two tiers:
// - always, from the facts of the input's one scan (input_scan.h) and from the stream, and, for a
//   text whose numeric entries are not all plain decimals, from the module's own reading run a
//   second time with a policy that counts (the same code as the module's, which counts
//   nothing): the number texts read as booleans, decimal commas or strings;
// - with `verbose`, also from that second reading whatever the text, with the cells named.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/input_scan.h"

namespace vornhost {

// The cells a report line names: ": A1, B7 and 3 more".
using Cells = NamedPlaces;

// What a sheet stream the filter returned tells of the text it read.
struct StreamFacts {
    std::string_view title;
    std::string titleText;            // the title kept, where the stream it lay in is gone
    int64_t vectors = 0, tuples = 0;  // as declared: the header's counts less 1
    uint64_t columns = 0, rows = 0;   // reached by the cells
    long cutStrings = 0, severalLines = 0, pastDeclared = 0;
    Cells cutCells, severalLineCells, pastCells;  // with `verbose`
    std::string_view lastString;  // the text of the last cell, when that cell is a string
    std::string lastStringText;   // that text kept, where the stream it lay in is gone
    uint64_t lastRow = 0, lastColumn = 0;
};

// A text read in pieces (dif_pieces.h) is reported on from the facts of every piece's stream.
// Without --verbose, each piece's facts are found on the thread that imported it, its rows its
// own (pieceFacts); they are added in order once its first row is known. With --verbose, which
// names cells, the stream is read when it is added, its first row known.
struct PieceFacts {
    StreamFacts facts;  // the rows not held against TUPLES
    // Where each row with cells begins: its row, the cells before it, and those of them that lie
    // past VECTORS (counted in `facts`), so that the rows can be held against TUPLES later.
    struct RowStart {
        int64_t row;
        uint64_t cells, pastColumns;
    };
    std::vector<RowStart> rowStarts;
    uint64_t cells = 0;
};
PieceFacts pieceFacts(std::span<const unsigned char> stream);
// Adds a piece to `whole` (`first` for the first piece): its facts `counted`, or its stream.
void addPiece(StreamFacts& whole, bool first, std::span<const unsigned char> stream,
              int64_t firstRow, const PieceFacts* counted, bool verbose);

// `facts` are of the `scanned` bytes (the file as read, or a wide text's conversion); `text` is
// what was handed to the filter; `stream` the sheet stream the filter made of it. With
// `cellsLeftOut`, also how many cells of the text the stream could not hold (past its last
// column), for a host that fails an import that left cells out.
std::vector<std::string> importReport(const InputFacts& facts, size_t scanned,
                                      std::string_view text, std::span<const unsigned char> stream,
                                      bool verbose, uint64_t* cellsLeftOut = nullptr);
// The same, from the facts of the stream or of its pieces.
std::vector<std::string> importReport(const InputFacts& facts, size_t scanned,
                                      std::string_view text, const StreamFacts& stream,
                                      bool verbose, uint64_t* cellsLeftOut = nullptr);

// The module's reading of `text` run again with the policy that counts: the report's lines of
// what only that reading sees (number texts read as booleans, decimal commas or strings, cells
// left out beyond column 32768, which it always names), with `verbose` each naming its first
// cells, and, with `keepStream`, the stream it makes (the module's own, byte for byte: the
// policy only counts). The report itself keeps no copy: on a large text that copy was as large
// as the import's own stream.
struct CountedReading {
    std::vector<unsigned char> stream;
    std::vector<std::string> lines;
    uint64_t leftOut = 0;  // cells past the stream's last column
};
CountedReading countedReading(std::string_view text, bool verbose, bool keepStream = false);

}  // namespace vornhost
