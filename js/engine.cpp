// The JavaScript package's engine: the filter module linked in, with vornhost's code around it,
// built to WebAssembly. The package calls these functions with bytes it placed in the engine's
// memory or in its file system (emscripten's, in memory), and reads the results back from the
// block `vorndif_result` describes. Conversions by name run vornhost's own command line and
// conversion, so their bytes and messages are vornhost's; readDif and toDif are a host of their
// own, as the Python package is, with text in UTF-8 on the way through the module.
#include <emscripten/emscripten.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/host_block.h"
#include "tools/vornhost/args.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/conversion_steps.h"
#include "tools/vornhost/convert.h"
#include "tools/vornhost/dif_blocks.h"
#include "tools/vornhost/direction.h"
#include "tools/vornhost/import_report.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/input_preparation.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/records.h"
#include "tools/vornhost/sheet_reader.h"
#include "vorndif/vorncore.h"
#include "vorndif/vorndif.h"

namespace {

using namespace vornhost;

// What the last call left for the package to read; its fields are what vorndif_result lays out.
struct Result {
    int status = kOk;
    std::string messages;  // one line each, as vornhost says them
    // readDif: the sheet's cells in row-major order.
    uint32_t rows = 0, columns = 0;
    std::vector<uint32_t> positions;  // row, column of each cell
    std::vector<uint8_t> kinds;       // CellKind of each
    std::vector<double> numbers;      // each cell's number (0 for the others)
    std::string texts;                // the string cells' texts, each ended by a zero byte
    std::string title;
    // toDif: the DIF text.
    std::string output;
    uint32_t layout[16] = {};
};

Result result;

// The module linked in, with the name and version that --verbose holds against vornhost's own
// build: this engine's, from the same sources.
Module& linkedModule() {
    static Module module = [] {
        Module m;
        m.filter = getVornFileFilter(0);
        m.name = "VORNDIF";
        m.version = VORNDIF_VERSION;
        return m;
    }();
    return module;
}

void fail(const std::string& message) {
    result.status = kFailed;
    result.messages += message + "\n";
}

// How the package's messages name the choice of a set.
constexpr SetNaming kOptionNaming{"encoding: \"utf-16\"", "the encoding option"};

// The cells of the sheet stream into the result.
void readCells(std::span<const unsigned char> stream) {
    Sheet sheet;
    if (std::optional<StreamBreak> broken = readSheet(stream, sheet))
        return fail(broken->message());
    result.title = sheet.title;
    const size_t n = sheet.cells.size();
    result.positions.resize(2 * n);
    result.kinds.resize(n);
    result.numbers.assign(n, 0);
    for (size_t i = 0; i < n; ++i) {
        const SheetCell& c = sheet.cells[i];
        result.positions[2 * i] = static_cast<uint32_t>(c.row);
        result.positions[2 * i + 1] = c.column;
        result.kinds[i] = static_cast<uint8_t>(c.kind);
        result.columns = std::max<uint32_t>(result.columns, c.column + 1u);
        if (c.kind == CellKind::Number) {
            result.numbers[i] = cellNumber(stream, c);
        } else if (c.kind == CellKind::String) {
            result.texts += cellText(stream, c);
            result.texts += '\0';
        }
    }
    result.rows = n ? static_cast<uint32_t>(sheet.cells.back().row) + 1 : 0;
}

}  // namespace

