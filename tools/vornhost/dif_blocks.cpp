/*
 * Turns the record blocks of a table into one DIF text in two stages. First each block is made and
 * exported on a worker thread, and a block that yields no text can be halved by row again and
 * again until its parts do or a single row is left. Then the header and data section of each text
 * are located and strung together as a list of views, with counts and gaps worked out from the
 * blocks' first rows. The views point into the exported texts, so those must stay in place until
 * the last write.
 */
#include "tools/vornhost/dif_blocks.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>

#include "export/record_walk.h"
#include "formats/record_stream.h"
#include "tools/vornhost/charset.h"
#include "tools/vornhost/convert.h"
#include "tools/vornhost/workers.h"

namespace vornhost {

namespace {

// The line ends are bare LF, and layoutOf accepts only a text that ends in exactly kEod.
constexpr std::string_view kBot = "-1,0\nBOT\n", kEod = "-1,0\nEOD\n";

// The module's text of one block, or of its halves (see exportBlocks), appended to `texts`.
void exportBlock(const Module& module, BlockRecords block, bool split, BlockExport& into);

// The value records of `block` in two blocks: rows before `middle` in the first, the rest in
// the second, their rows counted from `middle`. Other records are of no cell: left out.
void exportHalves(const Module& module, BlockRecords block, uint32_t middle, bool split,
                  BlockExport& into) {
    std::vector<unsigned char> low, high;
    vorn::RecordWalk walk(block.records.data(), static_cast<int>(block.records.size()));
    for (vorn::Record r; walk.next(r);) {
        if (!r.isValue) continue;
        bool upper = static_cast<uint32_t>(r.row) >= middle;
        std::vector<unsigned char>& out = upper ? high : low;
        // An offset is kept, not a pointer, because the insert may move the vector's storage.
        size_t at = out.size();
        out.insert(out.end(), block.records.begin() + r.at, block.records.begin() + r.end);
        if (upper)
            vorn::store16(out.data() + at + vorn::kFrameSize + vorn::kRowAt,
                          static_cast<uint32_t>(r.row) - middle);
    }
    // Only value records were copied, so neither half has an end record yet.
    vorn::putEndOfStream(low);
    vorn::putEndOfStream(high);
    // The lower rows go first, since join needs the texts in ascending row order. Both calls only
    // view `low` and `high`, which live until the recursion below them is done.
    exportBlock(module, {block.firstRow, low}, split, into);
    exportBlock(module, {block.firstRow + middle, high}, split, into);
}

void exportBlock(const Module& module, BlockRecords block, bool split, BlockExport& into) {
    BlockText text{block.firstRow, {}};
    text.text.data = module.filter->exportFile(const_cast<unsigned char*>(block.records.data()),
                                               static_cast<int>(block.records.size()),
                                               text.text.length, nullptr, nullptr);
    if (text.text.data) {
        into.texts.push_back(std::move(text));
        return;
    }
    if (!split) {
        into.refused = true;
        return;
    }
    // The rows the block's cells stand in: two or more are split between them.
    int lowest = INT_MAX, highest = -1;
    vorn::RecordWalk walk(block.records.data(), static_cast<int>(block.records.size()));
    for (vorn::Record r; walk.next(r);) {
        if (!r.isValue) continue;
        lowest = std::min(lowest, r.row);
        highest = std::max(highest, r.row);
    }
    // Rounding up puts at least one row in each half, so the recursion ends: rows 4 to 9 give
    // middle 7, hence 4-6 and 7-9, and rows 0 and 1 give middle 1. A block without cells keeps
    // highest at -1, is not split, and adds nothing below.
    if (highest > lowest)
        return exportHalves(module, block, static_cast<uint32_t>(lowest + highest + 1) / 2, split,
                            into);
    // One row, and the module writes no text of it: its cells are left out, its tuple empty.
    walk = vorn::RecordWalk(block.records.data(), static_cast<int>(block.records.size()));
    for (vorn::Record r; walk.next(r);)
        if (r.isValue)
            into.leftOut.emplace_back(block.firstRow + static_cast<uint32_t>(r.row),
                                      static_cast<uint32_t>(r.column));
}

// The digits after `item`'s name and its "0," at the start of a line: where they stand.
bool countAfter(std::string_view text, std::string_view item, size_t& at, size_t& end,
                uint64_t& value) {
    // Only the first occurrence counts, and it must begin a line. In "VECTORS\n0,12\n" the digits
    // start 10 characters after the item and `value` becomes 12. No digits, an overflow or
    // anything but a line feed after them gives false.
    size_t found = text.find(item);
    if (found == std::string_view::npos || (found > 0 && text[found - 1] != '\n')) return false;
    at = found + item.size();
    auto [stop, ec] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    end = static_cast<size_t>(stop - text.data());
    return ec == std::errc() && end < text.size() && text[end] == '\n';
}

}  // namespace

std::vector<BlockRecords> blockRecords(const std::vector<RecordBlock>& blocks) {
    std::vector<BlockRecords> views;
    views.reserve(blocks.size());
    for (const RecordBlock& b : blocks) views.push_back({b.firstRow, b.records});
    return views;
}

// The maker keeps a copy of the span, not of the blocks, so the array behind it must outlive the
// maker.
BlockMaker madeBlocks(std::span<const BlockRecords> blocks) {
    return [blocks](size_t i, std::vector<unsigned char>&) { return blocks[i]; };
}

BlockExport exportBlocks(const Module& module, size_t count, const BlockMaker& make, unsigned jobs,
                         bool split) {
    // Each job writes only its own slot, so no lock is needed, and merging by index keeps row
    // order whichever job finishes first.
    std::vector<BlockExport> each(count);
    runOnThreads(count, jobs, [&](size_t i) {
        // Declared outside the make call because the returned block may view these bytes
        // throughout the export.
        std::vector<unsigned char> made;
        BlockRecords block = make(i, made);
        // The filter counts in int: a longer stream is refused, never cut.
        if (!fitsModule(block.records.size())) {
            each[i].refused = true;
            return;
        }
        exportBlock(module, block, split, each[i]);
    });
    BlockExport all;
    for (BlockExport& e : each) {
        for (BlockText& t : e.texts) all.texts.push_back(std::move(t));
        all.leftOut.insert(all.leftOut.end(), e.leftOut.begin(), e.leftOut.end());
        all.refused = all.refused || e.refused;
    }
    return all;
}

std::optional<DifLayout> layoutOf(std::string_view text) {
    // The header is the first few lines: its items are never looked for further in.
    constexpr std::string_view kDataItem = "\nDATA\n0,0\n\"\"\n";
    std::string_view head = text.substr(0, 256);
    DifLayout l{};
    size_t data = head.find(kDataItem);
    // The size is tested first: for a shorter text the subtraction would wrap and substr would
    // throw.
    if (data == std::string_view::npos || text.size() < kEod.size() ||
        text.substr(text.size() - kEod.size()) != kEod)
        return std::nullopt;
    // The line feed before DATA is kept, as countAfter wants one after the last count's digits.
    head = head.substr(0, data + 1);
    // VECTORS must come before TUPLES, because join copies the stretch from columnsEnd to rowsAt
    // and its length would wrap otherwise.
    if (!countAfter(head, "VECTORS\n0,", l.columnsAt, l.columnsEnd, l.columns) ||
        !countAfter(head, "TUPLES\n0,", l.rowsAt, l.rowsEnd, l.rows) || l.rowsAt < l.columnsEnd)
        return std::nullopt;
    l.dataAt = data + kDataItem.size();
    l.dataEnd = text.size() - kEod.size();
    if (l.dataEnd < l.dataAt) return std::nullopt;
    return l;
}

bool JoinedDif::join(const std::vector<BlockText>& texts, std::string& problem) {
    header_.clear();
    pieces_.clear();
    if (texts.empty()) {
        problem = noTextReturned();
        return false;
    }
    // One text from row 0 passes through unexamined, with header_ left empty. A single text that
    // starts lower down takes the long way, to get its leading empty rows.
    if (texts.size() == 1 && texts[0].firstRow == 0) {
        pieces_.push_back({0, texts[0].view()});
        return true;
    }
    uint64_t columns = 0, nextRow = 0;
    std::optional<DifLayout> first;
    for (const BlockText& t : texts) {
        std::string_view text = t.view();
        std::optional<DifLayout> l = layoutOf(text);
        if (!l || t.firstRow < nextRow) {
            problem = "the filter's text of the rows from " + std::to_string(t.firstRow + 1) +
                      " is not laid out as DIF text that can be joined to the rows before";
            return false;
        }
        if (!first) first = l;
        columns = std::max(columns, l->columns);
        // With a first block of 100 rows from row 0 and a next one from row 150, 50 empty rows
        // precede the second piece.
        pieces_.push_back({t.firstRow - nextRow, text.substr(l->dataAt, l->dataEnd - l->dataAt)});
        nextRow = t.firstRow + l->rows;
    }
    std::string_view text = texts.front().view();
    // Only the digits of the two counts are replaced, by the widest block's columns and the row
    // after the last tuple; the rest is the first text's header.
    header_ = std::string(text.substr(0, first->columnsAt)) + std::to_string(columns) +
              std::string(text.substr(first->columnsEnd, first->rowsAt - first->columnsEnd)) +
              std::to_string(nextRow) +
              std::string(text.substr(first->rowsEnd, first->dataAt - first->rowsEnd));
    // Every block's section was cut before its own EOD entry, so one is put back at the end.
    pieces_.push_back({0, kEod});
    return true;
}

bool JoinedDif::write(const std::function<bool(std::string_view)>& put) const {
    if (!header_.empty() && !put(header_)) return false;
    std::string bots;
    for (const Piece& p : pieces_) {
        // Empty rows go out in batches of up to 4096, so a huge gap needs little memory: 10000
        // rows make 4096, 4096 and 1808. `bots` grows only when a batch exceeds it, and smaller
        // batches use its front.
        for (uint64_t left = p.emptyRowsBefore; left > 0;) {
            uint64_t n = std::min<uint64_t>(left, 4096);
            if (bots.size() < n * kBot.size())
                for (size_t k = bots.size() / kBot.size(); k < n; ++k) bots += kBot;
            if (!put(std::string_view(bots).substr(0, n * kBot.size()))) return false;
            left -= n;
        }
        if (!put(p.text)) return false;
    }
    return true;
}

bool TableText::make(const Module& module, size_t count, const BlockMaker& blocks, unsigned jobs,
                     bool split, Losses& losses, std::string& problem) {
    exported_ = exportBlocks(module, count, blocks, jobs, split);
    for (auto [row, column] : exported_.leftOut) losses.add(Loss::RowTooLong, row, column);
    if (exported_.refused) {
        problem = noTextReturned();
        return false;
    }
    // The member is passed, not a temporary, since joined_ keeps views of these texts.
    return joined_.join(exported_.texts, problem);
}

bool TableText::highBytes() const {
    // What join adds itself, digits and BOT and EOD entries, is ASCII, so the blocks' texts are
    // enough to look at.
    return std::any_of(exported_.texts.begin(), exported_.texts.end(),
                       [](const BlockText& t) { return holdsHighBytes(t.text.bytes()); });
}

std::string TableText::whole() const {
    std::string text;
    // The sink never fails, so the result of write can be ignored.
    joined_.write([&text](std::string_view piece) {
        text += piece;
        return true;
    });
    return text;
}

}  // namespace vornhost
