// The worksheet record stream, the format an export reads (Lotus 1-2-3's record layout): its
// record types, the frame, the fields of the value records, their sizes and limits, and the
// one writer of each record. The export reads it; vornhost writes it from CSV, sheet streams
// and Lotus files, whose own records share the frame. Nothing here depends on anything but the
// standard library.
//
// Records lie back to back from byte 0: a 16-bit type, a 16-bit length of the payload, the
// payload, all little-endian and unaligned. The stream reads both as signed numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/bytes.h"

namespace vorn {

enum RecordType : int {
    kEndOfStream = 1,
    kNumberRecord = 14,
    kLabelRecord = 15,
    kFormulaRecord = 16,
};

// The records of a Lotus worksheet file that the stream leaves out or turns into its own.
enum LotusRecordType : unsigned {
    kLotusBof = 0,
    kLotusInteger = 13,  // a 16-bit integer value, which the stream holds as a number
    kLotusString = 51,   // the text result of the formula before it
    kWorksBof = 0x00FF,  // Microsoft Works' first record, of another layout
};

// The frame: type, then payload length.
constexpr int kFrameSize = 4;

// The payload of a value record: the format byte, the column and the row (16 bits each), then
// the value: the double of a number record, the double and the formula's own bytes of a
// formula record, the prefix byte, the text and a zero byte of a label record (a Lotus
// integer: 16 bits; a Lotus STRING has no format byte: its text follows the row).
constexpr int kFormatAt = 0;
constexpr int kColumnAt = 1;
constexpr int kRowAt = 3;
constexpr int kValueAt = 5;
constexpr int kLabelTextAt = kValueAt + 1;

// The payload a record needs for all its fields: a value record cut shorter is not one.
constexpr int kNumberPayload = kValueAt + 8;
constexpr int kFormulaPayload = kValueAt + 8;  // at least: the formula's bytes follow
constexpr int kLabelPayloadFields = kLabelTextAt;
constexpr int kLotusIntegerPayload = kValueAt + 2;
constexpr int kLotusStringPayloadFields = kValueAt;
constexpr int labelPayload(size_t textLength) {
    return static_cast<int>(kLabelTextAt + textLength + 1);
}

// What the fields hold: rows, columns and payload lengths are signed 16-bit numbers.
constexpr uint32_t kMaxRecordIndex = 32767;
constexpr int kMaxPayload = 32767;
constexpr size_t kMaxLabelText = kMaxPayload - labelPayload(0);

// The format byte vornhost writes, which the export never reads.
constexpr unsigned char kDefaultFormat = 0xFF;

// A record's frame, as stored; how the two read (signed in the stream, unsigned in a Lotus
// file) is the reader's. False when the `size` bytes of the block leave no room for the frame
// at `at` (at most `size`); whether the payload fits is the caller's to check against
// `size - at - kFrameSize`. `Offset`: int for the stream, whose offsets the export keeps in
// ints; size_t for a file.
struct RecordFrame {
    unsigned type;
    unsigned length;
};
template <class Offset>
inline bool readFrame(const unsigned char* block, Offset size, Offset at, RecordFrame& frame) {
    if (size - at < kFrameSize) return false;
    frame.type = load16(block + at);
    frame.length = load16(block + at + 2);
    return true;
}

// The writers of whole records into a sink (see room in formats/bytes.h); each returns false
// once the sink has failed, but putFrame, which gives where the payload goes, or null. Positions
// and lengths are the caller's to keep inside the limits.

template <class Sink>
unsigned char* putFrame(Sink& sink, unsigned type, int payload) {
    unsigned char* p = room(sink, static_cast<size_t>(kFrameSize + payload));
    if (!p) return nullptr;
    store16(p, type);
    store16(p + 2, payload);
    return p + kFrameSize;
}

// The format byte, column and row of a value record's payload at `p`.
inline void storePlace(unsigned char* p, unsigned format, uint32_t column, uint32_t row) {
    p[kFormatAt] = static_cast<unsigned char>(format);
    store16(p + kColumnAt, column);
    store16(p + kRowAt, row);
}

template <class Sink>
bool putNumberRecord(Sink& sink, uint32_t column, uint32_t row, double value,
                     unsigned format = kDefaultFormat) {
    unsigned char* p = putFrame(sink, kNumberRecord, kNumberPayload);
    if (!p) return false;
    storePlace(p, format, column, row);
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    store64(p + kValueAt, bits);
    return true;
}

// `text`: `n` bytes (at most kMaxLabelText, no zero byte among them).
template <class Sink>
bool putLabelRecord(Sink& sink, uint32_t column, uint32_t row, unsigned char prefix,
                    const void* text, size_t n, unsigned format = kDefaultFormat) {
    unsigned char* p = putFrame(sink, kLabelRecord, labelPayload(n));
    if (!p) return false;
    storePlace(p, format, column, row);
    p[kValueAt] = prefix;
    std::memcpy(p + kLabelTextAt, text, n);
    p[kLabelTextAt + n] = 0;
    return true;
}

// A record of `type` whose payload is copied as it is (a formula record from a file).
template <class Sink>
bool putRawRecord(Sink& sink, unsigned type, const unsigned char* payload, int n) {
    unsigned char* p = putFrame(sink, type, n);
    if (!p) return false;
    std::memcpy(p, payload, static_cast<size_t>(n));
    return true;
}

template <class Sink>
bool putEndOfStream(Sink& sink) {
    return putFrame(sink, kEndOfStream, 0) != nullptr;
}

}  // namespace vorn
