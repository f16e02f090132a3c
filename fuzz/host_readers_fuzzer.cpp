// vornhost's own readers on any bytes: a DIF text read in pieces against the module's reading of
// it whole (an input that begins as DIF), the sheet stream reader behind `dump` (and its CSV,
// which checks a stream in order and then reads its cells again without the checks), the readers
// behind `export` (Lotus files, sheet streams and CSV), whose output must be a record stream the
// module walks to its end, also with one of its allocations refused, and the character scan and
// conversions every text input goes through, whose UTF-8 must be sound. The first byte chooses
// the reader (the kind of input vornhost takes the bytes for beside the CSV reader) and the CSV's
// format: the separator (or, reading, its guess), the decimal mark, the thousands separator and
// the lines skipped.
#include <span>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "tests/support/piece_checks.h"
#include "tests/support/stream_checks.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/csv_writer.h"
#include "tools/vornhost/dif_blocks.h"
#include "tools/vornhost/dump.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/lotus.h"
#include "tools/vornhost/records.h"
#include "tools/vornhost/sheet_reader.h"

namespace {

bool sameCell(const vornhost::SheetCell& a, const vornhost::SheetCell& b) {
    bool value = a.kind == vornhost::CellKind::Number || a.kind == vornhost::CellKind::String;
    return a.row == b.row && a.column == b.column && a.kind == b.kind &&
           (!value || a.valueAt == b.valueAt) &&
           (a.kind != vornhost::CellKind::String || a.textLength == b.textLength);
}

// The fast reading of the cells (the CSV's second pass, the import report's walk) takes them at
// their fixed offsets without the checks: on a stream the checked reading finds sound it must
// give the checked reading's cells exactly, and on any bytes it must stay inside them.
void readCellsTwice(std::span<const unsigned char> bytes) {
    vornhost::SheetWalker walk(bytes);
    vorn::FastCells again(bytes);
    vornhost::SheetCell first{}, second{};
    std::vector<vornhost::SheetCell> cells;
    while (walk.nextCell(first)) cells.push_back(first);
    size_t n = 0;
    for (; again.next(second); ++n) {
        if (second.kind == vornhost::CellKind::Number) (void)vornhost::cellNumber(bytes, second);
        if (second.kind == vornhost::CellKind::String) (void)vornhost::cellText(bytes, second);
        if (!walk.broken() && (n >= cells.size() || !sameCell(cells[n], second)))
            fuzzing::finding("the second pass read cell " + std::to_string(n) + " differently");
    }
    if (!walk.broken() && n != cells.size()) fuzzing::finding("the second pass lost cells");
}

// The walker's fast reading of plain cells gives what its field-by-field reading gives: the same
// records, and the same break.
void walkBothWays(std::span<const unsigned char> bytes) {
    vornhost::SheetWalker fast(bytes), general(bytes, false);
    vornhost::SheetRecord a, b;
    for (size_t n = 0;; ++n) {
        bool gotFast = fast.next(a), gotGeneral = general.next(b);
        if (gotFast != gotGeneral || (gotFast && !(a == b)))
            fuzzing::finding("the fast path read record " + std::to_string(n) + " differently");
        if (!gotFast || !gotGeneral) break;
    }
    if (fast.broken().has_value() != general.broken().has_value() ||
        (fast.broken() && fast.broken()->message() != general.broken()->message()))
        fuzzing::finding("the fast path found another break");
}

void readSheetStream(std::span<const unsigned char> bytes, vornhost::StreamText streamText,
                     const vornhost::CsvFormat& format) {
    vornhost::CsvTable csv;
    std::string error, text;
    if (csv.measure(bytes, streamText, format, error) &&
        !csv.write(
            [&text](const void* data, size_t size) {
                text.append(static_cast<const char*>(data), size);
                return true;
            },
            error))
        fuzzing::finding("the CSV of a measured stream failed: " + error);
    readCellsTwice(bytes);
    walkBothWays(bytes);
    vornhost::Sheet sheet;
    if (vornhost::readSheet(bytes, sheet)) return;
    for (const vornhost::SheetCell& cell : sheet.cells) {
        if (cell.kind == vornhost::CellKind::Number) (void)vornhost::cellNumber(bytes, cell);
        if (cell.kind == vornhost::CellKind::String) (void)vornhost::cellText(bytes, cell);
    }
}

// A record stream one of the readers wrote: sound, exported to sound DIF text, and with the
// losses the reader noted as it wrote each record what a walk over the stream finds.
void exportRecords(std::vector<unsigned char>& records, const vornhost::Losses& noted,
                   const char* reader, const uint8_t* data, size_t size) {
    if (auto problem = vornhost::recordStreamProblem(records))
        fuzzing::finding(std::string(reader) + " reader wrote a broken stream: " + *problem);
    vornhost::Losses walked(true);
    vornhost::noteRecordLosses(records, walked);
    (void)noted.lines();
    using vornhost::Loss;
    for (Loss kind : {Loss::WrittenAsZero, Loss::Rounded, Loss::NotFinite, Loss::LineBreaks})
        if (noted.count(kind) != walked.count(kind))
            fuzzing::finding(std::string(reader) + " reader noted " +
                             std::to_string(noted.count(kind)) + " losses of kind " +
                             std::to_string(static_cast<int>(kind)) + ", its stream holds " +
                             std::to_string(walked.count(kind)));
    testalloc::reset();
    int length = -1;
    void* text = fuzzing::filter()->exportFile(records.data(), static_cast<int>(records.size()),
                                               length, nullptr, nullptr);
    int calls = testalloc::allocationCalls();
    std::string problem = streamcheck::checkDifText(static_cast<unsigned char*>(text), length);
    if (!problem.empty()) fuzzing::finding("DIF text: " + problem);
    MFree(text);
    fuzzing::refuseOneAllocation(data, size, calls, [&](int& refusedLength) {
        return fuzzing::filter()->exportFile(records.data(), static_cast<int>(records.size()),
                                             refusedLength, nullptr, nullptr);
    });
}

void readLotus(std::span<const unsigned char> bytes, const uint8_t* data, size_t size) {
    std::vector<unsigned char> records;
    vornhost::LotusCounts counts;
    vornhost::Losses losses(true);
    std::string error;
    if (vornhost::lotusToRecordStream(bytes, records, counts, losses, error) ==
        vornhost::LotusResult::Converted)
        exportRecords(records, losses, "Lotus", data, size);
}

// A CSV of `format`, or with `sheet` a sheet stream, as the cells of a record stream.
void readCells(std::span<const unsigned char> bytes, bool sheet, const vornhost::CsvFormat& format,
               const uint8_t* data, size_t size) {
    vornhost::Losses losses(true);
    vornhost::RecordStreamWriter writer(losses);
    std::vector<std::string> notes;
    std::string error;
    bool read = sheet ? vornhost::sheetToRecords(bytes, writer, notes, error)
                      : vornhost::csvToRecords(bytes, format, writer, notes, error);
    if (!read) return;
    // Each block holds only its own cells' losses: the count is of all blocks together.
    std::vector<vornhost::RecordBlock> blocks = writer.finish();
    if (blocks.size() != 1) return;
    exportRecords(blocks[0].records, losses, sheet ? "sheet stream" : "CSV", data, size);
    // The same cells in blocks of three rows, each exported on its own and the texts joined,
    // are the module's text of the one block.
    testalloc::reset();
    vornhost::Losses again(false);
    vornhost::RecordStreamWriter inThrees(again, 3);
    if (!(sheet ? vornhost::sheetToRecords(bytes, inThrees, notes, error)
                : vornhost::csvToRecords(bytes, format, inThrees, notes, error)))
        fuzzing::finding("the reader refused the bytes it read before");
    std::vector<vornhost::RecordBlock> threes = inThrees.finish();
    vornhost::Module module;
    module.filter = fuzzing::filter();
    vornhost::TableText joined;
    std::string problem;
    int length = 0;
    vorn::HostBlock whole;
    whole.data = module.filter->exportFile(blocks[0].records.data(),
                                           static_cast<int>(blocks[0].records.size()), length,
                                           nullptr, nullptr);
    whole.length = length;
    if (!whole.data) return;
    if (!joined.make(module, vornhost::blockRecords(threes), 1, true, again, problem))
        fuzzing::finding("the blocks of three rows were not joined: " + problem);
    else if (joined.whole() !=
             std::string(static_cast<const char*>(whole.data), static_cast<size_t>(whole.length)))
        fuzzing::finding("the joined blocks of three rows are another text than the one block's");
}

// Text in the set the scan picks (or, by the first byte, another) as UTF-8 and on into cp850
// and into cp932, a set of one and two bytes that lacks most characters.
void readText(std::span<const unsigned char> bytes) {
    static const char* const kSets[] = {"UTF-8",    "CP1252", "CP850",  "LICS",
                                        "UTF-16LE", "UTF-16", "KOI8-R", vornhost::kCp850Text};
    vornhost::CharacterScan scan = vornhost::scanCharacters(bytes);
    std::string set = bytes.empty() ? "" : kSets[bytes[0] % 8];
    if (bytes.empty() || bytes[0] >= 8 * 30) set = vornhost::guessedCodeSet(scan);
    if (set.empty()) set = vornhost::kUtf8;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    set = vornhost::textCodeSet(set, text);
    std::string utf8, cp850;
    vornhost::Recoder(set, vornhost::kUtf8).recode(text, utf8);
    vornhost::CharacterScan back = vornhost::scanCharacters(
        {reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()});
    if (!back.validUtf8) fuzzing::finding("the conversion from " + set + " wrote broken UTF-8");
    vornhost::Recoder(vornhost::kUtf8, vornhost::kCp850).recode(utf8, cp850);
    if (cp850.size() > utf8.size()) fuzzing::finding("cp850 took more bytes than UTF-8");
    std::string cp932;
    vornhost::Recoder(vornhost::kUtf8, "CP932").recode(utf8, cp932);
    if (cp932.size() > utf8.size()) fuzzing::finding("cp932 took more bytes than UTF-8");
}

// A DIF text read in pieces of 1 to 64 bytes (by its length) gives what it gives whole.
void readInPieces(std::span<const unsigned char> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string problem = piececheck::piecesDiffer(text, 1 + bytes.size() % 64, 1);
    if (!problem.empty()) fuzzing::finding("read in pieces: " + problem);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > 1 << 20) return 0;
    // A DIF text, whole (the files other programs wrote seed it), is read in pieces.
    if (streamcheck::beginsWithTable(data, static_cast<int>(size))) {
        auto text = fuzzing::exactCopy(data, size);
        readInPieces({text.get(), size});
        return 0;
    }
    auto input = fuzzing::exactCopy(data + 1, size - 1);
    std::span<const unsigned char> bytes(input.get(), size - 1);
    static constexpr char kSeparators[] = {0, ',', ';', '\t'};
    static constexpr char kDecimalMarks[] = {0, '.', ',', 0};
    vornhost::CsvFormat format{kSeparators[data[0] >> 3 & 3], kDecimalMarks[data[0] >> 5 & 3],
                               data[0] & 0x80 ? '.' : '\0'};
    // For the CSV reader the decimal mark's index 3 stands for what the others leave out:
    // '|' in place of tab, thousands commas (beside commas between fields too) and two lines
    // skipped before the table.
    bool csvExtras = (data[0] >> 5 & 3) == 3;
    if (data[0] & 1) {
        readLotus(bytes, data, size);
    } else if (data[0] & 2) {
        // What the input is taken for before any reader sees it, on the same bytes.
        (void)vornhost::kindOf(bytes);
        (void)vornhost::readsAsTable({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        if (csvExtras) {
            if (format.separator == '\t') format.separator = '|';
            format.thousands = ',';
            format.skipRows = 2;
        }
        readCells(bytes, data[0] & 4, format, data, size);
    } else if (csvExtras) {
        readText(bytes);
    } else {
        readSheetStream(
            bytes, data[0] & 4 ? vornhost::StreamText::Utf8 : vornhost::StreamText::Cp850, format);
    }
    return 0;
}
