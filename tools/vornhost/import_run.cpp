// A DIF text to a sheet stream, or to CSV in pieces on several threads: the import run.
#include <algorithm>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <type_traits>
#include <vector>

#include "blocks/host_block.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/conversion_steps.h"
#include "tools/vornhost/csv_writer.h"
#include "tools/vornhost/dif_pieces.h"
#include "tools/vornhost/files.h"
#include "tools/vornhost/import_report.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/input_preparation.h"
#include "tools/vornhost/input_scan.h"
#include "tools/vornhost/messages.h"
#include "vorndif/vorncore.h"

namespace vornhost {

bool importText(const Module& module, std::string_view text, vorn::HostBlock& stream,
                const std::string& in, Outcome& o) {
    // Refused, never cut.
    if (!fitsModule(text.size())) {
        o.fail(in, tooLargeForFilter(text.size()));
        return false;
    }
    stream.data =
        module.filter->importFile(const_cast<char*>(text.data()), static_cast<int>(text.size()),
                                  stream.length, nullptr, nullptr);
    if (stream.data) return true;
    bool isDif = beginsAsDif({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    o.fail(in, isDif ? noStreamReturned() : kNotDif);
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
void importCsvInPieces(const Module& module, const PreparedText& prepared,
                       const ConvertOptions& options, const std::string& in, const std::string& out,
                       Outcome& o) {
    const std::string_view text = prepared.text;
    const std::string& from = prepared.set.set;
    // A text that is not DIF is refused as the whole import refuses it, before any writing: the
    // pieces would find it only while the CSV is being written, and say so as a write's failure.
    if (!beginsAsDif({reinterpret_cast<const unsigned char*>(text.data()), text.size()}))
        return o.fail(in, kNotDif);
    PieceCsv csv(module, text, options);
    noteOtherModule(module, options, in, o);
    std::optional<uint64_t> width;
    std::string problem;
    o.step = "importing it";
    if (!writesAFileWhole(out)) {
        if (!csv.read(nullptr, std::nullopt, problem)) return o.fail(in, problem);
        width = csv.widest();
    }
    uint64_t unmapped = 0;
    o.step = "writing its output";
    for (;;) {
        bool redo = false;
        problem.clear();
        std::string error;
        auto make = [&](const PieceWriter& put) {
            if (csv.read(&put, width, problem)) return true;
            redo = csv.wider() && !width;
            return false;
        };
        if (writeCsvText(options, out, make, o, unmapped, error)) break;
        if (!redo) {
            failCsvText(problem, error, in, out, o);
            break;
        }
        width = csv.widest();
    }
    if (!o.ok) return;
    if (prepared.replaced) o.note(in, unreadCharactersNote(prepared.replaced, from));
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
    for (const std::string& line : importReport(prepared.facts, prepared.scanned, text,
                                                csv.report(), options.verbose, &leftOut))
        o.note(in, line);
    failIfCellsLeftOut(leftOut, options, in, out, o);
}

}  // namespace

// A sheet stream goes to a file or the host in cp850, as it declares; one read back in this
// process (--csv) carries UTF-8 through the module, which copies text, so nothing is lost.
void importFile(const Module& module, const ConvertOptions& options, bool csv, Input& input,
                const std::string& in, const std::string& out, Outcome& o) {
    std::string converted;
    const PreparedText prepared =
        prepareText(input, options.fromCode, csv ? kUtf8 : kCp850, kCommandLineNaming, converted,
                    csv ? options.jobs : 1);
    if (!prepared.set.refused.empty()) return o.fail(in, "not converted: " + prepared.set.refused);
    if (!prepared.set.guessed.empty()) o.note(in, prepared.set.guessed);
    if (csv) return importCsvInPieces(module, prepared, options, in, out, o);
    const std::string_view text = prepared.text;
    o.step = "importing it";
    vorn::HostBlock stream;
    if (!importText(module, text, stream, in, o)) return;
    std::span<const unsigned char> sheet = stream.bytes();
    // The report's walk over the stream runs beside the writing of the output, which reads the
    // stream too: one after the other, the walk would add about a tenth to a large import.
    uint64_t leftOut = 0;
    std::future<std::vector<std::string>> report = reportBeside([&] {
        return importReport(prepared.facts, prepared.scanned, text, sheet, options.verbose,
                            &leftOut);
    });
    noteOtherModule(module, options, in, o);
    if (prepared.replaced) {
        // The cells are named from the text read losslessly, in UTF-8.
        std::string utf8;
        uint64_t unread = 0;
        std::string_view whole = inCodeSet(prepared.read, prepared.set.set, kUtf8, utf8, unread);
        Outcome ignored;
        vorn::HostBlock stream8;
        Unmapped u;
        if (importText(module, whole, stream8, in, ignored))
            u = unmappedInSheet(stream8.bytes(), kUtf8, kCp850);
        noteUnmapped(u, prepared.replaced, kCp850, options.verbose, in, o);
    }
    writeTo(o, out, sheet.data(), sheet.size(), options.force);
    o.step = "reporting on it, after its output was written";
    for (const std::string& line : report.get()) o.note(in, line);
    failIfCellsLeftOut(leftOut, options, in, out, o);
}

}  // namespace vornhost
