#pragma once

#include "import/data_reader.h"
#include "import/header_reader.h"
#include "import/scan.h"
#include "import/sheet_writer.h"

namespace vorn {

constexpr int kFirstStreamCapacity = 1024;  // the stream's first block, before any doubling

// DIF text to sheet stream; the behaviour behind DIFVornFileFilter::importFile (see
// filter/vorndif.h). `input` may be null only when `inputLength` is 0 or less.
void* importDif(const unsigned char* input, int inputLength, int& outputLength);

// importDif with the number conversion as a parameter (see NumberConversion): importDif is
// importDifWith<parseNumber>; benchmarks instantiate it with other conversions, and tests with
// `windows` false (see readData).
template <NumberConversion convert, bool windows = true>
void* importDifWith(const unsigned char* input, int inputLength, int& outputLength) {
    outputLength = 0;
    Text text(input, inputLength);
    const unsigned char* at = text.skipBlanks(input);
    if (!beginsWith(at, text.end(), "TABLE")) return nullptr;

    GrowBuffer out{static_cast<unsigned char*>(MMalloc(kFirstStreamCapacity)), outputLength,
                   kFirstStreamCapacity};
    if (!out.block) return nullptr;
    writeFileHeader(out);
    HeaderResult header = readHeader(text, at, out);
    if (!header.title) {
        MFree(out.block);
        outputLength = 0;
        return nullptr;
    }
    readData<convert, windows>(text, header.dataStart, out);
    MFree(header.title);
    // A failed allocation released the block on the way; null and length 0 are then the result.
    return writeEndRecord(out);
}

}  // namespace vorn
