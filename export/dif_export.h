// Worksheet record stream to DIF text: the export's call sequence, from measuring the records
// through the header and the entries, in the host's order or through a row-major index.
#pragma once

#include "buffer/grow_buffer.h"
#include "export/dif_writer.h"
#include "export/record_walk.h"
#include "export/row_major_index.h"
#include "vorndif/vorncore.h"

namespace vorn {

// Worksheet record stream to DIF text; the behaviour behind DIFVornFileFilter::exportFile (see
// include/vorndif/vorndif.h). A null `input` is taken as an empty stream, whatever `inputLength`
// says.
void* exportDif(const unsigned char* input, int inputLength, int& outputLength);

// The export with its number text as a template argument: the module instantiates it once
// (exportDif); benchmarks instantiate it with the C library's formatting as a baseline.
template <FormatNumber format>
void* exportRecordsWith(const unsigned char* input, int inputLength, int& outputLength) {
    outputLength = 0;
    Dimensions dimensions = measureRecords(input, inputLength);
    // A text that cannot fit a block is refused before anything is allocated or written.
    if (dimensions.rowMajor && !fitsText(dimensions)) return nullptr;
    GrowBuffer text{static_cast<unsigned char*>(MMalloc(kFirstTextCapacity)), 0,
                    kFirstTextCapacity};
    if (!text.block) return nullptr;

    if (dimensions.rowMajor) {
        // What the host delivers: the two walks straight over its stream.
        writeHeader(text, dimensions);
        RecordWalk walk(input, inputLength);
        text = writeEntries<format>(text, walk);
    } else {
        RowMajorIndex index = makeRowMajorIndex(input, inputLength, dimensions.placedRecords);
        if (!index.block || !fitsText(index.dimensions)) {
            if (index.block) MFree(index.block);
            MFree(text.block);
            return nullptr;
        }
        writeHeader(text, index.dimensions);
        IndexedWalk walk(input, inputLength, index);
        text = writeEntries<format>(text, walk);
        MFree(index.block);
    }
    writeEnd(text);
    outputLength = text.length;
    return text.block;  // null, with outputLength 0, once a doubling was refused
}

}  // namespace vorn
