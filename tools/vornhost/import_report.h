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

#include "tools/vornhost/input_scan.h"

namespace vornhost {

// `facts` are of the `scanned` bytes (the file as read, or a wide text's conversion); `text` is
// what was handed to the filter; `stream` the sheet stream the filter made of it.
std::vector<std::string> importReport(const InputFacts& facts, size_t scanned,
                                      std::string_view text, std::span<const unsigned char> stream,
                                      bool verbose);

// The module's reading of `text` run again with the policy that counts: the report's lines of
// what only that reading sees (number texts read as booleans, decimal commas or strings; with
// `verbose` also cells left out beyond column 32768), with `verbose` each naming its first
// cells, and, with `keepStream`, the stream it makes (the module's own, byte for byte: the
// policy only counts). The report itself keeps no copy: on a large text that copy was as large
// as the import's own stream.
struct CountedReading {
    std::vector<unsigned char> stream;
    std::vector<std::string> lines;
};
CountedReading countedReading(std::string_view text, bool verbose, bool keepStream = false);

// The line said of a text nobody named whose set was guessed as `set` (not UTF-8 or ASCII).
std::string guessedSetLine(const std::string& set);

}  // namespace vornhost
