#include "tools/vornhost/conversion_steps.h"

#include <functional>
#include <optional>
#include <vector>

#include "blocks/host_block.h"
#include "export/record_walk.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/csv_writer.h"
#include "tools/vornhost/dif_blocks.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/messages.h"

namespace vornhost {

// A conversion that left cells out of its output fails, the output written with the rest, unless
// the user took that with --allow-loss: a script must not take a partial table for the whole.
void failIfCellsLeftOut(uint64_t leftOut, const ConvertOptions& options, const std::string& in,
                        const std::string& out, Outcome& o) {
    if (leftOut && o.ok && !options.allowLoss)
        o.fail(in, "not every cell was written: " +
                       count(static_cast<long>(leftOut), "cell is", "cells are") + " left out of " +
                       shownOutput(out) +
                       ", which holds the rest (--allow-loss takes that for success)");
}

void writeTo(Outcome& o, const std::string& out, const void* data, size_t size, bool force) {
    o.step = "writing its output";
    std::string error;
    if (writeOutput(out, data, size, force, error))
        o.bytesOut = size;
    else
        o.fail(shownOutput(out), "cannot write: " + error);
}

// The text of a sheet stream's title and string cells that `to` lacks, its rows counted from
// `firstRow` (a piece of a table, whose title is the first piece's).
Unmapped unmappedInSheet(std::span<const unsigned char> stream, const char* streamSet,
                         const std::string& to, int64_t firstRow, bool title) {
    Recoder recoder(streamSet, to);
    Unmapped u;
    std::string scratch;
    SheetWalker walk(stream);
    for (SheetRecord r; walk.next(r);) {
        if (r.type == kSheetHeader && title && u.lacks(recoder, r.text, scratch))
            u.cells.add("the title");
        if (r.type == kCellRecord && r.cell.kind == CellKind::String &&
            u.lacks(recoder, cellText(stream, r.cell), scratch))
            u.cells.addCell(static_cast<uint64_t>(r.cell.row + firstRow), r.cell.column);
    }
    return u;
}

// The labels of a table's record streams that `to` lacks.
Unmapped unmappedInRecords(size_t blocks, const BlockMaker& make, const std::string& from,
                           const std::string& to) {
    Recoder recoder(from, to);
    Unmapped u;
    std::string scratch;
    for (size_t i = 0; i < blocks; ++i) {
        std::vector<unsigned char> made;
        BlockRecords block = make(i, made);
        vorn::RecordWalk walk(block.records.data(), static_cast<int>(block.records.size()));
        for (vorn::Record r; walk.next(r);) {
            if (!r.isValue || r.type != vorn::kLabelRecord) continue;
            vorn::LabelText label = r.label();
            if (!u.lacks(recoder,
                         std::string_view(reinterpret_cast<const char*>(label.bytes),
                                          static_cast<size_t>(label.length)),
                         scratch))
                continue;
            if (r.row < 0 || r.column < 0)
                u.cells.add("a cell");
            else
                u.cells.addCell(block.firstRow + static_cast<uint32_t>(r.row),
                                static_cast<uint64_t>(r.column));
        }
    }
    return u;
}

// Says how many characters `set` lacked and where the first was; with `verbose`, the first
// few cells and how many more there are.
void noteUnmapped(const Unmapped& u, uint64_t replaced, const std::string& set, bool verbose,
                  const std::string& in, Outcome& o) {
    uint64_t n = u.characters ? u.characters : replaced;
    std::string what = count(static_cast<long>(n), "character", "characters") + " that " +
                       codeSetName(set) + " lacks became ?";
    if (u.cells.empty()) return o.note(in, what);
    if (!verbose) {
        o.note(in, what + ", the first in " + u.cells.shown().front() +
                       (u.cells.count() > 1 ? " (--verbose names more cells)" : ""));
        return;
    }
    o.note(in, what + " in " + count(static_cast<long>(u.cells.count()), "cell", "cells") + ":");
    for (const std::string& cell : u.cells.shown()) o.note(in, "  " + cell);
    if (u.cells.count() > u.cells.shown().size())
        o.note(in, "  and " + std::to_string(u.cells.count() - u.cells.shown().size()) + " more");
}

// `text` from `from` ("" for ASCII) into `to`, unless it is in that set already: the text
// itself, or its conversion kept in `converted`. `replaced` counts the characters that became
// '?'.
std::string_view inCodeSet(std::string_view text, const std::string& from, const std::string& to,
                           std::string& converted, uint64_t& replaced) {
    replaced = 0;
    if (sameCodeSet(from.empty() ? kUtf8 : from, to)) return text;
    Recoder recoder(from.empty() ? kUtf8 : from, to);
    if (from.empty() && recoder.keepsAscii()) return text;
    replaced = recoder.recode(text, converted);
    return converted;
}

namespace {

// The pieces of a text recoded from `from` ("" for ASCII) into `to` as they are written, or
// written as they are where the two are one set; a piece of ASCII (every piece, from "") is
// written as it is where `to` keeps ASCII. Into a wide set (UTF-16, UTF-32) the pieces are
// gathered and recoded in one at the end, since iconv begins each recoding there with a
// byte-order mark of its own.
class RecodedPieces {
  public:
    RecodedPieces(const std::string& from, const std::string& to, const PieceWriter& write)
        : write_(write) {
        const std::string& set = from.empty() ? kUtf8 : from;
        if (!sameCodeSet(set, to)) recoder_.emplace(set, to);
        // A text known to be ASCII needs no look at its pieces' bytes.
        if (from.empty() && recoder_ && recoder_->keepsAscii()) recoder_.reset();
        whole_ = recoder_ && wideCodeSet(to);
    }
    bool put(std::string_view piece) {
        if (whole_) {
            gathered_ += piece;
            return true;
        }
        return send(recoded(piece));
    }
    // Writes what was gathered; false when a write failed.
    bool finish() { return !whole_ || send(recoded(gathered_)); }
    uint64_t written = 0, replaced = 0;

