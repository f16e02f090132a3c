#include "export/dif_export.h"

#include "export/row_major_copy.h"

namespace vorn {

void* exportRecords(const unsigned char* input, int inputLength, int& outputLength,
                    EntryPass writeEntries) {
    outputLength = 0;
    GrowBuffer text{static_cast<unsigned char*>(MMalloc(kFirstTextCapacity)), outputLength,
                    kFirstTextCapacity};
    if (!text.block) return nullptr;

    Dimensions dimensions = measureRecords(input, inputLength);
    if (dimensions.rowMajor) {
        // What the host delivers: the two walks straight over its stream.
        writeHeader(text, dimensions);
        writeEntries(text, input, inputLength);
    } else {
        RowMajorCopy copy =
            makeRowMajorCopy(input, inputLength, dimensions.placedRecords, dimensions.placedBytes);
        if (!copy.block) {
            MFree(text.block);
            outputLength = 0;
            return nullptr;
        }
        writeHeader(text, measureRecords(copy.records, copy.length));
        writeEntries(text, copy.records, copy.length);
        MFree(copy.block);
    }
    writeEnd(text);
    return text.block;  // null, with outputLength 0, once a doubling was refused
}

void* exportDif(const unsigned char* input, int inputLength, int& outputLength) {
    return exportRecords(input, inputLength, outputLength, writeEntries<writeNumberText>);
}

}  // namespace vorn
