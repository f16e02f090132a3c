#include "tools/vornhost/convert.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <type_traits>
#include <vector>

#include "blocks/host_block.h"
#include "buffer/grow_buffer.h"
#include "export/record_walk.h"
#include "import/dif_import.h"
#include "tools/vornhost/args.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/csv_reader.h"
#include "tools/vornhost/csv_writer.h"
#include "tools/vornhost/dif_blocks.h"
#include "tools/vornhost/dif_pieces.h"
#include "tools/vornhost/direction.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/import_report.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/input_scan.h"
#include "tools/vornhost/losses.h"
#include "tools/vornhost/lotus.h"
#include "tools/vornhost/messages.h"
#include "tools/vornhost/records.h"
#include "vorndif/vorncore.h"

namespace vornhost {

size_t extensionAt(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash)
               ? dot
               : std::string::npos;
}

std::string withExtension(const std::string& path, const char* extension) {
    return path.substr(0, extensionAt(path)) + extension;
}

const char* extensionFor(Conversion c, const CsvFormat& csv) {
    switch (c) {
        case Conversion::Import:
            return ".vorn";
        case Conversion::ImportCsv:
        case Conversion::StreamCsv:
            return csv.separator == '\t' ? ".tsv" : ".csv";
        default:
            return ".dif";
    }
}

namespace {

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

// Characters a set lacked, which became '?': how many, and the cells that held them.
struct Unmapped {
    uint64_t characters = 0;
    NamedPlaces cells;

