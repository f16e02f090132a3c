#include "tools/vornhost/lotus.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "blocks/block_memory.h"
#include "export/record_walk.h"
#include "tools/vornhost/records.h"

namespace vornhost {

namespace {

using vorn::kEndOfStream, vorn::kNumberRecord, vorn::kLabelRecord, vorn::kFormulaRecord,
    vorn::kLotusBof, vorn::kLotusInteger, vorn::kLotusString, vorn::kWorksBof, vorn::kFrameSize,
    vorn::kValueAt, vorn::kNumberPayload;

unsigned u16(std::span<const unsigned char> b, size_t at) {
    const unsigned char* p = b.data() + at;
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

struct Cell {
    enum Kind : uint8_t { Number, Integer, Label, Formula, FormulaString };
    uint32_t key;  // cellKey: row-major order
    Kind kind;
    size_t payloadAt, payloadLength;
    size_t textAt = 0, textLength = 0;  // Label, FormulaString
};

// row * 32768 + column, for a position inside the stream's rows and columns (fits).
uint32_t cellKey(unsigned row, unsigned column) {
    return row << 15 | column;
}

// A formula's own bytes go along as the file has them, unless they would not fit.
size_t formulaLength(const Cell& c) {
    return c.payloadLength <= vorn::kMaxPayload ? c.payloadLength : vorn::kFormulaPayload;
}

// The text of a LABEL or STRING record: from `at` up to its zero byte, or to the record's end
// when a writer left the zero out.
void takeText(std::span<const unsigned char> in, size_t at, size_t end, Cell& cell,
              LotusCounts& counts) {
    const unsigned char* zero =
        static_cast<const unsigned char*>(std::memchr(in.data() + at, 0, end - at));
    cell.textAt = at;
    cell.textLength = (zero ? static_cast<size_t>(zero - in.data()) : end) - at;
    if (cell.textLength > kMaxLabelText) {
        cell.textLength = kMaxLabelText;
        ++counts.cutTexts;
    }
}

std::optional<std::string> checkBof(std::span<const unsigned char> in) {
    vorn::RecordFrame bof;
    if (!vorn::readFrame(in.data(), in.size(), size_t{0}, bof))
        return "a Lotus BOF record cut short";
    unsigned length = bof.length;
    if (length < 2 || in.size() - 4 < length)
        return "a Lotus BOF record of length " + std::to_string(length) + " that is cut short";
    unsigned version = u16(in, 4);
    if (length == 2 && version >= 0x0404 && version <= 0x0406) return std::nullopt;
    std::string what = version >= 0x1000 && version <= 0x10FF
                           ? "a later Lotus 1-2-3 generation (release 3 or after: .wk3, .wk4, "
                             ".123)"
                           : "a worksheet of an unknown generation or program";
    return "not read: " + what + ", BOF version " + hex4(version) + " of length " +
           std::to_string(length) +
           "; vornhost reads Lotus 1-2-3 release 1 and 2 files (.wks, .wk1: BOF version 0x0404 "
           "to 0x0406)";
}

bool isText(const Cell& c) {
    return c.kind == Cell::Label || c.kind == Cell::FormulaString;
}

// The bytes a cell's record takes in the stream.
size_t recordSize(const Cell& c) {
    size_t payload = isText(c)                 ? vorn::labelPayload(c.textLength)
                     : c.kind == Cell::Formula ? formulaLength(c)
                                               : kNumberPayload;
    return kFrameSize + payload;
}

// The record of a cell, written at `to`, into room made for it; returns the end of what it
// wrote.
unsigned char* putRecord(unsigned char* to, std::span<const unsigned char> in, const Cell& c) {
    vorn::ByteCursor out{to};
    const unsigned char* payload = in.data() + c.payloadAt;
    const uint32_t column = c.key & vorn::kMaxRecordIndex, row = c.key >> 15;
    switch (c.kind) {
        case Cell::Number:
            vorn::putRawRecord(out, kNumberRecord, payload, kNumberPayload);
            break;
        case Cell::Integer:
            vorn::putNumberRecord(out, column, row,
                                  static_cast<int16_t>(u16(in, c.payloadAt + kValueAt)),
                                  payload[vorn::kFormatAt]);
            break;
        case Cell::Formula:
            vorn::putRawRecord(out, kFormulaRecord, payload, static_cast<int>(formulaLength(c)));
            break;
        case Cell::Label:
        case Cell::FormulaString:
            // A formula's string result gets the plain left-aligned prefix of a typed label.
            vorn::putLabelRecord(out, column, row, c.kind == Cell::Label ? payload[kValueAt] : '\'',
                                 in.data() + c.textAt, c.textLength, payload[vorn::kFormatAt]);
            break;
    }
    return out.at;
}

// `out` resized to `size` bytes, its new storage on huge pages where the system has them: the
// stream is about as large as the file, and a fresh page costs more than filling it.
void sized(std::vector<unsigned char>& out, size_t size) {
    if (size > out.capacity()) {
        std::vector<unsigned char> bigger;
        bigger.reserve(size);
        blockmem::preferHugePages(bigger.data(), size);
        bigger.assign(out.begin(), out.end());
        out.swap(bigger);
    }
    out.resize(size);
}

// Notes what the export will not carry of a cell that went into the stream: its number as the
// record holds it (an integer is always exact), its text.
void noteLosses(std::span<const unsigned char> in, const Cell& c, Losses& losses) {
    uint32_t row = c.key >> 15, column = c.key & 0x7FFF;
    switch (c.kind) {
        case Cell::Number:
        case Cell::Formula:
            losses.noteNumber(
                std::bit_cast<double>(vorn::load64(in.data() + c.payloadAt + kValueAt)), row,
                column);
            return;
        case Cell::Label:
        case Cell::FormulaString:
            losses.noteLabel({reinterpret_cast<const char*>(in.data()) + c.textAt, c.textLength},
                             row, column);
            return;
        case Cell::Integer:
            return;
    }
}

// Counts a cell that goes into the stream by kind.
void countCarried(const Cell& c, LotusCounts& counts) {
    switch (c.kind) {
        case Cell::Number:
            ++counts.numbers;
            return;
        case Cell::Integer:
            ++counts.integers;
            return;
        case Cell::Label:
            ++counts.labels;
            return;
        case Cell::Formula:
            ++counts.formulas;
            return;
        case Cell::FormulaString:
            ++counts.formulaStrings;
            return;
    }
}

// Walks the records after the BOF up to the EOF record. Each cell record inside the stream's
// range goes to `onCell`, which returns false to stop the walk; each STRING record that follows
// a formula goes to `onString` with its key and payload. Returns Converted when the EOF record
// is reached, NotLotus when `onCell` stopped the walk, Refused (with `error`) for damage.
// Inlined into its callers, so that the state their handlers capture stays in registers; called
// out of line, it lives in memory that every byte the handlers store could change.
template <class OnCell, class OnString>
[[gnu::always_inline]] inline LotusResult walkCells(std::span<const unsigned char> in,
                                                    LotusCounts& counts, std::string& error,
                                                    OnCell onCell, OnString onString) {
    // The fields each cell record must have: format, column, row, then its value.
    auto minimum = [](unsigned type) -> size_t {
        switch (type) {
            case kLotusInteger:
                return vorn::kLotusIntegerPayload;
            case kNumberRecord:
                return kNumberPayload;
            case kFormulaRecord:
                return vorn::kFormulaPayload;
            case kLabelRecord:
                return vorn::kLabelPayloadFields;
            case kLotusString:
                return vorn::kLotusStringPayloadFields;
            default:
                return 0;
        }
    };
    bool formulaPending = false;  // the last cell record read was a formula
    // The position of the last cell record read when it was a formula left out: a STRING record
    // after it holds its result, which goes with it.
    bool formulaLeftOut = false;
    unsigned leftOutRow = 0, leftOutColumn = 0;
    size_t at = 0;
    for (;;) {
        if (at == in.size()) {
            error = "the file ends without an EOF record: it is cut short";
            return LotusResult::Refused;
        }
        auto fail = [&](const std::string& problem) {
            error = "damaged at offset " + std::to_string(at) + ": " + problem;
            return LotusResult::Refused;
        };
        vorn::RecordFrame frame;
        if (!vorn::readFrame(in.data(), in.size(), at, frame))
            return fail("a record header cut short");
        unsigned type = frame.type, length = frame.length;
        size_t payload = at + kFrameSize;
        if (in.size() - payload < length)
            return fail("a record of type " + std::to_string(type) + " and length " +
                        std::to_string(length) + " runs past the end of the file");
        size_t next = payload + length;
        if (type == kEndOfStream) {
            counts.trailingBytes = in.size() - next;
            return LotusResult::Converted;
        }
        if (length < minimum(type))
            return fail("a cell record of type " + std::to_string(type) + " and length " +
                        std::to_string(length) + ", too short for its fields (" +
                        std::to_string(minimum(type)) + ")");
        if (minimum(type) == 0) {
            at = next;
            continue;
        }
        unsigned column = u16(in, payload + vorn::kColumnAt), row = u16(in, payload + vorn::kRowAt);
        // A key is made only of a position the stream holds: past 32767 a column would run
        // into the row's bits and name a cell of the next row.
        const bool fits = row <= vorn::kMaxRecordIndex && column <= vorn::kMaxRecordIndex;
        if (type == kLotusString) {
            bool ofLeftOut = formulaLeftOut && leftOutRow == row && leftOutColumn == column;
            if (!ofLeftOut &&
                (!formulaPending || !fits ||
                 !onString(cellKey(row, column), payload + vorn::kLotusStringPayloadFields, next)))
                ++counts.strayStrings;
            formulaPending = false;
            formulaLeftOut = false;
            at = next;
            continue;
        }
        formulaPending = false;
        formulaLeftOut = false;
        if (!fits) {
            counts.outOfRange.addCell(row, column);
            if (type == kFormulaRecord) {
                formulaLeftOut = true;
                leftOutRow = row;
                leftOutColumn = column;
            }
            at = next;
            continue;
        }
        Cell cell{cellKey(row, column), Cell::Number, payload, length};
        if (type == kLotusInteger) cell.kind = Cell::Integer;
        if (type == kLabelRecord) {
            cell.kind = Cell::Label;
            takeText(in, payload + vorn::kLabelTextAt, next, cell, counts);
        }
        if (type == kFormulaRecord) {
            cell.kind = Cell::Formula;
            formulaPending = true;
        }
        if (!onCell(cell)) return LotusResult::NotLotus;
        at = next;
    }
}

// Cells in row-major order, as writers mostly save them, go straight into the stream in one
// walk: `out` grows only when a record would not fit, starting at the file's own size (each
// record of the stream is about as long as the file's). False when a cell comes out of order.
// A cell's losses are noted as it is written, a formula's once the next cell comes, since a
// STRING record may still turn it into a label.
bool streamInOrder(std::span<const unsigned char> in, std::vector<unsigned char>& out,
                   LotusCounts& counts, Losses& losses, std::string& error, LotusResult& result) {
    Cell formula{};  // the last formula written, which a STRING record may turn into a label
    bool formulaNoted = true;  // its losses noted: it stays, or it was never written
    bool haveLast = false;
    uint32_t lastKey = 0;
    size_t used = 0, lastAt = 0;
    sized(out, in.size() + kFrameSize);
    // The vector's block and size in locals: a byte stored through the block could otherwise be
    // taken to change the vector itself, and both would be read again after every record.
    unsigned char* block = out.data();
    size_t size = out.size();
    auto write = [&](const Cell& c) {
        size_t n = recordSize(c);
        if (size - used < n + kFrameSize) {
            sized(out, std::max(2 * size, used + n + kFrameSize));
            block = out.data();
            size = out.size();
        }
        lastAt = used;
        used = static_cast<size_t>(putRecord(block + used, in, c) - block);
        countCarried(c, counts);
        if (c.kind == Cell::Formula) {
            formula = c;
            formulaNoted = false;
        } else {
            noteLosses(in, c, losses);
        }
        lastKey = c.key;
        haveLast = true;
    };
    result = walkCells(
        in, counts, error,
        [&](const Cell& c) {
            if (haveLast && c.key <= lastKey) return false;
            if (!formulaNoted) noteLosses(in, formula, losses);
            formulaNoted = true;
            write(c);
            return true;
        },
        [&](uint32_t key, size_t textAt, size_t end) {
            // Called right after a formula: the one just written.
            if (formula.key != key) return false;
            // The formula just written becomes a label of its string result.
            Cell c = formula;
            c.kind = Cell::FormulaString;
            takeText(in, textAt, end, c, counts);
            used = lastAt;
            --counts.formulas;
            formulaNoted = true;
            write(c);
            return true;
        });
    if (result == LotusResult::NotLotus) return false;
    if (!formulaNoted) noteLosses(in, formula, losses);
    vorn::ByteCursor end{out.data() + used};
    vorn::putEndOfStream(end);
    out.resize(used + kFrameSize);
    return true;
}

}  // namespace

LotusResult lotusToRecordStream(std::span<const unsigned char> in, std::vector<unsigned char>& out,
                                LotusCounts& counts, Losses& losses, std::string& error) {
    counts = LotusCounts{};
    out.clear();
    if (in.size() >= 6 && u16(in, 0) == kWorksBof && u16(in, 2) == 2) {
        error =
            "not read: a Microsoft Works 3 spreadsheet (its first record is of type 0x00FF, "
            "version " +
            hex4(u16(in, 4)) +
            ", not a Lotus BOF); its cells are laid out differently from Lotus 1-2-3's";
        return LotusResult::Refused;
    }
    if (in.size() < 2 || u16(in, 0) != kLotusBof) return LotusResult::NotLotus;
    if (auto problem = checkBof(in)) {
        error = *problem;
        return LotusResult::Refused;
    }
    LotusResult result;
    Losses inOrder = losses;
    if (streamInOrder(in, out, counts, inOrder, error, result)) {
        if (result != LotusResult::Converted) out.clear();
        if (result == LotusResult::Converted) losses = std::move(inOrder);
        return result;
    }

    // Out of order: the cells are collected, sorted, and of two at one position the later kept.
    counts = LotusCounts{};
    std::vector<Cell> cells;
    result = walkCells(
        in, counts, error,
        [&](const Cell& c) {
            cells.push_back(c);
            return true;
        },
        [&](uint32_t key, size_t textAt, size_t end) {
            if (cells.empty() || cells.back().key != key) return false;
            cells.back().kind = Cell::FormulaString;
            takeText(in, textAt, end, cells.back(), counts);
            return true;
        });
    if (result != LotusResult::Converted) {
        out.clear();
        return result;
    }
    auto before = [](const Cell& a, const Cell& b) { return a.key < b.key; };
    std::stable_sort(cells.begin(), cells.end(), before);
    size_t bytes = kFrameSize;  // the end of the stream
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && cells[i + 1].key == cells[i].key) {
            ++counts.replaced;
            continue;
        }
        countCarried(cells[i], counts);
        noteLosses(in, cells[i], losses);
        bytes += recordSize(cells[i]);
        cells[kept++] = cells[i];
    }
    cells.resize(kept);
    sized(out, bytes);
    unsigned char* to = out.data();
    for (const Cell& c : cells) to = putRecord(to, in, c);
    vorn::ByteCursor end{to};
    vorn::putEndOfStream(end);
    return LotusResult::Converted;
}

std::optional<std::string> recordStreamProblem(std::span<const unsigned char> stream) {
    if (stream.size() > INT_MAX) return "more than the 2 GiB a record stream can hold";
    // The module's own walk, so that what is reported here is where the export stops reading.
    const int size = static_cast<int>(stream.size());
    vorn::RecordWalk walk(stream.data(), size);
    vorn::Record record;
    while (walk.next(record)) {
    }
    if (walk.stoppedAtEndRecord()) return std::nullopt;
    int at = walk.position();
    if (at == size) return "no end-of-stream record";
    vorn::RecordFrame frame;
    if (!vorn::readFrame(stream.data(), stream.size(), static_cast<size_t>(at), frame))
        return "a record header cut short at offset " + std::to_string(at);
    auto length = static_cast<int16_t>(frame.length);
    if (length < 0)
        return "a negative record length (" + std::to_string(length) + ") at offset " +
               std::to_string(at);
    return "a record at offset " + std::to_string(at) + " that runs past the end";
}

}  // namespace vornhost
