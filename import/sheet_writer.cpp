#include "import/sheet_writer.h"

#include <algorithm>

namespace vorn {
namespace {

unsigned char* putCountedString(GrowBuffer& buf, const char* text, int n) {
    putInt16(buf, n + 1);
    putBytes(buf, text, n);
    return putByte(buf, 0);
}

}  // namespace

unsigned char* writeFileHeader(GrowBuffer& buf) {
    putBytes(buf, "Vorn QRT", 8);
    putByte(buf, 1);
    putInt16(buf, 14);
    putInt32(buf, 3);
    putInt32(buf, 341);
    return putInt32(buf, 850);
}

unsigned char* writeSheetHeader(GrowBuffer& buf, const char* title, int32_t tupleCount,
                                int32_t vectorCount) {
    int titleLength = static_cast<int>(strnlen(title, 15));
    // The counts plus 1, held within their fields rather than wrapped.
    auto rows = static_cast<int32_t>(std::min<int64_t>(int64_t{tupleCount} + 1, INT32_MAX));
    auto columns =
        static_cast<int>(std::clamp<int64_t>(int64_t{vectorCount} + 1, INT16_MIN, INT16_MAX));
    putByte(buf, 12);
    putInt16(buf, 53 + titleLength);
    putByte(buf, 0);
    putInt32(buf, 0x00FFFFFF);
    putInt32(buf, 0x00CCCCCC);
    putInt32(buf, 0x00CCCCCC);
    putInt16(buf, 1);
    putByte(buf, 1);
    putCountedString(buf, title, titleLength);
    putByte(buf, 0);
    putInt32(buf, rows);
    putInt16(buf, columns);
    putByte(buf, 0);
    putInt16(buf, 0);
    putByte(buf, 0);
    putByte(buf, 0);
    putInt16(buf, 8);
    putInt16(buf, 72);
    putInt32(buf, -1);
    putInt16(buf, 8);
    putInt16(buf, 18);
    putInt32(buf, -1);
    return putInt32(buf, 0);
}

unsigned char* writeFontRecord(GrowBuffer& buf, int32_t fixed, const char* name) {
    int n = static_cast<int>(std::strlen(name));
    putByte(buf, 7);
    putInt16(buf, 9 + n);
    putInt32(buf, fixed);
    return putCountedString(buf, name, n);
}

unsigned char* writeEndRecord(GrowBuffer& buf) {
    putByte(buf, 2);
    return putInt16(buf, 2);
}

}  // namespace vorn
