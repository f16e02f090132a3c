#include "export/record_walk.h"

namespace vorn {
namespace {

constexpr int kHeaderSize = 4;
// Format byte, column and row: what every value record begins with.
constexpr int kCommonFields = 5;
// Number and formula records need their double; a label record its prefix byte (its text may
// be empty or, lacking its zero byte, end with the record).
constexpr int kNumberFields = kCommonFields + 8;
constexpr int kLabelFields = kCommonFields + 1;

int fieldsNeeded(int type) {
    switch (type) {
        case kNumberRecord:
        case kFormulaRecord:
            return kNumberFields;
        case kLabelRecord:
            return kLabelFields;
        default:
            return -1;
    }
}

}  // namespace

bool RecordWalk::next(Record& record) {
    // Every comparison is against what is left of the block, so no sum can pass the int range.
    if (length_ - cursor_ < kHeaderSize) return false;
    int at = cursor_;
    int cursor = at;
    int type = readInt16(stream_, cursor);
    if (type == kEndOfStream) return false;
    int payloadLength = readInt16(stream_, cursor);
    if (payloadLength < 0 || payloadLength > length_ - cursor) return false;
    int end = cursor + payloadLength;

    record.stream = stream_;
    record.at = at;
    record.end = end;
    record.type = type;
    int needed = fieldsNeeded(type);
    record.isValue = needed >= 0 && payloadLength >= needed;
    if (record.isValue) {
        cursor += 1;  // the format byte plays no part in the export
        record.column = readInt16(stream_, cursor);
        record.row = readInt16(stream_, cursor);
        record.valueAt = cursor;
    }
    cursor_ = end;
    return true;
}

LabelText Record::label() const {
    int textAt = valueAt + 1;  // past the label prefix
    const unsigned char* text = stream + textAt;
    const void* zero = std::memchr(text, 0, static_cast<size_t>(end - textAt));
    int length =
        zero ? static_cast<int>(static_cast<const unsigned char*>(zero) - text) : end - textAt;
    return {text, length};
}

}  // namespace vorn