  private:
    std::string_view recoded(std::string_view piece) {
        if (!recoder_) return piece;
        bool high =
            holdsHighBytes({reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
        if (!high && recoder_->keepsAscii()) return piece;
        converted_.clear();
        replaced += recoder_->recode(piece, converted_);
        return converted_;
    }
    bool send(std::string_view piece) {
        written += piece.size();
        return write_(piece.data(), piece.size());
    }
    const PieceWriter& write_;
    std::optional<Recoder> recoder_;
    bool whole_ = false;
    std::string converted_, gathered_;
};

}  // namespace

// Writes `out` as `make` makes it, piece by piece, each recoded from `from` into `to` as it comes
// (see RecodedPieces); the bytes written go to `o`. False when `make` failed or a write did
// (`error` says why, as writeOutput has it). `replaced` counts the characters that became '?'.
bool writeRecoded(const std::string& out, const std::string& from, const std::string& to,
                  bool force, const std::function<bool(const TextPut& put)>& make, Outcome& o,
                  uint64_t& replaced, std::string& error) {
    uint64_t written = 0;
    auto pieces = [&](const PieceWriter& write) {
        RecodedPieces recoded(from, to, write);
        bool made = make([&recoded](std::string_view piece) { return recoded.put(piece); }) &&
                    recoded.finish();
        written = recoded.written;
        replaced = recoded.replaced;
        return made;
    };
    if (!writeOutput(out, pieces, force, error)) return false;
    o.bytesOut = written;
    return true;
}

bool writeCsvText(const ConvertOptions& options, const std::string& out,
                  const std::function<bool(const PieceWriter& put)>& make, Outcome& o,
                  uint64_t& replaced, std::string& error) {
    // iconv writes the mark of UTF-16 and UTF-32 named without a byte order itself.
    bool markWritten =
        sameCodeSet(options.toCode, "UTF-16") || sameCodeSet(options.toCode, "UTF-32");
    auto made = [&](const TextPut& put) {
        PieceWriter piece = [&put](const void* data, size_t size) {
            return put({static_cast<const char*>(data), size});
        };
        return (!options.bom || markWritten || piece("\xEF\xBB\xBF", 3)) && make(piece);
    };
    return writeRecoded(out, kUtf8, options.toCode.empty() ? kUtf8 : options.toCode, options.force,
                        made, o, replaced, error);
}

void failCsvText(const std::string& problem, const std::string& error, const std::string& in,
                 const std::string& out, Outcome& o) {
    if (problem.empty())
        o.fail(shownOutput(out), "cannot write: " + error);
    else
        o.fail(in, "cannot write CSV: " + problem);
}

// The cells of a sheet stream as CSV of the options' format, as dump --csv writes them, but in
// the set --to-code names and after a byte-order mark with --bom. The text is made and written
// in pieces, each recoded as it comes (see RecodedPieces).
void writeCsv(std::span<const unsigned char> stream, StreamText streamText,
              const ConvertOptions& options, const std::string& in, const std::string& out,
              Outcome& o) {
    CsvTable table;
    std::string problem, error;
    if (!table.measure(stream, streamText, options.csv, problem))
        return o.fail(in, "cannot write CSV: " + problem);
    if (!table.notes().empty()) o.note(in, table.notes().substr(0, table.notes().size() - 1));
    uint64_t replaced = 0;
    o.step = "writing its output";
    if (!writeCsvText(
            options, out, [&](const PieceWriter& put) { return table.write(put, problem); }, o,
            replaced, error))
        failCsvText(problem, error, in, out, o);
    if (replaced)
        noteUnmapped(unmappedInSheet(stream, streamText == StreamText::Cp850 ? kCp850 : kUtf8,
                                     options.toCode),
                     replaced, options.toCode, options.verbose, in, o);
}

}  // namespace vornhost
