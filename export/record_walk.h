// The worksheet record stream as the export reads it: records of a signed 16-bit type, a signed
// 16-bit payload length and the payload, little-endian and unaligned, back to back from byte 0.
//
// The walk trusts nothing in the stream. It never reads a byte outside the block and never moves
// backwards; a stream without an end-of-stream record ends with its block, and a record that
// cannot be framed inside the block ends the stream where it starts.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/record_stream.h"

namespace vorn {

// The two readers leave bounds to their caller; they assemble the bytes themselves, so neither
// the machine's byte order nor alignment matters.
inline int readInt16(const unsigned char* stream, int& cursor) {
    const unsigned char* p = stream + cursor;
    cursor += 2;
    return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
}

inline double readDouble(const unsigned char* stream, int& cursor) {
    uint64_t bits;
    std::memcpy(&bits, stream + cursor, sizeof bits);
    cursor += 8;
    if constexpr (std::endian::native == std::endian::big) bits = __builtin_bswap64(bits);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct LabelText {
    const unsigned char* bytes;
    int length;
};

// One record of the stream, as the walk hands it to a pass.
struct Record {
    const unsigned char* stream;
    int at;   // offset of the record's header
    int end;  // offset just past its payload: where the next record begins
    int type;
    // A number, label or formula record holding all the fields its type needs. A value record cut
    // shorter than that is stepped over like a record of any other type.
    bool isValue;
    int column;  // value records only, as stored: may be negative
    int row;
    int valueAt;  // value records only: offset of the part after column and row

    // Number and formula records: the double (a formula's current value).
    double number() const {
        int cursor = valueAt;
        return readDouble(stream, cursor);
    }
    // Label records: the text after the label prefix, up to its zero byte or, when the record
    // holds none, up to the record's end. Inline, so that a pass's record stays in registers.
    LabelText label() const {
        int textAt = valueAt + (kLabelTextAt - kValueAt);  // past the label prefix
        const unsigned char* text = stream + textAt;
        const void* zero = std::memchr(text, 0, static_cast<size_t>(end - textAt));
        int length =
            zero ? static_cast<int>(static_cast<const unsigned char*>(zero) - text) : end - textAt;
        return {text, length};
    }
};

class RecordWalk {
  public:
    // `from`: where the first record begins, 0 or the offset of a record the walk framed.
    RecordWalk(const unsigned char* stream, int length, int from = 0)
        : stream_(stream), length_(stream && length > 0 ? length : 0), cursor_(from) {}

    // The next record before the end of the stream; false once the stream has ended.
    bool next(Record& record) {
        // Every comparison is against what is left of the block, so no sum can pass the int
        // range.
        int at = cursor_;
        RecordFrame frame;
        if (!readFrame(stream_, length_, at, frame)) return false;
        int type = static_cast<int16_t>(frame.type);
        if (type == kEndOfStream) return false;
        int cursor = at + kFrameSize;
        int payloadLength = static_cast<int16_t>(frame.length);
        if (payloadLength < 0 || payloadLength > length_ - cursor) return false;
        int end = cursor + payloadLength;

        record.stream = stream_;
        record.at = at;
        record.end = end;
        record.type = type;
        int needed = fieldsNeeded(type);
        record.isValue = needed >= 0 && payloadLength >= needed;
        if (record.isValue) {
            // The format byte plays no part in the export.
            static_assert(kColumnAt == 1 && kRowAt == kColumnAt + 2 && kValueAt == kRowAt + 2);
            cursor += kColumnAt;
            record.column = readInt16(stream_, cursor);
            record.row = readInt16(stream_, cursor);
            record.valueAt = cursor;
        }
        cursor_ = end;
        return true;
    }

    // Once next() has returned false: where the walk stopped (the end of the block, or the
    // offset of the record that ended the stream), and whether that record is an end-of-stream
    // record rather than one that cannot be framed. For readers that say why a stream ended.
    int position() const { return cursor_; }
    bool stoppedAtEndRecord() const {
        RecordFrame frame;
        return readFrame(stream_, length_, cursor_, frame) &&
               static_cast<int16_t>(frame.type) == kEndOfStream;
    }

  private:
    // Bytes of payload a value record needs: format byte, column and row, then the double of a
    // number or formula record, or a label's prefix byte (its text may be empty or, lacking
    // its zero byte, end with the record). -1 for other types.
    static int fieldsNeeded(int type) {
        switch (type) {
            case kNumberRecord:
                return kNumberPayload;
            case kFormulaRecord:
                return kFormulaPayload;
            case kLabelRecord:
                return kLabelPayloadFields;
            default:
                return -1;
        }
    }

    const unsigned char* stream_;
    int length_;
    int cursor_;
};

}  // namespace vorn
