// A DIF text read in pieces against the same text read whole, by the module's own import linked
// in: every cell in the same place with the same value, and the same refusal; and the pieces'
// streams joined, byte for byte the whole text's. Shared by the tests and the host readers'
// fuzzer.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/host_block.h"
#include "formats/bytes.h"
#include "formats/sheet_stream.h"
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

// The pieces' streams joined into one sheet stream, as the module makes it of the whole text: the
// first piece's header records, every piece's cells with their rows counted from the table's
// first, one end record. Cells past the rows a stream holds are left out, as the module leaves
// them out. False with `error` set as readInPieces says.
inline bool importInPieces(std::string_view text, const vornhost::Importer& import, unsigned jobs,
                           std::vector<unsigned char>& stream, std::string& error) {
    stream.clear();
    // Untouched, the room costs no memory; a stream is about twice its text.
    stream.reserve(std::min<size_t>(text.size(), SIZE_MAX / 4) * 3 + 4096);
    vornhost::PieceOptions options;
    options.jobs = jobs;
    // Where each piece's cell records lie, found (and checked) on the thread that imported it.
    struct Cells {
        size_t begin = 0, end = 0;
        std::string problem;
    };
    std::mutex lock;
    std::map<size_t, Cells> found;
    auto walk = [&](vornhost::DifPiece& piece) {
        Cells cells;
        vornhost::SheetWalker walker(piece.stream.bytes());
        bool first = true;
        for (vornhost::SheetRecord r; walker.next(r);) {
            if (r.type == vorn::kCellRecord && first) cells.begin = r.offset;
            first = first && r.type != vorn::kCellRecord;
            if (r.type == vorn::kEndRecord) {
                cells.end = r.offset;
                if (first) cells.begin = r.offset;
            } else if (!first && r.type != vorn::kCellRecord) {
                cells.problem = "a record other than a cell among the cells";
            }
        }
        if (walker.broken()) cells.problem = walker.broken()->message();
        std::lock_guard<std::mutex> held(lock);
        found[piece.index] = std::move(cells);
    };
    auto join = [&](vornhost::DifPiece& piece) {
        Cells cells;
        {
            std::lock_guard<std::mutex> held(lock);
            cells = std::move(found[piece.index]);
            found.erase(piece.index);
        }
        if (!cells.problem.empty()) {
            error = cells.problem;
            return false;
        }
        std::span<const unsigned char> bytes = piece.stream.bytes();
        if (piece.index == 0)  // the magic and the header records are the first piece's
            stream.insert(stream.end(), bytes.begin(),
                          bytes.begin() + static_cast<ptrdiff_t>(cells.begin));
        const size_t at = stream.size();
        stream.insert(stream.end(), bytes.begin() + static_cast<ptrdiff_t>(cells.begin),
                      bytes.begin() + static_cast<ptrdiff_t>(cells.end));
        // The records were checked where they were found: each row is moved by its length alone.
        unsigned char* p = stream.data() + at;
        unsigned char* const end = stream.data() + stream.size();
        unsigned char* kept = p;
        for (size_t size; p < end; p += size) {
            size = vorn::recordSize(p);
            const int64_t row = int64_t{vorn::cellRow(p)} + piece.firstRow;
            if (row > vorn::kMaxRow)
                continue;  // past what the stream holds, as the module leaves it
            if (kept != p) std::memmove(kept, p, size);
            vorn::store32(kept + vorn::kCellRowAt, row);
            kept += size;
        }
        stream.resize(static_cast<size_t>(kept - stream.data()));
        return true;
    };
    if (!vornhost::readInPieces(text, import, options, walk, join, error)) return false;
    const unsigned char end[3] = {vorn::kEndRecord, 2, 0};
    stream.insert(stream.end(), end, end + 3);
    return true;
}

}  // namespace piececheck
