#include "import/sheet_writer.h"

#include <algorithm>

namespace vorn {

unsigned char* writeFileHeader(GrowBuffer& buf) {
    return putFileHeader(buf, 850) ? buf.block : nullptr;
}

unsigned char* writeSheetHeader(GrowBuffer& buf, const char* title, int32_t tupleCount,
                                int32_t vectorCount) {
    // The title as the host shows it, and the counts plus 1, held within their fields rather
    // than wrapped.
    std::string_view shown(title, strnlen(title, kTitleCharacters));
    auto rows = static_cast<int32_t>(std::min<int64_t>(int64_t{tupleCount} + 1, INT32_MAX));
    auto columns =
        static_cast<int16_t>(std::clamp<int64_t>(int64_t{vectorCount} + 1, INT16_MIN, INT16_MAX));
    return putSheetHeader(buf, shown, rows, columns) ? buf.block : nullptr;
}

unsigned char* writeFontRecord(GrowBuffer& buf, int32_t fixed, const char* name) {
    return putFontRecord(buf, fixed, name) ? buf.block : nullptr;
}

unsigned char* writeEndRecord(GrowBuffer& buf) {
    return putEndRecord(buf) ? buf.block : nullptr;
}

}  // namespace vorn
