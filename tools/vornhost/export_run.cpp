// A Lotus file, a sheet stream, a record stream or a CSV to DIF text, in blocks of rows
// where the table is taller than a record stream holds: the export run.
#include <functional>
#include <optional>
#include <vector>

#include "blocks/host_block.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/conversion_steps.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/dif_blocks.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/input_preparation.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/lotus.h"
#include "tools/vornhost/messages.h"
#include "tools/vornhost/records.h"

namespace vornhost {

namespace {

// "carried 3 numbers, 2 labels", as --verbose says what went to the module.
std::string carried(const CellCounts& cells) {
    return "carried " + count(cells.numbers, "number", "numbers") + ", " +
           count(cells.labels, "label", "labels") +
           (cells.errorValues ? ", " + count(cells.errorValues, "error value", "error values")
                              : "");
}

// A CSV of `format` read into the record streams of its blocks of rows (in pieces on the
// threads -j gives); false when it cannot be.
bool readCsv(std::span<const unsigned char> bytes, const ConvertOptions& options,
             std::vector<RecordBlock>& blocks, Losses& losses, const std::string& in, Outcome& o) {
    std::vector<std::string> notes;
    std::string error;
    CellCounts cells;
    bool read = csvToBlocks(bytes, options.csv, options.jobs, losses, blocks, cells, notes, error);
    for (const std::string& line : notes) o.note(in, line);
    if (!read) {
        o.fail(in, error);
        return false;
    }
    if (options.verbose) o.note(in, carried(cells));
    return true;
}

// What reading a Lotus file left out or changed, always; with `verbose` also what it carried.
std::vector<std::string> lotusNotes(const LotusCounts& n, bool verbose) {
    std::vector<std::string> notes;
    if (!n.outOfRange.empty())
        notes.push_back(
            "left out " + count(static_cast<long>(n.outOfRange.count()), "cell", "cells") +
            " beyond row or column 32768, which DIF export cannot hold" + n.outOfRange.listed());
    if (n.cutTexts)
        notes.push_back("cut " + count(n.cutTexts, "text", "texts") +
                        " to the 32760 characters a label can hold");
    if (!verbose) return notes;
    notes.push_back("carried " + count(n.numbers, "number", "numbers") + ", " +
                    count(n.integers, "integer", "integers") + ", " +
                    count(n.labels, "label", "labels") + ", " +
                    count(n.formulas, "formula value", "formula values") + ", " +
                    count(n.formulaStrings, "formula string", "formula strings"));
    if (n.replaced) notes.push_back(replacedNote(static_cast<size_t>(n.replaced)));
    if (n.strayStrings)
        notes.push_back(
            "passed over " +
            count(n.strayStrings, "STRING record that follows", "STRING records that follow") +
            " no formula of its cell");
    if (n.trailingBytes)
        notes.push_back("passed over " +
                        count(static_cast<long>(n.trailingBytes), "byte", "bytes") +
                        " after the EOF record");
    return notes;
}

// Export takes a Lotus worksheet, a sheet stream, a CSV or a worksheet record stream whose
// records walk to their end record. Anything else (an empty file, a DIF, a picture) would come
// out as an empty or half table that a script takes for success: refused, unless --raw asks
// for the filter's own reading of the bytes. Inputs export learns to recognise are told apart
// before this.
bool takeAsRecordStream(std::span<const unsigned char> bytes, bool raw, const std::string& in,
                        Outcome& o) {
    std::optional<std::string> problem = recordStreamProblem(bytes);
    if (!problem) return true;
    std::string what = "not a Lotus worksheet, and as a worksheet record stream it has " + *problem;
    if (!raw) {
        o.fail(in, what + "; not converted (--raw hands it to the filter as it is)");
        return false;
    }
    o.note(in, what + "; handed to the filter as it is");
    return true;
}

// A table's blocks as the export takes them: how many, their maker, whether they are vornhost's
// own streams in row-major order (`split`: a block the module writes no text for may be
// exported in halves), and what to do once every block is made (gather what their makers noted
// apart).
struct TableBlocks {
    size_t count;
    BlockMaker make;
    bool split;
    std::function<void()> made = {};
};

// Hands the record streams of a table's blocks, their labels in `labelSet`, to the module (on
// the threads -j gives) and writes the DIF text of the whole table (see dif_blocks.h) in
// Windows-1252 (what spreadsheets assume DIF is in) or the set --to-code names, having said
// what of the table the text will not carry (`losses`, noted as the streams were written, or by
// a walk of its own for a stream handed over as it is). Cells left out of the text (`leftOut` of
// them before the export: a Lotus file's beyond its rows) fail the conversion once the text of the
// rest is written, unless --allow-loss.
void exportRecords(const Module& module, const TableBlocks& blocks, Losses& losses,
                   uint64_t leftOut, const std::string& labelSet, const ConvertOptions& options,
                   const std::string& in, const std::string& out, Outcome& o) {
    o.step = "exporting it";
    TableText dif;
    std::string problem, error;
    bool made =
        dif.make(module, blocks.count, blocks.make, options.jobs, blocks.split, losses, problem);
    if (blocks.made) blocks.made();
    if (!made) return o.fail(in, problem);
    // What the text does not carry ("wrote 2 infinities as ...") is said only of a text written,
    // in its place before the notes of the writing.
    Outcome carried;
    for (const std::string& line : losses.lines()) carried.note(in, line);
    const size_t carriedAt = o.messages.size();
    std::string to = options.toCode.empty() ? kCp1252 : options.toCode;
    uint64_t replaced = 0;
    o.step = "writing its output";
    // A text of ASCII alone is taken as UTF-8, whatever set its labels were read in.
    bool written = writeRecoded(
        out, dif.highBytes() ? labelSet : "", to, options.force,
        [&dif](const TextPut& put) { return dif.write(put); }, o, replaced, error);
    if (!written) o.fail(shownOutput(out), "cannot write: " + error);
    if (replaced)
        noteUnmapped(unmappedInRecords(blocks.count, blocks.make, labelSet, to), replaced, to,
                     options.verbose, in, o);
    if (written) o.messages.insert(carriedAt, carried.messages);
    leftOut += static_cast<uint64_t>(losses.count(Loss::LeftOut) + losses.count(Loss::RowTooLong));
    failIfCellsLeftOut(leftOut, options, in, out, o);
}

// A sheet stream to DIF: read once, then each block's records made and exported on the thread
// that exports it, with the losses noted apart for each block and gathered in row order.
void exportSheet(const Module& module, const ConvertOptions& options,
                 std::span<const unsigned char> input, const std::string& in,
                 const std::string& out, Outcome& o) {
    Sheet sheet;
    std::vector<std::string> notes;
    std::string error;
    bool read = readSheetToExport(input, sheet, notes, error);
    for (const std::string& line : notes) o.note(in, line);
    if (!read) return o.fail(in, error);
    const std::vector<CellBlock> ranges = cellBlocks(sheet);
    std::vector<Losses> noted(ranges.size(), Losses(options.verbose));
    std::vector<CellCounts> each(ranges.size());
    auto make = [&](size_t i, std::vector<unsigned char>& made) {
        const CellBlock& b = ranges[i];
        noted[i] = Losses(options.verbose);  // afresh, should the block be made again
        RecordStreamWriter writer(noted[i], kBlockRows, b.firstRow);
        cellsToRecords(input, std::span(sheet.cells).subspan(b.begin, b.end - b.begin), writer);
        each[i] = writer.carried();
        made = std::move(writer.finish().front().records);
        return BlockRecords{b.firstRow, made};
    };
    Losses losses(options.verbose);
    auto gather = [&] {
        CellCounts all;
        for (size_t i = 0; i < ranges.size(); ++i) {
            losses.merge(noted[i]);
            all.add(each[i]);
        }
        if (options.verbose) o.note(in, carried(all));
    };
    exportRecords(module, {ranges.size(), make, true, gather}, losses, 0, kCp850, options, in, out,
                  o);
}

}  // namespace

void exportFile(const Module& module, const ConvertOptions& options, bool csv, Input& input,
                const std::string& in, const std::string& out, Outcome& o) {
    o.step = "reading its cells";
    Losses losses(options.verbose);
    if (csv) {
        InputSet chosen =
            inputSet(input, scanCharacters(input), options.fromCode, kCommandLineNaming);
        if (!chosen.refused.empty()) return o.fail(in, "not converted: " + chosen.refused);
        if (!chosen.guessed.empty()) o.note(in, chosen.guessed);
        std::string labelSet = chosen.set, utf8;
        std::span<const unsigned char> text = input;
        if (wideCodeSet(labelSet)) {
            // Read as UTF-8: the reader's commas and line ends are single bytes.
            Recoder(labelSet, kUtf8)
                .recode({reinterpret_cast<const char*>(input.data()), input.size()}, utf8);
            text = {reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()};
            labelSet = kUtf8;
        }
        std::vector<RecordBlock> blocks;
        if (!readCsv(text, options, blocks, losses, in, o)) return;
        std::vector<BlockRecords> views = blockRecords(blocks);
        return exportRecords(module, {views.size(), madeBlocks(views), true}, losses, 0, labelSet,
                             options, in, out, o);
    }
    if (looksLikeSheetStream(input)) return exportSheet(module, options, input, in, out, o);
    // A Lotus file's labels are in 1-2-3's international set unless --from-code names another;
    // a bare record stream, from the host, in the host's cp850.
    std::string labelSet = options.fromCode;
    LotusCounts n;
    std::string error;
    std::vector<unsigned char> records;
    BlockRecords stream{0, input};
    switch (lotusToRecordStream(input, records, n, losses, error)) {
        case LotusResult::Refused:
            return o.fail(in, error);
        case LotusResult::Converted:
            stream.records = records;
            for (const std::string& line : lotusNotes(n, options.verbose)) o.note(in, line);
            if (labelSet.empty()) labelSet = kLics;
            break;
        case LotusResult::NotLotus:
            if (!takeAsRecordStream(input, options.raw, in, o)) return;
            // The one stream vornhost did not write: its losses take a walk of their own.
            noteRecordLosses(input, losses);
            if (labelSet.empty()) labelSet = kCp850;
            break;
    }
    // A Lotus file's stream is vornhost's, in row-major order; a bare one may be in any.
    exportRecords(module, {1, madeBlocks({&stream, 1}), !records.empty()}, losses,
                  n.outOfRange.count(), labelSet, options, in, out, o);
}

}  // namespace vornhost
