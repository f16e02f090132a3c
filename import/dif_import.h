// DIF text to sheet stream: the import's call sequence, from the title check through the header
// and data readers to the end record.
#pragma once

#include "buffer/grow_buffer.h"
#include "import/data_reader.h"
#include "import/header_reader.h"
#include "import/scan.h"
#include "import/sheet_writer.h"
#include "vorndif/vorncore.h"

namespace vorn {

constexpr int kFirstStreamCapacity = 1024;  // the stream's first block, before any doubling

// DIF text to sheet stream; the behaviour behind DIFVornFileFilter::importFile (see
// include/vorndif/vorndif.h). A null `input` is taken as an empty text, whatever `inputLength`
// says.
void* importDif(const unsigned char* input, int inputLength, int& outputLength);

// Where the text's TABLE keyword begins, after spaces, CR and LF; null when the text begins
// otherwise and is refused. The one test of whether a text is DIF, which hosts use too.
inline const unsigned char* tableKeyword(Text& text) {
    const unsigned char* at = text.skipBlanks(text.begin());
    return beginsWith(at, text.end(), "TABLE") ? at : nullptr;
}

// The import with its number conversion as a template argument: the module instantiates it once
// (importDif); benchmarks instantiate it with the C library's conversion as a baseline, and tests
// with `windows` false (see readData). `Counts` is told what the reading passes over (see
// NoCounts); vornhost's report instantiates it with a policy that counts.
template <NumberConversion convert, bool windows = true, typename Counts = NoCounts>
void* importDifWith(const unsigned char* input, int inputLength, int& outputLength) {
    outputLength = 0;
    if (!input) return nullptr;  // as for an empty text, without a look at the pointer
    Text text(input, inputLength);
    const unsigned char* at = tableKeyword(text);
    if (!at) return nullptr;

    GrowBuffer out{static_cast<unsigned char*>(MMalloc(kFirstStreamCapacity)), 0,
                   kFirstStreamCapacity};
    if (!out.block) return nullptr;
    writeFileHeader(out);
    HeaderResult header = readHeader(text, at, out);
    if (!header.title) {
        MFree(out.block);
        return nullptr;
    }
    out = readData<convert, windows, Counts>(text, header.dataStart, out);
    MFree(header.title);
    // A failed allocation released the block on the way; null and length 0 are then the result.
    writeEndRecord(out);
    outputLength = out.length;
    return out.block;
}

}  // namespace vorn
