// What the host does before an export: a Lotus worksheet file as saved on disk becomes the
// row-major stream of number, label and formula records that the module reads.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/losses.h"

namespace vornhost {

struct LotusCounts {
    // Cells carried, by what they were in the file.
    long numbers = 0, integers = 0, labels = 0, formulas = 0, formulaStrings = 0;
    // Cells not carried, and texts cut, with the reason.
    long replaced = 0;         // an earlier cell at a position that a later one took
    NamedPlaces outOfRange;    // row or column past the 32767 the stream can hold
    long cutTexts = 0;         // texts cut to the 32760 characters a label record can hold
    long strayStrings = 0;     // STRING records that follow no formula of their cell
    size_t trailingBytes = 0;  // bytes after the EOF record
};

enum class LotusResult { NotLotus, Converted, Refused };

// NotLotus: `in` does not start with a Lotus BOF record and is to be handed over as it is.
// Converted: `out` holds the stream, and `losses` what its export will not carry of each cell
// that went into it (a cell a later one replaced is not counted). Refused: `error` says why (a
// generation or program the host does not read, or a damaged file).
LotusResult lotusToRecordStream(std::span<const unsigned char> in, std::vector<unsigned char>& out,
                                LotusCounts& counts, Losses& losses, std::string& error);

// For a stream handed over as it is: where its record walk fails to reach an end-of-stream
// record inside the block, or nothing when it does.
std::optional<std::string> recordStreamProblem(std::span<const unsigned char> stream);

}  // namespace vornhost
