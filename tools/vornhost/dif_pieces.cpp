#include "tools/vornhost/dif_pieces.h"

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "formats/bytes.h"
#include "formats/sheet_stream.h"
#include "import/dif_import.h"
#include "tools/vornhost/input_kind.h"
#include "tools/vornhost/messages.h"

namespace vornhost {

namespace {

// The header lies at the text's start: a text whose header does not end within this is read in
// one piece. Kept small: the header reader, as the module's, first looks through all it is
// given for a zero byte.
constexpr size_t kHeaderSearch = size_t{1} << 20;

bool isLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// Where the data section begins, as the module's header reader finds it; 0 when the text is not
// DIF or its header does not end within kHeaderSearch.
size_t dataStart(std::string_view text) {
    size_t searched = std::min(text.size(), kHeaderSearch);
    vorn::Text head(reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(searched));
    const unsigned char* at = vorn::tableKeyword(head);
    if (!at) return 0;
    vorn::GrowBuffer out{static_cast<unsigned char*>(MMalloc(vorn::kFirstStreamCapacity)), 0,
                         vorn::kFirstStreamCapacity};
    if (!out.block) return 0;
    vorn::HeaderResult header = vorn::readHeader(head, at, out);
    MFree(header.title);
    MFree(out.block);
    size_t start = static_cast<size_t>(header.dataStart - head.begin());
    if (!header.title || (start >= searched && searched < text.size())) return 0;
    return start;
}

// The end of a line break at `at` ("\r\n", "\n" or "\r"), or npos when none is there.
size_t pastLineBreak(std::string_view text, size_t at) {
    if (at >= text.size() || !isLineEnd(text[at])) return std::string_view::npos;
    return at + 1 + (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

// Whether a BOT entry as writers lay it out begins at `at`: a line "-1,0", then a line "BOT",
// both right at their lines' starts.
bool botEntryAt(std::string_view text, size_t at) {
    if (at == 0 || !isLineEnd(text[at - 1]) || text.compare(at, 4, "-1,0") != 0) return false;
    size_t bot = pastLineBreak(text, at + 4);
    if (bot == std::string_view::npos || text.compare(bot, 3, "BOT") != 0) return false;
    return bot + 3 == text.size() || isLineEnd(text[bot + 3]);
}

// Whether no quoted value that began after `from` (where no value was open) can still be open at
// the line start `cut`. A value that goes on over line breaks is read by looking for the quote
// that closes it, and no reading of one crosses a line holding a run of an odd number of quotes
// (one of them is a quote outside any pair: there the value closes, or that reading of it ends),
// unless the line is the value's first and the run its first, begun by the opening quote (a
// value is quoted when its line's first byte after spaces is a quote). A value that reads over
// lines without quotes is never crossed by a reading that ends at the next line beginning an
// entry, as the "-1,0" line at `cut` does. So, from `cut` back: the first line with quotes
// decides, unless all its runs are even (as an empty value's ""), which opens no value and may
// be crossed by one; then the line before it decides.
bool noValueOpenAt(std::string_view text, size_t from, size_t cut) {
    for (size_t end = cut; end > from;) {
        const void* found = memrchr(text.data() + from, '"', end - from);
        if (!found) return true;
        size_t quote = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        size_t begin = quote, lineEnd = quote;
        while (begin > from && !isLineEnd(text[begin - 1])) --begin;
        while (lineEnd < cut && !isLineEnd(text[lineEnd])) ++lineEnd;
        size_t first = begin;
        while (first < lineEnd && text[first] == ' ') ++first;
        const bool opens = first < lineEnd && text[first] == '"';
        bool firstRun = true, firstOdd = false, laterOdd = false;
        for (size_t at = begin; at < lineEnd;) {
            if (text[at] != '"') {
                ++at;
                continue;
            }
            size_t run = 0;
            while (at < lineEnd && text[at] == '"') ++at, ++run;
            (firstRun && opens ? firstOdd : laterOdd) |= run % 2 == 1;
            firstRun = false;
        }
        if (laterOdd) return true;
        if (firstOdd) return false;  // it may open a value that goes on past it
        end = begin;
    }
    return true;
}

// The sentinel after a piece: a BOT entry as the one at the next piece's start, then a string
// value that does not occur in the piece. The module reads it as a cell in column 0 of a row of
// its own only when its reading of the piece ended at the piece's end between two entries; that
// cell's row is where the next piece's first row lies.
struct Sentinel {
    std::string value, text;
};

Sentinel sentinelFor(std::string_view piece) {
    const bool mayHold = std::memchr(piece.data(), '\x7f', piece.size()) != nullptr;
    for (unsigned k = 0;; ++k) {
        std::string value = "\x7fpiece end " + std::to_string(k) + "\x7f";
        if (mayHold && memmem(piece.data(), piece.size(), value.data(), value.size())) continue;
        return {value, "-1,0\r\nBOT\r\n1,0\r\n\"" + value + "\"\r\n"};
    }
}

// The sentinel's cell when it is the stream's last, in column 0: its row, and the stream shortened
// to end before it. Nothing otherwise.
std::optional<int64_t> takeSentinel(vorn::HostBlock& stream, const std::string& value) {
    const size_t n = value.size();
    const size_t cell = static_cast<size_t>(vorn::stringCellSize(static_cast<int>(n)));
    auto* bytes = static_cast<unsigned char*>(stream.data);
    const size_t length = static_cast<size_t>(stream.length);
    if (length < cell + 3 + 8) return std::nullopt;
    unsigned char* p = bytes + length - 3 - cell;
    vorn::SheetCell c;
    std::string_view text;
    if (p[0] != vorn::kCellRecord || vorn::recordSize(p) != cell ||
        !vorn::readPlainCell(p, cell, 0, c, text) || c.column != 0 || text != value)
        return std::nullopt;
    const int64_t row = c.row;
    p[0] = vorn::kEndRecord;
    vorn::store16(p + vorn::kRecordLengthAt, 2);
    stream.length = static_cast<int>(p + 3 - bytes);
    return row;
}

// A piece as the threads hand it over.
struct Imported {
    DifPiece piece;
    bool ended = false;  // the reading ended between two entries at the piece's end
    std::string error;
};

}  // namespace

bool importPiece(std::string_view text, size_t headerEnd, size_t begin, size_t end, bool last,
                 const Importer& import, DifPiece& piece, std::string& error) {
    piece = DifPiece{};
    piece.textBegin = begin;
    piece.textEnd = end;
    std::string_view data = text.substr(begin, end - begin);
    Sentinel sentinel = last ? Sentinel{} : sentinelFor(data);
    const size_t size = headerEnd + data.size() + sentinel.text.size();
    if (size > INT_MAX) {
        error = "a piece of " + std::to_string(size) +
                " bytes would pass the 2 GiB the filter takes: no row boundary that a piece can "
                "end at lies nearer";
        return false;
    }
    std::unique_ptr<unsigned char[]> joined(new (std::nothrow) unsigned char[size]);
    if (!joined) {
        error = "no memory for a piece of the text";
        return false;
    }
    std::memcpy(joined.get(), text.data(), headerEnd);
    std::memcpy(joined.get() + headerEnd, data.data(), data.size());
    std::memcpy(joined.get() + headerEnd + data.size(), sentinel.text.data(), sentinel.text.size());
    piece.stream.data = import(joined.get(), static_cast<int>(size), piece.stream.length);
    joined.reset();
    if (!piece.stream.data) {
        error = beginsAsDif({reinterpret_cast<const unsigned char*>(text.data()), text.size()})
                    ? noStreamReturned()
                    : kNotDif;
        return false;
    }
    if (last) return true;
    std::optional<int64_t> rows = takeSentinel(piece.stream, sentinel.value);
    piece.rows = rows.value_or(0);
    return rows.has_value();
}

std::vector<size_t> pieceStarts(std::string_view text, size_t pieceBytes) {
    std::vector<size_t> starts{dataStart(text)};
    if (starts[0] == 0) return starts;
    for (size_t last = starts[0], from = last + std::max<size_t>(pieceBytes, 1);
         from < text.size();) {
        const void* found = memmem(text.data() + from, text.size() - from, "-1,0", 4);
        if (!found) break;
        size_t at = static_cast<size_t>(static_cast<const char*>(found) - text.data());
        from = at + 1;
        if (!botEntryAt(text, at) || !noValueOpenAt(text, last, at)) continue;
        starts.push_back(at);
        last = at;
        from = at + std::max<size_t>(pieceBytes, 1);
    }
    return starts;
}

bool readInPieces(std::string_view text, const Importer& import, const PieceOptions& options,
                  const PieceWork& work, const std::function<bool(DifPiece&)>& onPiece,
                  std::string& error) {
    std::vector<size_t> starts = pieceStarts(text, options.pieceBytes);
    const size_t headerEnd = starts[0], pieces = starts.size();
    auto importRange = [&](size_t first, size_t last, Imported& got) {
        size_t end = last + 1 < pieces ? starts[last + 1] : text.size();
        got.ended = importPiece(text, headerEnd, starts[first], end, last + 1 == pieces, import,
                                got.piece, got.error);
        got.piece.index = first;
        if (got.ended) work(got.piece);
    };

    // Pieces are imported ahead of the one handed on, at most `window` of them, so that what is
    // held stays a few pieces for each thread however large the text.
    const size_t threads = std::min<size_t>(std::max(options.jobs, 1u), pieces);
    const size_t window = threads + 1;
    std::vector<std::optional<Imported>> done(pieces);
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0, handed = 0;
    bool stop = false;
    // What a worker met (memory running out, say): no exception may leave a thread, so it is
    // kept, the pieces stop, and it is thrown here once every worker has been joined.
    std::exception_ptr failure;
    auto importing = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return stop || next >= pieces || next < handed + window; });
            if (stop || next >= pieces) return;
            size_t i = next++;
            held.unlock();
            Imported got;
            try {
                importRange(i, i, got);
            } catch (...) {
                held.lock();
                if (!failure) failure = std::current_exception();
                stop = true;
                changed.notify_all();
                return;
            }
            held.lock();
            if (i >= handed) done[i].emplace(std::move(got));
            changed.notify_all();
        }
    };
    // One thread imports on this one, between handing pieces on; more import beside it.
    std::vector<std::thread> workers;
    // However the handing on ends, an exception on this thread included, the workers are
    // stopped and joined before the pieces they share go: a joinable thread destroyed ends the
    // process.
    auto stopWorkers = [&] {
        {
            std::lock_guard<std::mutex> held(lock);
            stop = true;
            changed.notify_all();
        }
        if (options.stopping) options.stopping();
        for (std::thread& t : workers)
            if (t.joinable()) t.join();
    };
    struct JoinAtExit {
        const decltype(stopWorkers)& join;
        ~JoinAtExit() { join(); }
    } joinAtExit{stopWorkers};
    for (size_t k = 0; threads > 1 && k < threads; ++k) {
        try {
            workers.emplace_back(importing);
        } catch (const std::system_error&) {
            break;  // the pieces are imported by the threads there are
        }
    }
    bool ok = true;
    int64_t firstRow = 0;
    for (size_t i = 0; i < pieces && ok;) {
        Imported got;
        {
            std::unique_lock<std::mutex> held(lock);
            if (workers.empty()) {
                next = i + 1;
                held.unlock();
                importRange(i, i, got);
            } else {
                changed.wait(held, [&] { return done[i].has_value() || failure; });
                if (!done[i]) break;  // a worker failed: thrown below
                got = std::move(*done[i]);
                done[i].reset();
            }
        }
        // A piece whose reading did not end between two entries at its end is imported again
        // with the pieces after it, twice as many each time, until one does or the text ends.
        size_t last = i;
        for (size_t more = 1; got.error.empty() && !got.ended; more *= 2) {
            last = std::min(pieces - 1, last + more);
            got = Imported{};
            importRange(i, last, got);
        }
        if (!got.error.empty()) {
            error = got.error;
            ok = false;
            break;
        }
        got.piece.firstRow = firstRow;
        firstRow += got.piece.rows;
        {
            // Pieces folded into this one are neither kept nor imported again.
            std::lock_guard<std::mutex> held(lock);
            for (size_t k = i + 1; k <= last; ++k) done[k].reset();
            handed = last + 1;
            next = std::max(next, handed);
            changed.notify_all();
        }
        ok = onPiece(got.piece);
        i = last + 1;
    }
    stopWorkers();
    if (failure) std::rethrow_exception(failure);
    return ok;
}

}  // namespace vornhost
