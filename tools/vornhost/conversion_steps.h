// The steps the import and the export share: a text recoded, what a set lacked, the writing of
// an output (recoded as it goes, or as CSV), and the failure of a conversion that left cells out
// (a text input's own preparation is input_preparation.h's). Used by convert.cpp and the two runs,
// import_run.cpp and export_run.cpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/convert.h"
#include "tools/vornhost/csv_writer.h"
#include "tools/vornhost/dif_blocks.h"

namespace vornhost {

// A conversion that left cells out of its output fails, the output written with the rest, unless
// the user took that with --allow-loss: a script must not take a partial table for the whole.
void failIfCellsLeftOut(uint64_t leftOut, const ConvertOptions& options, const std::string& in,
                        const std::string& out, Outcome& o);

// Writes a whole output; its size, or the failure, goes to `o`.
void writeTo(Outcome& o, const std::string& out, const void* data, size_t size, bool force);

// Characters a set lacked, which became '?': how many, and the cells that held them.
struct Unmapped {
    uint64_t characters = 0;
    NamedPlaces cells;

    // Whether `text` holds characters the recoder's set lacks, which are counted; the caller
    // then names its place (a name is made only when it is kept).
    bool lacks(Recoder& recoder, std::string_view text, std::string& scratch) {
        scratch.clear();
        uint64_t n = recoder.recode(text, scratch);
        characters += n;
        return n > 0;
    }
};

// The text of a sheet stream's title and string cells that `to` lacks, its rows counted from
// `firstRow` (a piece of a table, whose title is the first piece's).
Unmapped unmappedInSheet(std::span<const unsigned char> stream, const char* streamSet,
                         const std::string& to, int64_t firstRow = 0, bool title = true);

// The labels of a table's record streams that `to` lacks.
Unmapped unmappedInRecords(size_t blocks, const BlockMaker& make, const std::string& from,
                           const std::string& to);

// Says how many characters `set` lacked and where the first was; with `verbose`, the first
// few cells and how many more there are.
void noteUnmapped(const Unmapped& u, uint64_t replaced, const std::string& set, bool verbose,
                  const std::string& in, Outcome& o);

// `text` from `from` ("" for ASCII) into `to`, unless it is in that set already: the text
// itself, or its conversion kept in `converted`. `replaced` counts the characters that became
// '?'.
std::string_view inCodeSet(std::string_view text, const std::string& from, const std::string& to,
                           std::string& converted, uint64_t& replaced);

// Hands each piece of a text to the output; false once it cannot be written.
using TextPut = std::function<bool(std::string_view piece)>;

// Writes `out` as `make` makes it, piece by piece, each recoded from `from` into `to` as it comes
// (the pieces of ASCII as they are where `to` keeps ASCII; into a wide set gathered and recoded
// at the end); the bytes written go to `o`. False when `make` failed or a write did (`error`
// says why, as writeOutput has it). `replaced` counts the characters that became '?'.
bool writeRecoded(const std::string& out, const std::string& from, const std::string& to,
                  bool force, const std::function<bool(const TextPut& put)>& make, Outcome& o,
                  uint64_t& replaced, std::string& error);

// Writes a CSV output as `make` makes it in UTF-8 through the writer it is handed: after a
// byte-order mark with --bom, recoded into the set --to-code names (see writeRecoded). False
// when `make` failed or a write did (`error` says why, as writeOutput has it).
bool writeCsvText(const ConvertOptions& options, const std::string& out,
                  const std::function<bool(const PieceWriter& put)>& make, Outcome& o,
                  uint64_t& replaced, std::string& error);

// The failure of writeCsvText: the CSV could not be made (`problem`, said of the input) or not
// written (`error`, said of the output).
void failCsvText(const std::string& problem, const std::string& error, const std::string& in,
                 const std::string& out, Outcome& o);

// The cells of a sheet stream as CSV of the options' format, as dump --csv writes them, but in
// the set --to-code names and after a byte-order mark with --bom, made and written in pieces.
void writeCsv(std::span<const unsigned char> stream, StreamText streamText,
              const ConvertOptions& options, const std::string& in, const std::string& out,
              Outcome& o);

// The runs: a DIF text to a sheet stream or (`csv`) to CSV; a Lotus file, a sheet stream, a
// record stream or (`csv`) a CSV to DIF text.
void importFile(const Module& module, const ConvertOptions& options, bool csv, Input& input,
                const std::string& in, const std::string& out, Outcome& o);
void exportFile(const Module& module, const ConvertOptions& options, bool csv, Input& input,
                const std::string& in, const std::string& out, Outcome& o);

}  // namespace vornhost
