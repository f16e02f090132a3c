// Converting one file: read it, hand it to the filter module, write what comes back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "blocks/host_block.h"
#include "tools/vornhost/args.h"
#include "tools/vornhost/csv_format.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/messages.h"
#include "tools/vornhost/module.h"

namespace vornhost {

// Where the file name's extension (its last dot) begins, or npos when it has none.
size_t extensionAt(const std::string& path);

// Replaces the file's extension (if any) with `extension`.
std::string withExtension(const std::string& path, const char* extension);

// DIF to a sheet stream or to CSV; a Lotus file, sheet stream or record stream (Export) or a
// CSV (ExportCsv) to DIF; a sheet stream to CSV, without the module.
enum class Conversion { Import, ImportCsv, Export, ExportCsv, StreamCsv };

// The extension of what `c` writes: ".vorn", ".csv" (".tsv" when `csv` separates fields by
// tabs) or ".dif".
const char* extensionFor(Conversion c, const CsvFormat& csv);

// What converting one file came to. The messages are kept, not printed, so that files
// converted side by side do not interleave their lines.
struct Outcome {
    bool ok = true;
    uint64_t bytesIn = 0, bytesOut = 0;
    std::string messages;
    // What the conversion is doing, for the message should it fail on the way (out of memory):
    // "out of memory while importing it".
    const char* step = "reading it";

    void note(const std::string& file, const std::string& text) {
        messages += "vornhost: " + shown(file) + ": " + text + "\n";
    }
    void fail(const std::string& file, const std::string& text) {
        note(file, text);
        ok = false;
    }
};

// What to say about a conversion, whether export hands over input it does not recognise,
// whether an output file this user may not write is replaced, the character sets of text
// inputs and outputs ("" where vornhost chooses), and how CSV is read or written.
struct ConvertOptions {
    bool verbose = false, raw = false, force = false;
    bool allowLoss = false;  // cells left out of a DIF do not fail the conversion
    std::string fromCode, toCode;
    bool bom = false;  // a byte-order mark first in a CSV output
    CsvFormat csv;
    // The command run (import, export, convert), and whether --csv asked export to read CSV:
    // what an input's name may say, and what its bytes then decide.
    Verb verb = Verb::None;
    bool csvAsked = false;
    unsigned jobs = 1;  // threads one file's conversion may run on
};

struct Args;
// The options of the command line `args` (jobs aside, which the caller shares out).
ConvertOptions convertOptions(const Args& args);

// The most an input may hold: the filter takes at most 2 GiB (its lengths are int); a sheet
// stream read without it (dump, vorn to csv) may reach the 4 GiB its offsets can.
constexpr uint64_t kModuleLimit = INT32_MAX, kSheetStreamLimit = UINT32_MAX;

// Whether the filter's int lengths can hold a text or stream of `size` bytes; every size
// computed on the way (a recoded text, a joined one) is checked with it before it is narrowed.
constexpr bool fitsModule(uint64_t size) {
    return size <= kModuleLimit;
}

// Hands `text` to the module's import; false when it returns no stream (said in `o`, as is a
// text too long for the filter, which is never handed over).
bool importText(const Module& module, std::string_view text, vorn::HostBlock& stream,
                const std::string& in, Outcome& o);

// Reads `in` whole for the module or, with `sheetStream`, as a sheet stream read without it;
// otherwise says why not in `problem` ("cannot read: ...", "too large: ...").
// `inPieces`: a DIF text read in pieces, which may be of any size, on `threads` threads.
bool readWhole(const std::string& in, bool sheetStream, Input& input, std::string& problem,
               bool inPieces = false, unsigned threads = 1);

// Converts `in` into `out` ("-" for standard input or output).
Outcome convertFile(const Module& module, Conversion conversion, ConvertOptions options,
                    const std::string& in, const std::string& out);

}  // namespace vornhost