extern "C" {

// The engine's file system (emscripten's, in memory) has no extended attributes, which
// emscripten's C library leaves undefined; vornhost copies them where they exist.
ssize_t listxattr(const char*, char*, size_t) {
    errno = ENOTSUP;
    return -1;
}
ssize_t getxattr(const char*, const char*, void*, size_t) {
    errno = ENOTSUP;
    return -1;
}
int fsetxattr(int, const char*, const void*, size_t, int) {
    errno = ENOTSUP;
    return -1;
}

// Where the last call's results lie, as 32-bit words: status, rows, columns, cells, positions,
// kinds, numbers, texts, texts' length, title, title's length, messages, messages' length,
// output, output's length.
EMSCRIPTEN_KEEPALIVE const uint32_t* vorndif_result() {
    Result& r = result;
    auto at = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    uint32_t fields[] = {static_cast<uint32_t>(r.status),
                         r.rows,
                         r.columns,
                         static_cast<uint32_t>(r.kinds.size()),
                         at(r.positions.data()),
                         at(r.kinds.data()),
                         at(r.numbers.data()),
                         at(r.texts.data()),
                         static_cast<uint32_t>(r.texts.size()),
                         at(r.title.data()),
                         static_cast<uint32_t>(r.title.size()),
                         at(r.messages.data()),
                         static_cast<uint32_t>(r.messages.size()),
                         at(r.output.data()),
                         static_cast<uint32_t>(r.output.size())};
    std::copy(std::begin(fields), std::end(fields), r.layout);
    return r.layout;
}

// Frees what the last call left.
EMSCRIPTEN_KEEPALIVE void vorndif_clear() {
    result = Result();
}

// vornhost with its command line `argv` (a conversion of one file in the engine's file system):
// vornhost's exit status, its messages in the result.
EMSCRIPTEN_KEEPALIVE int vorndif_run(int argc, char** argv) {
    vorndif_clear();
    Args args;
    parseArgs(argc, argv, args);
    if (std::optional<std::string> problem = usageProblem(args)) {
        result.messages = printable(*problem) + "\n";
        return result.status = kUsage;
    }
    std::string error;
    std::optional<Conversion> conversion;
    if (args.inputs.size() == 1 && !args.output.empty())
        conversion = conversionFor(args, args.inputs[0], args.to, error);
    if (!conversion) {
        result.messages = (error.empty() ? "one input and its output are expected" : error) + "\n";
        return result.status = kUsage;
    }
    ConvertOptions options = convertOptions(args);
    Outcome o = convertFile(linkedModule(), *conversion, options, args.inputs[0], args.output);
    result.messages = o.messages;
    return result.status = o.ok ? kOk : kFailed;
}

// The DIF text of `size` bytes at `input`, read in `encoding` ("" as vornhost picks it), through
// the module's import: its cells, title and the import's report in the result, the messages
// naming the input as `name`, as vornhost's name a file.
EMSCRIPTEN_KEEPALIVE int vorndif_read_dif(const unsigned char* input, size_t size,
                                          const char* encoding, const char* name, int verbose) {
    vorndif_clear();
    Outcome o;
    vorn::HostBlock stream;
    // Another kind of table is refused by its first bytes, with the function that converts it,
    // as vornhost's import refuses it.
    InputKind kind = kindOf({input, size});
    if (std::string refusal = otherKindRefusal(kind, {input, size}); !refusal.empty()) {
        o.fail(name, refusal + ": " +
                         (kind == InputKind::SheetStream ? "sheetStreamToDif"
                          : kind == InputKind::Lotus     ? "lotusToDif"
                                                         : "csvToDif") +
                         " converts it");
    } else {
        // The DIF text as vornhost hands it to the module, in UTF-8.
        std::string converted;
        PreparedText p = prepareText({input, size}, encoding, kUtf8, kOptionNaming, converted);
        if (!p.set.refused.empty()) {
            o.fail(name, "not converted: " + p.set.refused);
        } else {
            if (!p.set.guessed.empty()) o.note(name, p.set.guessed);
            if (p.replaced) o.note(name, unreadCharactersNote(p.replaced, p.set.set));
            if (importText(linkedModule(), p.text, stream, name, o))
                for (const std::string& line :
                     importReport(p.facts, p.scanned, p.text, stream.bytes(), verbose != 0))
                    o.note(name, line);
        }
    }
    result.messages = o.messages;
    if (!o.ok) return result.status = kFailed;
    readCells(stream.bytes());
    return result.status;
}

// The module's import of a DIF text, nothing else: for measuring the module in the benchmark.
EMSCRIPTEN_KEEPALIVE int vorndif_import_only(unsigned char* input, int size) {
    vorn::HostBlock stream;
    stream.data = linkedModule().filter->importFile(input, size, stream.length, nullptr, nullptr);
    return stream.length;
}

// DIF text of `cells` cells in row-major order: each one's row and column in `positions`, its
// CellKind in `kinds` (a number in `numbers`; a string of `lengths` bytes in UTF-8, the strings
// one after the other in `texts`; an error value). Written in `encoding` ("" Windows-1252, as
// vornhost writes DIF), with what the text cannot carry in the messages.
EMSCRIPTEN_KEEPALIVE int vorndif_to_dif(uint32_t cells, const uint32_t* positions,
                                        const uint8_t* kinds, const double* numbers,
                                        const char* texts, const uint32_t* lengths,
                                        const char* encoding, int verbose) {
    vorndif_clear();
    std::string to = *encoding ? encoding : kCp1252;
    if (!codeSetKnown(to, true)) {
        fail("no character set '" + to +
             "' is known for writing; common ones: " + commonCodeSets());
        return result.status;
    }
    Losses losses(verbose != 0);
    RecordStreamWriter writer(losses);
    size_t textAt = 0, labels = 0;
    for (uint32_t i = 0; i < cells; ++i) {
        uint32_t row = positions[2 * i], column = positions[2 * i + 1];
        const auto kind = static_cast<CellKind>(kinds[i]);
        std::string_view label;
        if (kind == CellKind::String)
            label = {texts + textAt, lengths[labels]}, textAt += lengths[labels++];
        if (!RecordStreamWriter::fits(column)) {
            losses.add(Loss::LeftOut, row, column);
            continue;
        }
        if (kind == CellKind::Number)
            writer.number(row, column, numbers[i]);
        else if (kind == CellKind::String)
            writer.label(row, column, label);
        else
            writer.errorValue(row, column);
    }
    // A table of more rows than a record stream holds goes in blocks, joined (dif_blocks.h).
    std::vector<RecordBlock> blocks = writer.finish();
    TableText table;
    std::string problem;
    bool made = table.make(linkedModule(), blockRecords(blocks), 1, true, losses, problem);
    for (const std::string& line : losses.lines()) result.messages += line + "\n";
    if (!made) {
        fail(problem);
        return result.status;
    }
    // As vornhost's export writes it: recoded, unless it is ASCII and `to` keeps ASCII.
    std::string whole = table.whole();
    uint64_t replaced = 0;
    std::string_view text =
        inCodeSet(whole, table.highBytes() ? kUtf8 : "", to, result.output, replaced);
    if (text.data() == whole.data()) result.output = std::move(whole);
    if (replaced)
        result.messages += count(static_cast<long>(replaced), "character", "characters") +
                           " that " + codeSetName(to) + " lacks became ?\n";
    return result.status;
}

}  // extern "C"
