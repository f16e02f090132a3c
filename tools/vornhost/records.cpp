#include "tools/vornhost/records.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "export/dif_writer.h"
#include "export/record_walk.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/dump.h"
#include "tools/vornhost/sheet_stream.h"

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
    ++numbers;
}

void RecordStreamWriter::errorValue(uint32_t row, uint32_t column) {
    number(row, column, std::bit_cast<double>(kErrorValueBits));
    --numbers;
    ++errorValues;
}

void RecordStreamWriter::label(uint32_t row, uint32_t column, std::string_view text) {
    size_t n = std::min(text.find('\0'), text.size());
    if (n > kMaxLabelText) n = kMaxLabelText;
    if (n < text.size()) losses_.add(Loss::CutText, row, column);
    vorn::putLabelRecord(out_, column, blockRow(row), '\'', text.data(), n);
    losses_.noteLabel(text.substr(0, n), row, column);
    ++labels;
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

bool sheetToRecords(std::span<const unsigned char> sheetStream, RecordStreamWriter& writer,
                    std::vector<std::string>& notes, std::string& error) {
    Sheet sheet;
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
    for (const SheetCell& c : sheet.cells) {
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
    return true;
}

}  // namespace vornhost
