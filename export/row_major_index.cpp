#include "export/row_major_index.h"

#include <algorithm>
#include <climits>

#include "vorndif/vorncore.h"

namespace vorn {
namespace {

// A sort key per value record: row, column, then the record's offset, which follows stream
// order, so of two records for one position the later sorts last. Rows and columns here are
// 0..32767 (15 bits each) and offsets below 2^31.
constexpr int kOffsetBits = 31;
constexpr int kColumnBits = 15;

uint64_t sortKey(const Record& record) {
    return static_cast<uint64_t>(record.row) << (kOffsetBits + kColumnBits) |
           static_cast<uint64_t>(record.column) << kOffsetBits | static_cast<uint64_t>(record.at);
}

bool samePosition(uint64_t a, uint64_t b) {
    return a >> kOffsetBits == b >> kOffsetBits;
}

int offsetOf(uint64_t key) {
    return static_cast<int>(key & ((uint64_t{1} << kOffsetBits) - 1));
}

int rowOf(uint64_t key) {
    return static_cast<int>(key >> (kOffsetBits + kColumnBits));
}

int columnOf(uint64_t key) {
    return static_cast<int>(key >> kOffsetBits & ((uint64_t{1} << kColumnBits) - 1));
}

}  // namespace

RowMajorIndex makeRowMajorIndex(const unsigned char* stream, int length, int placedRecords) {
    // The keys aligned by hand: the host promises no alignment.
    constexpr int64_t kKeySize = sizeof(uint64_t);
    int64_t size = kKeySize - 1 + int64_t{placedRecords} * kKeySize;
    if (size > INT_MAX) return {nullptr, nullptr, 0, {}};
    auto* block = static_cast<unsigned char*>(MMalloc(static_cast<int>(size)));
    if (!block) return {nullptr, nullptr, 0, {}};

    auto address = reinterpret_cast<uintptr_t>(block);
    auto* keys = reinterpret_cast<uint64_t*>(block + (-address & (kKeySize - 1)));
    int count = 0;
    RecordWalk walk(stream, length);
    Record record;
    while (walk.next(record) && count < placedRecords)
        if (record.isValue && record.row >= 0 && record.column >= 0)
            keys[count++] = sortKey(record);
    std::sort(keys, keys + count);

    Dimensions dimensions;
    dimensions.placedRecords = count;
    for (int i = 0; i < count; ++i) {
        dimensions.highestColumn = std::max(dimensions.highestColumn, columnOf(keys[i]));
        if (i + 1 == count || !samePosition(keys[i], keys[i + 1]))
            dimensions.text.cell(rowOf(keys[i]), columnOf(keys[i]));
    }
    if (count > 0) dimensions.highestRow = rowOf(keys[count - 1]);
    return {block, keys, count, dimensions};
}

bool IndexedWalk::next(Record& record) {
    // The records of a stream out of order lie anywhere in it: each would be a cache miss, so
    // the walk asks for the one some keys ahead while it frames this one.
    constexpr int kAhead = 16;
    while (next_ < count_) {
        if (next_ + kAhead < count_) __builtin_prefetch(stream_ + offsetOf(keys_[next_ + kAhead]));
        uint64_t key = keys_[next_++];
        if (next_ < count_ && samePosition(key, keys_[next_])) continue;
        // The record was framed as a value record when the index was made; it frames the same.
        RecordWalk walk(stream_, length_, offsetOf(key));
        return walk.next(record);
    }
    return false;
}

}  // namespace vorn
