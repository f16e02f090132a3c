// A stream whose value records are out of row-major order, repeat a position or stand at a
// negative row or column cannot be written by one forward entry pass. It is exported from a
// copy instead: its value records sorted by row, then column, the later record of two for one
// position kept, those at a negative position left out, and an end-of-stream record. The two
// passes then run on the copy exactly as on a stream the host delivered in order, so the text is
// the one that the same cells in row-major order give.
#pragma once

#include <cstdint>

namespace vorn {

struct RowMajorCopy {
    unsigned char* block;  // the temporary host block holding it; null when refused
    const unsigned char* records;
    int length;
};

// `placedRecords` and `placedBytes` are the dimension pass's count of value records at a
// non-negative position and of their bytes. Release the block with MFree.
RowMajorCopy makeRowMajorCopy(const unsigned char* stream, int length, int placedRecords,
                              int64_t placedBytes);

}  // namespace vorn
