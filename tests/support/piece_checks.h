// A DIF text read in pieces against the same text read whole, by the module's own import linked
// in: every cell in the same place with the same value, and the same refusal. Shared by the
// tests and the host readers' fuzzer.
#pragma once

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/host_block.h"
#include "import/dif_import.h"
#include "tools/vornhost/dif_pieces.h"
#include "tools/vornhost/sheet_reader.h"

namespace piececheck {

// A cell as the table holds it: its place in the whole table, its kind and its value's bytes.
struct Cell {
    int64_t row;
    uint32_t column;
    vornhost::CellKind kind;
    std::string value;

    bool operator==(const Cell&) const = default;
};

inline std::string describe(const Cell& c) {
    return "row " + std::to_string(c.row) + " column " + std::to_string(c.column) + " kind " +
           std::to_string(static_cast<int>(c.kind)) + " (" + std::to_string(c.value.size()) +
           " value bytes)";
}

// The cells of a sheet stream, its rows counted from `firstRow`; false for a broken stream.
inline bool cellsOf(std::span<const unsigned char> stream, int64_t firstRow,
                    std::vector<Cell>& cells) {
    vornhost::SheetWalker walk(stream);
    vornhost::SheetCell c;
    while (walk.nextCell(c)) {
        Cell cell{firstRow + c.row, c.column, c.kind, {}};
        if (c.kind == vornhost::CellKind::Number) {
            double v = vornhost::cellNumber(stream, c);
            cell.value.assign(reinterpret_cast<const char*>(&v), sizeof v);
        } else if (c.kind == vornhost::CellKind::String) {
            cell.value = std::string(vornhost::cellText(stream, c));
        }
        cells.push_back(std::move(cell));
    }
    return !walk.broken();
}

inline void* importWhole(const unsigned char* text, int length, int& streamLength) {
    return vorn::importDif(text, length, streamLength);
}

// The title of a stream's sheet header, or "" when it has none.
inline std::string titleOf(std::span<const unsigned char> stream) {
    vornhost::SheetWalker walk(stream);
    for (vornhost::SheetRecord r; walk.next(r);)
        if (r.type == vornhost::kSheetHeader) return std::string(r.text);
    return "";
}

// Empty when the text read in pieces of `pieceBytes` on `jobs` threads gives what the text read
// whole gives; else what differs.
inline std::string piecesDiffer(std::string_view text, size_t pieceBytes, unsigned jobs) {
    if (text.size() > INT_MAX) return "the text is too long to be read whole";
    vorn::HostBlock whole;
    whole.data = importWhole(reinterpret_cast<const unsigned char*>(text.data()),
                             static_cast<int>(text.size()), whole.length);
    std::vector<Cell> expected, got;
    if (whole.data && !cellsOf(whole.bytes(), 0, expected))
        return "the whole text's stream is broken";
    vornhost::PieceOptions options;
    options.pieceBytes = pieceBytes;
    options.jobs = jobs;
    std::string problem, error, title;
    bool first = true;
    bool read = vornhost::readInPieces(
        text, importWhole, options, [](vornhost::DifPiece&) {},
        [&](vornhost::DifPiece& piece) {
            if (first) title = titleOf(piece.stream.bytes());
            first = false;
            if (!cellsOf(piece.stream.bytes(), piece.firstRow, got))
                problem = "a piece's stream is broken";
            return problem.empty();
        },
        error);
    if (!problem.empty()) return problem;
    if (read != (whole.data != nullptr))
        return read ? "read in pieces, though the module refuses it whole"
                    : "not read in pieces: " + error;
    if (!read) return "";
    if (title != titleOf(whole.bytes())) return "the title differs";
    for (size_t i = 0; i < std::min(expected.size(), got.size()); ++i)
        if (!(expected[i] == got[i]))
            return "cell " + std::to_string(i) + " is " + describe(got[i]) + ", not " +
                   describe(expected[i]);
    if (expected.size() != got.size())
        return std::to_string(got.size()) + " cells, not " + std::to_string(expected.size());
    return "";
}

}  // namespace piececheck
