// A stream whose value records are out of row-major order, repeat a position or stand at a
// negative row or column cannot be written by one forward entry pass over it. It is exported
// through an index instead: one sort key per value record at a non-negative position, sorted
// by row, then column, then place in the stream. The walk over the index hands the entry pass
// those records in that order, the later of two for one position only, straight from the
// host's stream, so the text is the one that the same cells in row-major order give, and the
// stream is never copied.
#pragma once

#include <cstdint>

#include "export/dif_writer.h"
#include "export/record_walk.h"

namespace vorn {

struct RowMajorIndex {
    unsigned char* block;  // the temporary host block holding the keys; null when refused
    const uint64_t* keys;
    int count;
    Dimensions dimensions;  // of the records the index walks: what the header says
};

// `placedRecords` is the dimension pass's count of value records at a non-negative position:
// the block holds that many 8-byte keys (and up to 7 bytes to align them). Release the block
// with MFree.
RowMajorIndex makeRowMajorIndex(const unsigned char* stream, int length, int placedRecords);

// The records of `index`, in its order, as RecordWalk hands out records.
class IndexedWalk {
  public:
    IndexedWalk(const unsigned char* stream, int length, const RowMajorIndex& index)
        : stream_(stream), length_(length), keys_(index.keys), count_(index.count) {}

    bool next(Record& record);

  private:
    const unsigned char* stream_;
    int length_;
    const uint64_t* keys_;
    int count_;
    int next_ = 0;
};

}  // namespace vorn
