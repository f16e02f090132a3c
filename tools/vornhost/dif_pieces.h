// A DIF text of any size read by the module in pieces. The module takes at most 2 GiB and
// returns one stream for the whole text; here the text is cut at row boundaries into pieces of
// a few megabytes, each piece is imported behind the text's own header (on worker threads), and
// the pieces' streams are handed on in order with the row of the table each begins at. The
// module does every reading: the cuts are only placed where its reading of the whole text
// must pass from one row to the next, and each is checked against the module's own result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "blocks/host_block.h"

namespace vornhost {

// The import of one text, as the module's importFile makes it: the stream, or null.
using Importer = std::function<void*(const unsigned char* text, int length, int& streamLength)>;

// The text of a piece, without the header: a few hundred kilobytes, so that the pieces in flight
// on every core (the text, its stream of about twice its size, its CSV) hold little beside the
// output (the stream stays below the 2 MB from which the host's blocks take huge pages of their
// own), and enough of them keep the cores busy.
constexpr size_t kPieceTextBytes = size_t{384} << 10;

struct PieceOptions {
    size_t pieceBytes = kPieceTextBytes;
    unsigned jobs = 1;  // threads importing pieces
    // Called when the reading stops, before the threads are waited for: a reader's work that
    // waits on something a later piece would give is told to give up.
    std::function<void()> stopping;
};

// One piece's import: a sound sheet stream of its cells, rows counted from the piece's first.
struct DifPiece {
    size_t index = 0;  // of the first piece it holds: pieces are folded into one where a cut fails
    vorn::HostBlock stream;
    int64_t firstRow = 0;  // the row of the whole table that the piece's row 0 is
    int64_t rows = 0;      // the rows it spans, its empty last rows too (0 for the last piece)
    size_t textBegin = 0, textEnd = 0;  // the bytes of the text the piece holds
    // What the reader's own work on the piece, done on the thread that imported it, made of it.
    std::string made;
    uint64_t columns = 0;
    std::string problem;
};

// The reader's work on a piece on the thread that imported it (firstRow is not known yet); it
// may release the stream once it has what it needs.
using PieceWork = std::function<void(DifPiece&)>;

// Where the pieces of `text` begin: the first at the data section's start, the others at the
// first line of a BOT entry (a "-1,0" line, then "BOT") that no quoted value can reach over.
// The header's bytes ([0, cuts[0])) go before each piece. A text that is not DIF, or whose
// header does not end in its first megabyte, is one piece.
std::vector<size_t> pieceStarts(std::string_view text, size_t pieceBytes);

// One piece imported as readInPieces imports it: the bytes [begin, end) of `text` behind its
// header [0, headerEnd) and, unless it is the last, the sentinel row; `piece.rows` is where the
// next piece's rows begin. False when the module's reading did not end between two entries at
// `end` (the piece cannot end there), with `error` set when the module refused the text.
bool importPiece(std::string_view text, size_t headerEnd, size_t begin, size_t end, bool last,
                 const Importer& import, DifPiece& piece, std::string& error);

// Imports `text` in pieces, each worked on by `work` where it was imported, then handed to
// `onPiece` in order on the calling thread (false from it stops the reading). False with `error`
// set when a piece could not be imported: the module refused it (not DIF, no memory) or the text
// cannot be cut into pieces it takes.
bool readInPieces(std::string_view text, const Importer& import, const PieceOptions& options,
                  const PieceWork& work, const std::function<bool(DifPiece&)>& onPiece,
                  std::string& error);

}  // namespace vornhost
