// What the host does before an export: a Lotus worksheet file as saved on disk becomes the
// row-major stream of number, label and formula records that the module reads.
#pragma once

#include <string>
#include <vector>

namespace vornhost {

struct LotusCounts {
    long numbers = 0, integers = 0, labels = 0, formulas = 0, formulaStrings = 0;
};

enum class LotusResult { NotLotus, Converted, Refused };

// NotLotus: `in` does not start with a Lotus BOF record and is to be handed over as it is.
// Converted: `out` holds the stream. Refused: `error` says why (a generation or program the
// host does not read).
LotusResult lotusToRecordStream(const std::vector<unsigned char>& in,
                                std::vector<unsigned char>& out, LotusCounts& counts,
                                std::string& error);

}  // namespace vornhost
