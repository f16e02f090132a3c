#include "export/dif_writer.h"

namespace vorn {
namespace {

// 1 to 32768: a count is one more than a 16-bit index.
void putCount(GrowBuffer& text, int count) {
    char digits[12];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + count % 10);
        count /= 10;
    } while (count > 0);
    while (n > 0) text.block[text.length++] = static_cast<unsigned char>(digits[--n]);
}

}  // namespace

Dimensions measureRecords(const unsigned char* stream, int length) {
    // Locals, not the result's fields, so that they stay in registers across the walk.
    int highestColumn = 0, highestRow = 0, placedRecords = 0;
    bool rowMajor = true;
    TextBound text;
    RecordWalk walk(stream, length);
    Record record;
    while (walk.next(record)) {
        if (!record.isValue) continue;
        // Left out, and not measured: the text has no place for it.
        if (record.row < 0 || record.column < 0) {
            rowMajor = false;
            continue;
        }
        if (record.column > highestColumn) highestColumn = record.column;
        if (record.row > highestRow) highestRow = record.row;
        rowMajor &= text.cell(record.row, record.column);
        ++placedRecords;
    }
    return {highestColumn, highestRow, rowMajor, placedRecords, text};
}

void writeHeader(GrowBuffer& text, const Dimensions& dimensions) {
    putPiece(text, "TABLE\n0,1\n\"");
    putPiece(text, kExportTitle);
    putPiece(text, "\"\nVECTORS\n0,");
    putCount(text, dimensions.highestColumn + 1);
    putPiece(text, "\n\"\"\nTUPLES\n0,");
    putCount(text, dimensions.highestRow + 1);
    putPiece(text, "\n\"\"\nDATA\n0,0\n\"\"\n");
    putPiece(text, kBotEntry);
}

void writeEnd(GrowBuffer& text) {
    if (!reserve(text, sizeof kEodEntry - 1)) return;  // the entry and the zero byte
    putPiece(text, kEodEntry);
    text.block[text.length] = 0;
}

}  // namespace vorn
