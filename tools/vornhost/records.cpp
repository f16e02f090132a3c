#include "tools/vornhost/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "export/dif_writer.h"
#include "export/record_walk.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/messages.h"
#include "tools/vornhost/sheet_reader.h"

namespace vornhost {

void RecordStreamWriter::nextRow(uint32_t row) {
    row_ = row;
    if (row - firstRow_ < blockRows_ && out_.size() < kBlockBytes) return;
    vorn::putEndOfStream(out_);
    written_ += out_.size();
    blocks_.push_back({firstRow_, std::move(out_)});
    out_.clear();
    firstRow_ = row;
}

void RecordStreamWriter::number(uint32_t row, uint32_t column, double value) {
    vorn::putNumberRecord(out_, column, blockRow(row), value);
    losses_.noteNumber(value, row, column);
    ++carried_.numbers;
}

void RecordStreamWriter::errorValue(uint32_t row, uint32_t column) {
    // The export writes this NaN as DIF's error value: no loss to note.
    vorn::putNumberRecord(out_, column, blockRow(row), std::bit_cast<double>(kErrorValueBits));
    ++carried_.errorValues;
}

void RecordStreamWriter::label(uint32_t row, uint32_t column, std::string_view text) {
    size_t n = std::min(text.find('\0'), text.size());
    if (n > kMaxLabelText) n = kMaxLabelText;
    if (n < text.size()) losses_.add(Loss::CutText, row, column);
    vorn::putLabelRecord(out_, column, blockRow(row), '\'', text.data(), n);
    losses_.noteLabel(text.substr(0, n), row, column);
    ++carried_.labels;
}

std::vector<RecordBlock> RecordStreamWriter::finish() {
    vorn::putEndOfStream(out_);
    blocks_.push_back({firstRow_, std::move(out_)});
    std::vector<RecordBlock> blocks = std::move(blocks_);
    blocks_.clear();
    out_.clear();
    firstRow_ = row_ = 0;
    written_ = 0;
    return blocks;
}

bool looksLikeSheetStream(std::span<const unsigned char> bytes) {
    return bytes.size() >= sizeof vorn::kSheetMagic &&
           std::memcmp(bytes.data(), vorn::kSheetMagic, sizeof vorn::kSheetMagic) == 0;
}

bool readSheetToExport(std::span<const unsigned char> sheetStream, Sheet& sheet,
                       std::vector<std::string>& notes, std::string& error) {
    if (auto broken = readSheet(sheetStream, sheet)) {
        error = broken->message();
        return false;
    }
    if (sheet.replaced > 0) notes.push_back(replacedNote(sheet.replaced));
    // The export gives every table its own title.
    if (!sheet.title.empty() && sheet.title != vorn::kExportTitle) {
        std::string title(sheet.title);
        for (char& ch : title)
            if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';  // one message, one line
        notes.push_back("the title \"" + title +
                        "\" is not carried: the export names every table " + vorn::kExportTitle);
    }
    return true;
}

std::vector<CellBlock> cellBlocks(const Sheet& sheet) {
    std::vector<CellBlock> blocks;
    const std::vector<SheetCell>& cells = sheet.cells;
    size_t bytes = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        auto row = static_cast<uint32_t>(cells[i].row);
        bool rowBegins = i == 0 || cells[i - 1].row != cells[i].row;
        if (blocks.empty() ||
            (rowBegins && (row - blocks.back().firstRow >= kBlockRows || bytes >= kBlockBytes))) {
            if (!blocks.empty()) blocks.back().end = i;
            // The first block begins at row 0 when it can, as the writer's does.
            blocks.push_back({blocks.empty() && row < kBlockRows ? 0 : row, i, cells.size()});
            bytes = 0;
        }
        // A number record, or a label's: the frame, the fields, the text and its zero byte.
        bytes +=
            cells[i].kind == CellKind::String
                ? static_cast<size_t>(vorn::kFrameSize + vorn::labelPayload(cells[i].textLength))
                : vorn::kFrameSize + vorn::kNumberPayload;
    }
    if (blocks.empty()) blocks.push_back({0, 0, 0});
    return blocks;
}

void cellsToRecords(std::span<const unsigned char> sheetStream, std::span<const SheetCell> cells,
                    RecordStreamWriter& writer) {
    for (const SheetCell& c : cells) {
        auto row = static_cast<uint32_t>(c.row);
        if (!RecordStreamWriter::fits(c.column)) {
            writer.losses().add(Loss::LeftOut, row, c.column);
            continue;
        }
        switch (c.kind) {
            case CellKind::Number:
                writer.number(row, c.column, cellNumber(sheetStream, c));
                break;
            case CellKind::String:
                writer.label(row, c.column, cellText(sheetStream, c));
                break;
            case CellKind::NotAvailable:
                writer.losses().add(Loss::StatusAsLabel, row, c.column);
                writer.label(row, c.column, statusMark(c.kind));
                break;
            case CellKind::Error:
                writer.errorValue(row, c.column);
                break;
        }
    }
}

bool sheetToRecords(std::span<const unsigned char> sheetStream, RecordStreamWriter& writer,
                    std::vector<std::string>& notes, std::string& error) {
    Sheet sheet;
    if (!readSheetToExport(sheetStream, sheet, notes, error)) return false;
    cellsToRecords(sheetStream, sheet.cells, writer);
    return true;
}

}  // namespace vornhost