    void check(Recoder& recoder, std::string_view text, const std::string& where,
               std::string& scratch) {
        scratch.clear();
        if (uint64_t n = recoder.recode(text, scratch)) {
            characters += n;
            cells.add(where);
        }
    }
};

// The text of a sheet stream's title and string cells that `to` lacks, its rows counted from
// `firstRow` (a piece of a table, whose title is the first piece's).
Unmapped unmappedInSheet(std::span<const unsigned char> stream, const char* streamSet,
                         const std::string& to, int64_t firstRow = 0, bool title = true) {
    Recoder recoder(streamSet, to);
    Unmapped u;
    std::string scratch;
    SheetWalker walk(stream);
    for (SheetRecord r; walk.next(r);) {
        if (r.type == kSheetHeader && title) u.check(recoder, r.text, "the title", scratch);
        if (r.type == kCellRecord && r.cell.kind == CellKind::String)
            u.check(recoder, cellText(stream, r.cell),
                    cellName(static_cast<uint64_t>(r.cell.row + firstRow), r.cell.column), scratch);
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
            u.check(recoder,
                    std::string_view(reinterpret_cast<const char*>(label.bytes),
                                     static_cast<size_t>(label.length)),
                    r.row < 0 || r.column < 0
                        ? "a cell"
                        : cellName(block.firstRow + static_cast<uint32_t>(r.row), r.column),
                    scratch);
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

// The set a text input is read in: the one named, else what its characters show, "" for ASCII.
// Says once which set it guessed. A UTF-16 text nobody named is refused.
bool inputCodeSet(std::span<const unsigned char> input, const CharacterScan& chars,
                  const ConvertOptions& options, const std::string& in, Outcome& o,
                  std::string& set) {
    std::string_view text(reinterpret_cast<const char*>(input.data()), chars.length);
    if (!options.fromCode.empty()) {
        set = textCodeSet(options.fromCode, text);
        return true;
    }
    if (chars.utf16) {
        o.fail(in,
               "not converted: UTF-16 text (a UTF-16 byte-order mark, or a zero in every other "
               "byte); name it with --from-code utf-16, or save it as UTF-8");
        return false;
    }
    set = chars.utf8Mark ? kUtf8 : textCodeSet(guessedCodeSet(chars), text);
    if (!chars.utf8Mark && guessToBeSaid(chars)) o.note(in, guessedSetLine(set));
    return true;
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

// The pieces of a text recoded from `from` ("" for ASCII) into `to` as they are written, or
// written as they are where the two are one set; a piece of ASCII is written as it is where
// `to` keeps ASCII. Into a wide set (UTF-16, UTF-32) the pieces are gathered and recoded in one
// at the end, since iconv begins each recoding there with a byte-order mark of its own.
class RecodedPieces {
  public:
    RecodedPieces(const std::string& from, const std::string& to, const PieceWriter& write)
        : write_(write) {
        const std::string& set = from.empty() ? kUtf8 : from;
        if (!sameCodeSet(set, to)) recoder_.emplace(set, to);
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

// Hands each piece of a text to the output; false once it cannot be written.
using TextPut = std::function<bool(std::string_view piece)>;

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
    // iconv writes the mark of UTF-16 and UTF-32 named without a byte order itself.
    bool markWritten =
        sameCodeSet(options.toCode, "UTF-16") || sameCodeSet(options.toCode, "UTF-32");
    auto make = [&](const TextPut& put) {
        auto piece = [&put](const void* data, size_t size) {
            return put({static_cast<const char*>(data), size});
        };
        return (!options.bom || markWritten || piece("\xEF\xBB\xBF", 3)) &&
               table.write(piece, problem);
    };
    uint64_t replaced = 0;
    o.step = "writing its output";
    if (!writeRecoded(out, kUtf8, options.toCode.empty() ? kUtf8 : options.toCode, options.force,
                      make, o, replaced, error))
        o.fail(problem.empty() ? shownOutput(out) : in,
               problem.empty() ? "cannot write: " + error : "cannot write CSV: " + problem);
    if (replaced)
        noteUnmapped(unmappedInSheet(stream, streamText == StreamText::Cp850 ? kCp850 : kUtf8,
                                     options.toCode),
                     replaced, options.toCode, options.verbose, in, o);
}

}  // namespace

bool importText(const Module& module, std::string_view text, vorn::HostBlock& stream,
                const std::string& in, Outcome& o) {
    // A text recoded on the way (cp1252 to UTF-8, say) can pass the filter's int length though
    // the file did not: refused, never cut.
    if (!fitsModule(text.size())) {
        o.fail(in, "too large: its text as the filter is to read it is " +
                       std::to_string(text.size()) + " bytes, past the 2 GiB the filter takes");
        return false;
    }
    stream.data =
        module.filter->importFile(const_cast<char*>(text.data()), static_cast<int>(text.size()),
                                  stream.length, nullptr, nullptr);
    if (stream.data) return true;
    bool isDif = beginsAsDif({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    o.fail(in, isDif ? noStreamReturned() : "not a DIF file: it does not begin with TABLE");
    return false;
}

namespace {

// `work` on a thread of its own, or on this one when no thread can be had.
template <typename Work>
std::future<std::invoke_result_t<Work>> reportBeside(Work work) {
#if defined(__EMSCRIPTEN__) && !defined(__EMSCRIPTEN_PTHREADS__)
    // WebAssembly built without threads has none to give, and its failed attempt would end the
    // program: such a build catches no exceptions.
    return std::async(std::launch::deferred, work);
#else
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, work);
    }
#endif
}

// The second reading behind --verbose is vornhost's own build of the import's stages: with
// another module loaded its counts may not describe what that module read.
void noteOtherModule(const Module& module, const ConvertOptions& options, const std::string& in,
                     Outcome& o) {
    if (options.verbose && (module.name != "VORNDIF" || module.version != VORNDIF_VERSION))
        o.note(in, "the loaded module is " + (module.name.empty() ? "unnamed" : module.name) +
                       (module.version.empty() ? "" : " " + module.version) +
                       ", not the VORNDIF " VORNDIF_VERSION
                       " vornhost was built with: the counts of --verbose describe vornhost's "
                       "own reading");
}

// The module's import, as the reading in pieces calls it.
Importer moduleImporter(const Module& module) {
    return [&module](const unsigned char* text, int length, int& streamLength) {
        return module.filter->importFile(const_cast<unsigned char*>(text), length, streamLength,
                                         nullptr, nullptr);
    };
}

// A CSV from a DIF text of any size longer than this is refused: the text's empty rows and
// cells cost a few bytes each and can ask for thousands of separators each in the CSV.
uint64_t csvLimitFor(std::string_view text) {
    return std::max<uint64_t>(uint64_t{1} << 30, uint64_t{4} * text.size());
}

// The CSV of a DIF text read in pieces (dif_pieces.h), the report's facts gathered beside it.
// Each piece's rows are made on the thread that imported it, as wide as the table: as the
// widest row of the first piece unless the width is known. Should a later piece hold a wider
// row, the text made is thrown away (the output is written whole or not at all) and made again
// as wide as the widest; an output that takes what is written as it comes (a pipe, a device) is
// measured first instead.
class PieceCsv {
  public:
    PieceCsv(const Module& module, std::string_view text, const ConvertOptions& options)
        : import_(moduleImporter(module)), text_(text), options_(options) {}

    // One reading of the text, writing to `put` (null: measuring only). False with `problem`
    // set when a piece failed, or when the width did not hold (`wider`).
    bool read(const PieceWriter* put, std::optional<uint64_t> width, std::string& problem) {
        width_ = width;
        firstWidth_.reset();
        cancelled_ = false;
        wider_ = false;
        written_ = 0;
        pendingRows_ = 0;
        report_ = StreamFacts{};
        PieceOptions pieceOptions;
        pieceOptions.jobs = options_.jobs;
        pieceOptions.stopping = [this] {
            std::lock_guard<std::mutex> held(lock_);
            cancelled_ = true;
            changed_.notify_all();
        };
        auto work = [&](DifPiece& piece) { make(piece, put != nullptr); };
        auto onPiece = [&](DifPiece& piece) { return take(piece, put, problem); };
        std::string error;
        if (!readInPieces(text_, import_, pieceOptions, work, onPiece, error)) {
            if (problem.empty()) problem = error;
            return false;
        }
        return !wider_;
    }

    bool wider() const { return wider_; }
    uint64_t widest() const { return widest_; }
    const StreamFacts& report() const { return report_; }

  private:
    // On the thread that imported the piece.
    void make(DifPiece& piece, bool writing) {
        CsvTable table;
        if (!table.measure(piece.stream.bytes(), StreamText::Utf8, options_.csv, piece.problem))
            return;
        piece.columns = table.columns();
        PieceExtra extra;
        extra.csvRows = table.rows();
        if (!options_.verbose) extra.facts = pieceFacts(piece.stream.bytes());
        if (writing) {
            // The first piece is as wide as its widest row; the others wait for that width,
            // which is given once the first piece is handed on (a first piece read again, its
            // cut failing, gives it then).
            std::optional<uint64_t> width = width_             ? width_
                                            : piece.index == 0 ? table.columns()
                                                               : firstWidth();
            if (!width) return;  // the reading is stopping
            extra.width = *width;
            if (table.columns() <= *width) {
                table.widen(*width);
                table.writeInPiecesOf(size_t{256} << 10);  // a piece's CSV: a few hundred KB
                table.write(
                    [&piece](const void* data, size_t size) {
                        piece.made.append(static_cast<const char*>(data), size);
                        return true;
                    },
                    piece.problem);
            }
        }
        if (!options_.verbose) {
            MFree(piece.stream.data);
            piece.stream.data = nullptr;
            piece.stream.length = 0;
        }
        std::lock_guard<std::mutex> held(lock_);
        extras_[piece.index] = std::move(extra);
    }

    std::optional<uint64_t> firstWidth() {
        std::unique_lock<std::mutex> held(lock_);
        changed_.wait(held, [&] { return firstWidth_ || cancelled_; });
        return firstWidth_;
    }

    // On this thread, in order.
    bool take(DifPiece& piece, const PieceWriter* put, std::string& problem) {
        if (!piece.problem.empty()) {
            problem = piece.problem;
            return false;
        }
        PieceExtra extra;
        {
            std::lock_guard<std::mutex> held(lock_);
            extra = std::move(extras_[piece.index]);
            extras_.erase(piece.index);
        }
        widest_ = std::max(widest_, piece.columns);
        if (put && piece.index == 0 && !width_) {
            std::lock_guard<std::mutex> held(lock_);
            firstWidth_ = extra.width;
            changed_.notify_all();
        }
        // A piece wider than the rows made so far: the text is made again (see PieceCsv).
        if (put && piece.columns > extra.width) wider_ = true;
        addPiece(report_, piece.index == 0, piece.stream.bytes(), piece.firstRow,
                 options_.verbose ? nullptr : &extra.facts, options_.verbose);
        if (!put || wider_) return true;  // on to the end, to learn the widest row
        if (extra.csvRows > 0) {
            // The rows a piece ends with that hold no cell are written once a later one holds
            // one: the table ends at its last cell's row.
            const char separator = options_.csv.separator ? options_.csv.separator : ',';
            const uint64_t fields = extra.width;
            std::string row(fields > 0 ? fields - 1 : 0, separator);
            row += "\r\n";
            for (; pendingRows_ > 0; --pendingRows_)
                if (!send(*put, row, problem)) return false;
            if (!send(*put, piece.made, problem)) return false;
            pendingRows_ = 0;
        }
        pendingRows_ += piece.rows - extra.csvRows;
        return true;
    }

    bool send(const PieceWriter& put, std::string_view text, std::string& problem) {
        written_ += text.size();
        if (written_ > csvLimitFor(text_)) {
            problem = "the CSV would pass " + std::to_string(csvLimitFor(text_)) +
                      " bytes, more than vornhost writes of a DIF text of " +
                      std::to_string(text_.size()) + " bytes";
            return false;
        }
        return put(text.data(), text.size());
    }

    struct PieceExtra {
        PieceFacts facts;
        int64_t csvRows = 0;
        uint64_t width = 0;  // of the rows made
    };

    Importer import_;
    std::string_view text_;
    const ConvertOptions& options_;
    std::optional<uint64_t> width_;
    std::mutex lock_;  // guards what follows
    std::condition_variable changed_;
    std::optional<uint64_t> firstWidth_;
    bool cancelled_ = false;
    std::map<size_t, PieceExtra> extras_;
    bool wider_ = false;
    uint64_t widest_ = 0, written_ = 0;
    int64_t pendingRows_ = 0;
    StreamFacts report_;
};

// DIF text to CSV, read in pieces on `options.jobs` threads; the import report after it.
void importCsvInPieces(const Module& module, std::string_view text, const InputFacts& facts,
                       size_t scanned, uint64_t replaced, const std::string& from,
                       const ConvertOptions& options, const std::string& in, const std::string& out,
                       Outcome& o) {
    // A text that is not DIF is refused as the whole import refuses it, before any writing: the
    // pieces would find it only while the CSV is being written, and say so as a write's failure.
    if (!beginsAsDif({reinterpret_cast<const unsigned char*>(text.data()), text.size()}))
        return o.fail(in, "not a DIF file: it does not begin with TABLE");
    PieceCsv csv(module, text, options);
    noteOtherModule(module, options, in, o);
    std::optional<uint64_t> width;
    std::string problem;
    o.step = "importing it";
    if (!writesAFileWhole(out)) {
        if (!csv.read(nullptr, std::nullopt, problem)) return o.fail(in, problem);
        width = csv.widest();
    }
    // iconv writes the mark of UTF-16 and UTF-32 named without a byte order itself.
    bool markWritten =
        sameCodeSet(options.toCode, "UTF-16") || sameCodeSet(options.toCode, "UTF-32");
    uint64_t unmapped = 0;
    o.step = "writing its output";
    for (;;) {
        bool redo = false;
        problem.clear();
        std::string error;
        auto make = [&](const TextPut& put) {
            PieceWriter piece = [&put](const void* data, size_t size) {
                return put({static_cast<const char*>(data), size});
            };
            if ((options.bom && !markWritten && !piece("\xEF\xBB\xBF", 3)) ||
                !csv.read(&piece, width, problem)) {
                redo = csv.wider() && !width;
                return false;
            }
            return true;
        };
        if (writeRecoded(out, kUtf8, options.toCode.empty() ? kUtf8 : options.toCode, options.force,
                         make, o, unmapped, error))
            break;
        if (!redo) {
            o.fail(problem.empty() ? shownOutput(out) : in,
                   problem.empty() ? "cannot write: " + error : "cannot write CSV: " + problem);
            break;
        }
        width = csv.widest();
    }
    if (!o.ok) return;
    if (replaced)
        o.note(in, count(static_cast<long>(replaced), "character", "characters") + " that " +
                       codeSetName(from) + " does not read became ?");
    if (unmapped) {
        // Rare: the pieces are read once more to name the cells.
        Unmapped u;
        std::string ignored;
        PieceOptions pieceOptions;
        pieceOptions.jobs = options.jobs;
        readInPieces(
            text, moduleImporter(module), pieceOptions, [](DifPiece&) {},
            [&](DifPiece& piece) {
                Unmapped more = unmappedInSheet(piece.stream.bytes(), kUtf8, options.toCode,
                                                piece.firstRow, piece.index == 0);
                u.characters += more.characters;
                u.cells.merge(more.cells);
                return true;
            },
            ignored);
        noteUnmapped(u, unmapped, options.toCode, options.verbose, in, o);
    }
    o.step = "reporting on it, after its output was written";
    uint64_t leftOut = 0;
    for (const std::string& line :
         importReport(facts, scanned, text, csv.report(), options.verbose, &leftOut))
        o.note(in, line);
    failIfCellsLeftOut(leftOut, options, in, out, o);
}

// A sheet stream goes to a file or the host in cp850, as it declares; one read back in this
// process (--csv) carries UTF-8 through the module, which copies text, so nothing is lost.
void importFile(const Module& module, const ConvertOptions& options, bool csv, Input& input,
                const std::string& in, const std::string& out, Outcome& o) {
    InputFacts facts = scanInput(input, csv ? options.jobs : 1);
    std::string from;
    if (!inputCodeSet(input, facts.characters, options, in, o, from)) return;
    std::string_view text(reinterpret_cast<const char*>(input.data()), input.size());
    // A UTF-8 byte-order mark is never text, even where another set is named: the CSV reader
    // drops it too.
    bool wide = wideCodeSet(from);
    bool dropMark = facts.characters.utf8Mark && !wide;
    if (dropMark) text.remove_prefix(3);
    const char* target = csv ? kUtf8 : kCp850;
    std::string converted;
    uint64_t replaced = 0;
    // What the filter reads of a single-byte or UTF-8 text ends at its first zero byte; a wide
    // text has zeros throughout and is converted whole.
    std::string_view read = wide ? text : text.substr(0, facts.textLength - (dropMark ? 3 : 0));
    std::string_view handed = inCodeSet(read, from, target, converted, replaced);
    size_t scanned = input.size();  // the bytes the facts are of
    if (handed.data() != read.data()) {
        text = handed;
        if (wide) {
            facts = scanInput({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
            scanned = text.size();
        }
    }
    if (csv)
        return importCsvInPieces(module, text, facts, scanned, replaced, from, options, in, out, o);
    o.step = "importing it";
    vorn::HostBlock stream;
    if (!importText(module, text, stream, in, o)) return;
    std::span<const unsigned char> sheet = stream.bytes();
    // The report's walk over the stream runs beside the writing of the output, which reads the
    // stream too: one after the other, the walk would add about a tenth to a large import.
    uint64_t leftOut = 0;
    std::future<std::vector<std::string>> report = reportBeside(
        [&] { return importReport(facts, scanned, text, sheet, options.verbose, &leftOut); });
    noteOtherModule(module, options, in, o);
    if (replaced && !csv) {
        // The cells are named from the text read losslessly, in UTF-8.
        std::string utf8;
        uint64_t unread = 0;
        std::string_view whole = inCodeSet(read, from, kUtf8, utf8, unread);
        Outcome ignored;
        vorn::HostBlock stream8;
        Unmapped u;
        if (importText(module, whole, stream8, in, ignored))
            u = unmappedInSheet(stream8.bytes(), kUtf8, kCp850);
        noteUnmapped(u, replaced, kCp850, options.verbose, in, o);
    } else if (replaced) {
        o.note(in, count(static_cast<long>(replaced), "character", "characters") + " that " +
                       codeSetName(from) + " does not read became ?");
    }
    if (csv)
        writeCsv(sheet, StreamText::Utf8, options, in, out, o);
    else
        writeTo(o, out, sheet.data(), sheet.size(), options.force);
    o.step = "reporting on it, after its output was written";
    for (const std::string& line : report.get()) o.note(in, line);
    failIfCellsLeftOut(leftOut, options, in, out, o);
}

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

void exportFile(const Module& module, const ConvertOptions& options, bool csv, Input& input,
                const std::string& in, const std::string& out, Outcome& o) {
    o.step = "reading its cells";
    std::vector<RecordBlock> blocks;
    Losses losses(options.verbose);
    if (csv) {
        std::string labelSet, utf8;
        if (!inputCodeSet(input, scanCharacters(input), options, in, o, labelSet)) return;
        std::span<const unsigned char> text = input;
        if (wideCodeSet(labelSet)) {
            // Read as UTF-8: the reader's commas and line ends are single bytes.
            Recoder(labelSet, kUtf8)
                .recode({reinterpret_cast<const char*>(input.data()), input.size()}, utf8);
            text = {reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size()};
            labelSet = kUtf8;
        }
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

}  // namespace

ConvertOptions convertOptions(const Args& args) {
    ConvertOptions options;
    options.verbose = args.verbose;
    options.raw = args.raw;
    options.force = args.force;
    options.allowLoss = args.allowLoss;
    options.fromCode = args.fromCode;
    options.toCode = args.toCode;
    options.bom = args.bom;
    options.csv = args.csvFormat;
    options.verb = args.verb;
    options.csvAsked = args.csv && args.verb == Verb::Export;
    // What convert writes as tsv is tab-separated whatever the output's name ('-', -d's).
    if (args.verb == Verb::Convert && args.to == "tsv" && !options.csv.separator)
        options.csv.separator = '\t';
    return options;
}

bool readWhole(const std::string& in, bool sheetStream, Input& input, std::string& problem,
               bool inPieces, unsigned threads) {
    std::string error;
    uint64_t limit = inPieces ? UINT64_MAX : sheetStream ? kSheetStreamLimit : kModuleLimit;
    // A text read in pieces on several threads is not read in at once: its pages come in on the
    // threads that scan and import it, side by side.
    HeadCheck readInAtOnce = inPieces && threads > 1
                                 ? [](std::span<const unsigned char>) { return false; }
                             : sheetStream ? beginsAsSheetStream
                                           : headIsDif;
    switch (readInput(in, limit, input, error, readInAtOnce)) {
        case ReadResult::Failed:
            problem = "cannot read: " + error;
            return false;
        case ReadResult::TooLarge:
            problem = sheetStream ? "too large: a sheet stream holds at most 4 GiB"
                                  : "too large: the filter takes at most 2 GiB";
            return false;
        case ReadResult::Read:
            return true;
    }
    return false;
}

namespace {

std::string_view textOf(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The kinds that read alike: CSV whatever its separator, Lotus whatever its release.
bool sameType(const std::string& a, const std::string& b) {
    auto plain = [](const std::string& t) {
        return t == "tsv" ? std::string("csv") : t == "wks" ? std::string("wk1") : t;
    };
    return plain(a) == plain(b);
}

// What `in` holds decides how it is read, before its name: export reads a CSV however it is
// named, and a sheet stream or a Lotus file named .csv as what it is; DIF text given to export,
// or anything else to import, is refused with the command that converts it. Says so when the
// bytes chose otherwise than the name (a .txt read as CSV). False when refused.
bool readAsItIs(std::span<const unsigned char> input, Conversion& conversion,
                const ConvertOptions& options, const std::string& in, Outcome& o) {
    // --raw hands what export is given to the filter as it is, whatever it holds.
    if (options.raw && conversion == Conversion::Export) return true;
    InputKind kind = kindOf(input);
    bool exports = conversion == Conversion::Export || conversion == Conversion::ExportCsv;
    bool imports = conversion == Conversion::Import || conversion == Conversion::ImportCsv;
    std::string command = commandFor(kind, in);
    if (imports && (kind == InputKind::SheetStream || kind == InputKind::Lotus ||
                    (kind == InputKind::Csv && readsAsTable(textOf(input))))) {
        o.fail(in, std::string("not a DIF file: it does not begin with TABLE; it ") +
                       (kind == InputKind::Csv ? "reads as " : "is ") + kindName(kind) + ": " +
                       command);
        return false;
    }
    if (exports && kind == InputKind::Dif) {
        o.fail(in, "not converted: it is DIF text, which export writes: " + command);
        return false;
    }
    if (exports && kind == InputKind::Csv) conversion = Conversion::ExportCsv;
    if (exports && (kind == InputKind::SheetStream || kind == InputKind::Lotus))
        conversion = Conversion::Export;
    // import reads DIF whatever the name; export --csv reads a text as asked.
    bool named = options.verb == Verb::Import || (options.csvAsked && kind == InputKind::Csv);
    std::string says = fileType(in);
    if (in == "-" || named || kind == InputKind::Other || sameType(says, typeOfKind(kind, in)))
        return true;
    o.note(in, std::string("read as ") + kindName(kind) + ", as its first bytes show" +
                   (says.empty() ? " (its name says no type)" : ", though its name says " + says));
    return true;
}

void convertInto(Outcome& o, const Module& module, Conversion conversion, ConvertOptions options,
                 const std::string& in, const std::string& out) {
    Input input;
    std::string problem;
    if (!readWhole(in, conversion == Conversion::StreamCsv, input, problem,
                   conversion == Conversion::ImportCsv, options.jobs))
        return o.fail(in, problem);
    o.bytesIn = input.size();
    o.step = "converting it";
    if (!readAsItIs(input, conversion, options, in, o)) return;
    // A .tsv name makes its CSV tab-separated.
    options.csv = csvFormatFor(options.csv, conversion == Conversion::ExportCsv ? in : out);
    if (wouldOverwrite(input, out)) {
        o.fail(in, "the output " + shownOutput(out) + " would replace the input");
    } else if (conversion == Conversion::Export || conversion == Conversion::ExportCsv) {
        exportFile(module, options, conversion == Conversion::ExportCsv, input, in, out, o);
    } else if (conversion == Conversion::StreamCsv) {
        writeCsv(input, StreamText::Cp850, options, in, out, o);
    } else {
        importFile(module, options, conversion == Conversion::ImportCsv, input, in, out, o);
    }
}

}  // namespace

Outcome convertFile(const Module& module, Conversion conversion, ConvertOptions options,
                    const std::string& in, const std::string& out) {
    // Memory running out is one file's failure, not the process's: the blocks and temporary
    // files of the conversion are released on the way out, and a batch goes on with the rest.
    Outcome o;
    try {
        convertInto(o, module, conversion, std::move(options), in, out);
    } catch (const std::bad_alloc&) {
        o.fail(in, std::string("out of memory while ") + o.step);
    } catch (const std::length_error&) {
        // A text longer than a string of this process can be (a recoding past 4 GiB on a
        // 32-bit machine).
        o.fail(in, std::string("too large for this machine's address space while ") + o.step);
    } catch (const std::exception& e) {
        o.fail(in, std::string("failed while ") + o.step + ": " + e.what());
    }
    return o;
}

}  // namespace vornhost
