// A table of any height as one DIF text. Its blocks of rows (see RecordStreamWriter) are each
// exported by the module on its own, side by side on threads, and their texts joined: one
// header, as the module writes it but with the whole table's VECTORS and TUPLES, the blocks'
// data sections in the order of their rows, a BOT entry for every empty row between one block's
// last tuple and the next block's first row, and one EOD entry. The text is the one the module
// would write of the whole table were its rows unlimited; a table of one block is the module's
// text as it is.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "blocks/host_block.h"
#include "tools/vornhost/module.h"
#include "tools/vornhost/records.h"

namespace vornhost {

// A block's record stream, not owned, with the table's row that is its row 0.
struct BlockRecords {
    uint32_t firstRow = 0;
    std::span<const unsigned char> records;
};
std::vector<BlockRecords> blockRecords(const std::vector<RecordBlock>& blocks);

// One block's text as the module wrote it.
struct BlockText {
    uint32_t firstRow = 0;
    vorn::HostBlock text;
    std::string_view view() const {
        return {static_cast<const char*>(text.data), static_cast<size_t>(text.length)};
    }
};

struct BlockExport {
    std::vector<BlockText> texts;  // in the order of their rows
    // The cells (row, column) of rows whose text alone the module returned none for (past its
    // 1 GiB, or more memory than the host allocator gave): left out of the text.
    std::vector<std::pair<uint32_t, uint32_t>> leftOut;
    bool refused = false;  // a block the module returned no text for, which was not split
};

// The records of block `i` of a table, made on the thread that exports them (into `made`,
// which holds them while they are exported, when they are made then), or the ones made before.
using BlockMaker = std::function<BlockRecords(size_t i, std::vector<unsigned char>& made)>;
// The maker of blocks made before.
BlockMaker madeBlocks(std::span<const BlockRecords> blocks);

// Makes and exports `count` blocks, up to `jobs` at a time. With `split`, a block the module
// returns no text for is exported again as two blocks of half its rows each, down to blocks of
// one row; the cells of a row that still has none are left out, its tuple left empty. Without
// it (a stream vornhost did not write, whose records may be in any order), such a block is
// `refused`, as is a block of more records than the filter's int lengths hold.
BlockExport exportBlocks(const Module& module, size_t count, const BlockMaker& make, unsigned jobs,
                         bool split);

// Where a text as the module writes it holds its counts and its data section: the digits of
// VECTORS and TUPLES, the entries after the DATA item, and the EOD entry that ends it.
struct DifLayout {
    size_t columnsAt, columnsEnd, rowsAt, rowsEnd;  // the digits
    uint64_t columns, rows;                         // the counts they give
    size_t dataAt, dataEnd;                         // dataEnd: the EOD entry
};
std::optional<DifLayout> layoutOf(std::string_view text);

// The whole table's text from its blocks' texts, as pieces handed out in order.
class JoinedDif {
  public:
    // False, with `problem`, when a text of several is not laid out as the module writes it.
    bool join(const std::vector<BlockText>& texts, std::string& problem);
    // Hands the pieces to `put` in order; false as soon as `put` is.
    bool write(const std::function<bool(std::string_view)>& put) const;

  private:
    struct Piece {
        uint64_t emptyRowsBefore;  // BOT entries written before the piece
        std::string_view text;
    };
    std::string header_;
    std::vector<Piece> pieces_;
};

// The module's DIF text of a whole table: its blocks exported (see exportBlocks) and joined.
class TableText {
  public:
    // False, with `problem`, when the module returned no text of a block that could not be
    // split, or of any row, or texts that cannot be joined. The cells of rows it wrote no text
    // of are noted in `losses` either way.
    bool make(const Module& module, size_t count, const BlockMaker& blocks, unsigned jobs,
              bool split, Losses& losses, std::string& problem);
    bool make(const Module& module, std::span<const BlockRecords> blocks, unsigned jobs, bool split,
              Losses& losses, std::string& problem) {
        return make(module, blocks.size(), madeBlocks(blocks), jobs, split, losses, problem);
    }
    bool write(const std::function<bool(std::string_view)>& put) const {
        return joined_.write(put);
    }
    // The text in one string, for a host that keeps it whole (the Python package).
    std::string whole() const;
    // Whether a byte of the text is above 127.
    bool highBytes() const;

  private:
    BlockExport exported_;
    JoinedDif joined_;
};

}  // namespace vornhost
