#include "export/row_major_copy.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "export/record_walk.h"
#include "host/vorncore.h"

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

constexpr unsigned char kEndRecord[] = {kEndOfStream, 0, 0, 0};

}  // namespace

RowMajorCopy makeRowMajorCopy(const unsigned char* stream, int length, int placedRecords,
                              int64_t placedBytes) {
    // One block: the keys (aligned by hand, the host promises no alignment), then the copy.
    constexpr int64_t kKeySize = sizeof(uint64_t);
    int64_t size = kKeySize - 1 + placedRecords * kKeySize + placedBytes + sizeof kEndRecord;
    if (placedRecords < 0 || placedBytes < 0 || size > INT_MAX) return {nullptr, nullptr, 0};
    auto* block = static_cast<unsigned char*>(MMalloc(static_cast<int>(size)));
    if (!block) return {nullptr, nullptr, 0};

    auto address = reinterpret_cast<uintptr_t>(block);
    auto* keys = reinterpret_cast<uint64_t*>(block + (-address & (kKeySize - 1)));
    int count = 0;
    RecordWalk walk(stream, length);
    Record record;
    while (walk.next(record) && count < placedRecords)
        if (record.isValue && record.row >= 0 && record.column >= 0)
            keys[count++] = sortKey(record);
    std::sort(keys, keys + count);

    // Exactly the bytes the dimension pass counted, or fewer once duplicates are dropped.
    auto* records = reinterpret_cast<unsigned char*>(keys + count);
    unsigned char* out = records;
    for (int i = 0; i < count; ++i) {
        if (i + 1 < count && samePosition(keys[i], keys[i + 1])) continue;
        int at = offsetOf(keys[i]);
        int cursor = at + 2;
        int recordSize = 4 + readInt16(stream, cursor);
        std::memcpy(out, stream + at, static_cast<size_t>(recordSize));
        out += recordSize;
    }
    std::memcpy(out, kEndRecord, sizeof kEndRecord);
    out += sizeof kEndRecord;
    return {block, records, static_cast<int>(out - records)};
}

}  // namespace vorn
