#pragma once

#include "export/dif_writer.h"
#include "export/record_walk.h"
#include "export/row_major_index.h"

namespace vorn {

// Worksheet record stream to DIF text; the behaviour behind DIFVornFileFilter::exportFile (see
// filter/vorndif.h).
void* exportDif(const unsigned char* input, int inputLength, int& outputLength);

// exportDif with the number text as a parameter (see FormatNumber): exportDif is
// exportRecordsWith<writeNumberText>, and a benchmark instantiates it with another formatter to
// measure the very same writer with another number text.
template <FormatNumber format>
void* exportRecordsWith(const unsigned char* input, int inputLength, int& outputLength) {
    outputLength = 0;
    GrowBuffer text{static_cast<unsigned char*>(MMalloc(kFirstTextCapacity)), outputLength,
                    kFirstTextCapacity};
    if (!text.block) return nullptr;

    Dimensions dimensions = measureRecords(input, inputLength);
    if (dimensions.rowMajor) {
        // What the host delivers: the two walks straight over its stream.
        writeHeader(text, dimensions);
        RecordWalk walk(input, inputLength);
        writeEntries<format>(text, walk);
    } else {
        RowMajorIndex index = makeRowMajorIndex(input, inputLength, dimensions.placedRecords);
        if (!index.block) {
            MFree(text.block);
            outputLength = 0;
            return nullptr;
        }
        writeHeader(text, index.dimensions);
        IndexedWalk walk(input, inputLength, index);
        writeEntries<format>(text, walk);
        MFree(index.block);
    }
    writeEnd(text);
    return text.block;  // null, with outputLength 0, once a doubling was refused
}

}  // namespace vorn
