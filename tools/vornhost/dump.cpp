#include "tools/vornhost/dump.h"

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <memory>
#include <vector>

#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/code_page_850.h"
#include "tools/vornhost/messages.h"
#include "tools/vornhost/shortest_number.h"

namespace vornhost {

namespace {

// The grid is for looking at; --csv is for everything.
constexpr size_t kGridRows = 100, kGridColumns = 12, kGridCellWidth = 24;

// Text for a terminal: code page 850 becomes UTF-8 (other code pages show their high bytes
// escaped), and control characters are escaped so that one cell stays on one line.
std::string displayText(std::string_view text, int32_t codePage, bool escapeQuotes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto b = static_cast<unsigned char>(ch);
        if (b == '\r') {
            out += "\\r";
        } else if (b == '\n') {
            out += "\\n";
        } else if (b == '\t') {
            out += "\\t";
        } else if (b == '\\' || (b == '"' && escapeQuotes)) {
            out += '\\';
            out += static_cast<char>(b);
        } else if (b < 0x20 || b == 0x7F || (b >= 0x80 && codePage != 850)) {
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        } else {
            appendCodePage850AsUtf8(out, b);
        }
    }
    return out;
}

size_t displayWidth(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The first `width` characters of a UTF-8 text, the last of them an ellipsis when it is cut.
std::string cutToWidth(const std::string& utf8, size_t width) {
    if (displayWidth(utf8) <= width) return utf8;
    size_t chars = 0, i = 0;
    for (; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && chars++ == width - 1) break;
    }
    return utf8.substr(0, i) + "\u2026";
}

// --- records ---

std::string describeRecord(std::span<const unsigned char> bytes, const SheetRecord& r) {
    switch (r.type) {
        case kFileHeader:
            return "file header: code page " + std::to_string(r.codePage);
        case kSheetHeader:
            return "sheet header: title \"" + displayText(r.text, 850, true) + "\", " +
                   std::to_string(r.rows) + " rows, " + std::to_string(r.columns) + " columns";
        case kFontRecord:
            return "font " + std::to_string(r.fontNumber) + " \"" + displayText(r.text, 850, true) +
                   "\"";
        case kEndRecord:
            return "end record";
        default:
            break;
    }
    const SheetCell& c = r.cell;
    std::string s = "cell " + cellName(static_cast<uint64_t>(c.row), c.column) + " (row " +
                    std::to_string(c.row) + ", column " + std::to_string(c.column) + "): ";
    switch (c.kind) {
        case CellKind::Number:
            return s + "number " + shortestNumberText(cellNumber(bytes, c));
        case CellKind::String:
            return s + "string \"" + displayText(r.text, 850, true) + "\"";
        case CellKind::NotAvailable:
            return s + "status 0 (#N/A)";
        case CellKind::Error:
            return s + "status 30 (#ERROR)";
    }
    return s;
}

std::string pad(const std::string& s, size_t width, bool right) {
    size_t w = displayWidth(s);
    if (w >= width) return s;
    std::string fill(width - w, ' ');
    return right ? fill + s : s + fill;
}

bool renderRecords(std::span<const unsigned char> bytes, DumpOutput& out) {
    out.text = "offset  type  length  record\n";
    out.text += pad("0", 6, true) + "     -       8  magic \"Vorn QRT\"\n";
    auto broken = walkSheetStream(bytes, [&](const SheetRecord& r) {
        out.text += pad(std::to_string(r.offset), 6, true) + pad(std::to_string(r.type), 6, true) +
                    pad(std::to_string(r.length), 8, true) + "  " + describeRecord(bytes, r);
        if (!r.unusual.empty()) out.text += "  [unusual: " + r.unusual + "]";
        out.text += '\n';
    });
    if (!broken) return true;
    if (broken->offset == 0) out.text.clear();  // not even the magic is there
    out.error = broken->message();
    return false;
}

// --- grid ---

bool renderGrid(std::span<const unsigned char> bytes, const Sheet& sheet, DumpOutput& out) {
    const std::vector<SheetCell>& cells = sheet.cells;
    std::string& t = out.text;
    t = "title  \"" + displayText(sheet.title, sheet.codePage, true) + "\"\n";
    t += "size   " + std::to_string(sheet.declaredRows) + " rows x " +
         std::to_string(sheet.declaredColumns) + " columns, as the sheet header declares\n";
    if (cells.empty()) {
        t += "cells  none\n";
        return true;
    }

    long kinds[4] = {};
    auto usedColumns = std::make_unique<std::bitset<65536>>();
    size_t usedRows = 0;
    unsigned minColumn = 65535, maxColumn = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        const SheetCell& c = cells[i];
        ++kinds[static_cast<int>(c.kind)];
        usedColumns->set(c.column);
        minColumn = std::min<unsigned>(minColumn, c.column);
        maxColumn = std::max<unsigned>(maxColumn, c.column);
        if (i == 0 || cells[i - 1].row != c.row) ++usedRows;
    }
    t += "cells  " + std::to_string(cells.size()) + " in rows " +
         std::to_string(int64_t{cells.front().row} + 1) + "-" +
         std::to_string(int64_t{cells.back().row} + 1) + " and columns " +
         columnLetters(minColumn) + "-" + columnLetters(maxColumn) + ": " +
         count(kinds[static_cast<int>(CellKind::Number)], "number", "numbers") + ", " +
         count(kinds[static_cast<int>(CellKind::String)], "string", "strings") + ", " +
         std::to_string(kinds[static_cast<int>(CellKind::NotAvailable)]) + " #N/A, " +
         std::to_string(kinds[static_cast<int>(CellKind::Error)]) + " #ERROR\n\n";

