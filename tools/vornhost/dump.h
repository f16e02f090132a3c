// A sheet stream shown to people: an aligned grid or a list of its records (the CSV writer
// is csv_writer.h).
#pragma once

#include <span>
#include <string>

#include "tools/vornhost/sheet_reader.h"

namespace vornhost {

enum class DumpStyle { Grid, Records };

struct DumpOutput {
    std::string text;   // for standard output or the output file
    std::string notes;  // lines for standard error that the reader should know about
    std::string error;  // why the stream could not be shown
};

// Renders the stream of `bytes`. Returns false with `error` set when the stream is broken
// (naming the offset). A broken stream still lists, in the Records style, every record before
// the break.
bool dumpSheetStream(std::span<const unsigned char> bytes, DumpStyle style, DumpOutput& out);

}  // namespace vornhost