    // The rows and columns that hold cells, in order; empty ones take no room.
    std::vector<unsigned> columns;
    for (unsigned c = minColumn; c <= maxColumn && columns.size() < kGridColumns; ++c)
        if (usedColumns->test(c)) columns.push_back(c);
    std::vector<int32_t> rows;
    struct Entry {
        std::string text;
        bool right;
    };
    std::vector<std::vector<Entry>> grid;
    for (size_t i = 0; i < cells.size() && rows.size() <= kGridRows; ++i) {
        const SheetCell& c = cells[i];
        if (rows.empty() || rows.back() != c.row) {
            if (rows.size() == kGridRows) break;
            rows.push_back(c.row);
            grid.emplace_back(columns.size());
        }
        auto slot = std::lower_bound(columns.begin(), columns.end(), c.column);
        if (slot == columns.end() || *slot != c.column) continue;
        Entry& e = grid.back()[static_cast<size_t>(slot - columns.begin())];
        switch (c.kind) {
            case CellKind::Number:
                e = {shortestNumberText(cellNumber(bytes, c)), true};
                break;
            case CellKind::String:
                e = {displayText(cellText(bytes, c), sheet.codePage, false), false};
                break;
            default:
                e = {statusMark(c.kind), true};
                break;
        }
        e.text = cutToWidth(e.text, kGridCellWidth);
    }

    size_t gutter = std::to_string(int64_t{rows.back()} + 1).size();
    std::vector<size_t> widths(columns.size());
    for (size_t k = 0; k < columns.size(); ++k) {
        widths[k] = columnLetters(columns[k]).size();
        for (const auto& row : grid) widths[k] = std::max(widths[k], displayWidth(row[k].text));
    }
    auto endLine = [&t] {
        while (!t.empty() && t.back() == ' ') t.pop_back();
        t += '\n';
    };
    t += std::string(gutter, ' ');
    for (size_t k = 0; k < columns.size(); ++k)
        t += "  " + pad(columnLetters(columns[k]), widths[k], false);
    endLine();
    for (size_t r = 0; r < rows.size(); ++r) {
        t += pad(std::to_string(int64_t{rows[r]} + 1), gutter, true);
        for (size_t k = 0; k < columns.size(); ++k)
            t += "  " + pad(grid[r][k].text, widths[k], grid[r][k].right);
        endLine();
    }
    size_t allColumns = usedColumns->count();
    if (allColumns > columns.size() || usedRows > rows.size())
        t += "\n(shown: " + std::to_string(columns.size()) + " of " + std::to_string(allColumns) +
             " used columns, " + std::to_string(rows.size()) + " of " + std::to_string(usedRows) +
             " used rows; --csv writes every cell)\n";
    return true;
}

}  // namespace

bool dumpSheetStream(std::span<const unsigned char> bytes, DumpStyle style, DumpOutput& out) {
    out = DumpOutput{};
    if (style == DumpStyle::Records) return renderRecords(bytes, out);
    Sheet sheet;
    if (auto broken = readSheet(bytes, sheet)) {
        out.error = broken->message();
        return false;
    }
    if (sheet.replaced > 0) out.notes += replacedNote(sheet.replaced) + '\n';
    return renderGrid(bytes, sheet, out);
}

}  // namespace vornhost
