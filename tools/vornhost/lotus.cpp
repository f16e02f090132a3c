#include "tools/vornhost/lotus.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "tools/vornhost/records.h"

namespace vornhost {

namespace {

enum LotusType : unsigned {
    kBof = 0,
    kEof = 1,
    kInteger = 13,
    kNumber = 14,
    kLabel = 15,
    kFormula = 16,
    kString = 51,
    kWorksBof = 0x00FF,
};

// What the worksheet record stream can hold: signed 16-bit rows, columns and lengths.
constexpr unsigned kMaxIndex = kMaxRecordIndex;
constexpr size_t kMaxLength = 32767;
constexpr size_t kMaxText = kMaxLabelText;

unsigned u16(std::span<const unsigned char> b, size_t at) {
    return static_cast<unsigned>(b[at] | b[at + 1] << 8);
}

std::string hex4(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04X", v & 0xFFFF);
    return buf;
}

struct Cell {
    enum Kind : uint8_t { Number, Integer, Label, Formula, FormulaString };
    uint32_t key;  // row * 32768 + column: row-major order
    Kind kind;
    size_t payloadAt, payloadLength;
    size_t textAt = 0, textLength = 0;  // Label, FormulaString
};

// The text of a LABEL or STRING record: from `at` up to its zero byte, or to the record's end
// when a writer left the zero out.
void takeText(std::span<const unsigned char> in, size_t at, size_t end, Cell& cell,
              LotusCounts& counts) {
    const unsigned char* zero =
        static_cast<const unsigned char*>(std::memchr(in.data() + at, 0, end - at));
    cell.textAt = at;
    cell.textLength = (zero ? static_cast<size_t>(zero - in.data()) : end) - at;
    if (cell.textLength > kMaxText) {
        cell.textLength = kMaxText;
        ++counts.cutTexts;
    }
}

std::optional<std::string> checkBof(std::span<const unsigned char> in) {
    if (in.size() < 4) return "a Lotus BOF record cut short";
    unsigned length = u16(in, 2);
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

void putU16(std::vector<unsigned char>& out, unsigned v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}

void putBytes(std::vector<unsigned char>& out, std::span<const unsigned char> in, size_t at,
              size_t n) {
    out.insert(out.end(), in.begin() + static_cast<ptrdiff_t>(at),
               in.begin() + static_cast<ptrdiff_t>(at + n));
}

void putRecord(std::vector<unsigned char>& out, std::span<const unsigned char> in, const Cell& c) {
    switch (c.kind) {
        case Cell::Number:
            putU16(out, kNumber);
            putU16(out, 13);
            putBytes(out, in, c.payloadAt, 13);
            break;
        case Cell::Integer: {
            putU16(out, kNumber);
            putU16(out, 13);
            putBytes(out, in, c.payloadAt, 5);
            double v = static_cast<int16_t>(u16(in, c.payloadAt + 5));
            uint64_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(bits >> (8 * i)));
            break;
        }
        case Cell::Formula: {
            // The formula's own bytes go along as the file has them, unless they would not fit.
            size_t n = c.payloadLength <= kMaxLength ? c.payloadLength : 13;
            putU16(out, kFormula);
            putU16(out, static_cast<unsigned>(n));
            putBytes(out, in, c.payloadAt, n);
            break;
        }
        case Cell::Label:
        case Cell::FormulaString:
            putU16(out, kLabel);
            putU16(out, static_cast<unsigned>(c.textLength + 7));
            putBytes(out, in, c.payloadAt, 5);
            // A formula's string result gets the plain left-aligned prefix of a typed label.
            out.push_back(c.kind == Cell::Label ? in[c.payloadAt + 5] : '\'');
            putBytes(out, in, c.textAt, c.textLength);
            out.push_back(0);
            break;
    }
}

}  // namespace

LotusResult lotusToRecordStream(std::span<const unsigned char> in, std::vector<unsigned char>& out,
                                LotusCounts& counts, std::string& error) {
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
    if (in.size() < 2 || u16(in, 0) != kBof) return LotusResult::NotLotus;
    if (auto problem = checkBof(in)) {
        error = *problem;
        return LotusResult::Refused;
    }

    // The fields each cell record must have: format, column, row, then its value.
    auto minimum = [](unsigned type) -> size_t {
        switch (type) {
            case kInteger:
                return 7;
            case kNumber:
            case kFormula:
                return 13;
            case kLabel:
                return 6;
            case kString:
                return 5;
            default:
                return 0;
        }
    };
    std::vector<Cell> cells;
    bool formulaPending = false;  // the last cell record read was a formula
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
        if (in.size() - at < 4) return fail("a record header cut short");
        unsigned type = u16(in, at), length = u16(in, at + 2);
        size_t payload = at + 4;
        if (in.size() - payload < length)
            return fail("a record of type " + std::to_string(type) + " and length " +
                        std::to_string(length) + " runs past the end of the file");
        size_t next = payload + length;
        if (type == kEof) {
            counts.trailingBytes = in.size() - next;
            break;
        }
        if (length < minimum(type))
            return fail("a cell record of type " + std::to_string(type) + " and length " +
                        std::to_string(length) + ", too short for its fields (" +
                        std::to_string(minimum(type)) + ")");
        if (minimum(type) == 0) {
            at = next;
            continue;
        }
        unsigned column = u16(in, payload + 1), row = u16(in, payload + 3);
        uint32_t key = row << 15 | column;
        if (type == kString) {
            Cell* formula = formulaPending ? &cells.back() : nullptr;
            if (formula && formula->key == key) {
                formula->kind = Cell::FormulaString;
                takeText(in, payload + 5, next, *formula, counts);
            } else {
                ++counts.strayStrings;
            }
            formulaPending = false;
            at = next;
            continue;
        }
        formulaPending = false;
        if (column > kMaxIndex || row > kMaxIndex) {
            ++counts.outOfRange;
            at = next;
            continue;
        }
        Cell cell{key, Cell::Number, payload, length};
        if (type == kInteger) cell.kind = Cell::Integer;
        if (type == kLabel) {
            cell.kind = Cell::Label;
            takeText(in, payload + 6, next, cell, counts);
        }
        if (type == kFormula) {
            cell.kind = Cell::Formula;
            formulaPending = true;
        }
        cells.push_back(cell);
        at = next;
    }

    auto before = [](const Cell& a, const Cell& b) { return a.key < b.key; };
    if (!std::is_sorted(cells.begin(), cells.end(), before))
        std::stable_sort(cells.begin(), cells.end(), before);
    size_t bytes = 4;
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && cells[i + 1].key == cells[i].key) {
            ++counts.replaced;
            continue;
        }
        const Cell& c = cells[i];
        long* count[] = {&counts.numbers, &counts.integers, &counts.labels, &counts.formulas,
                         &counts.formulaStrings};
        ++*count[c.kind];
        if ((c.kind == Cell::Label || c.kind == Cell::FormulaString) &&
            std::any_of(in.begin() + static_cast<ptrdiff_t>(c.textAt),
                        in.begin() + static_cast<ptrdiff_t>(c.textAt + c.textLength),
                        [](unsigned char b) { return b == '\r' || b == '\n'; }) &&
            counts.textsDifCannotHold++ == 0) {
            counts.firstRow = c.key >> 15;
            counts.firstColumn = c.key & kMaxIndex;
        }
        bytes += 4 + (c.kind == Cell::Label || c.kind == Cell::FormulaString ? c.textLength + 7
                      : c.kind == Cell::Formula                              ? c.payloadLength
                                                                             : 13);
        cells[kept++] = c;
    }
    cells.resize(kept);
    out.reserve(bytes);
    for (const Cell& c : cells) putRecord(out, in, c);
    putU16(out, kEof);
    putU16(out, 0);
    return LotusResult::Converted;
}

std::optional<std::string> recordStreamProblem(std::span<const unsigned char> stream) {
    size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 4)
            return "a record header cut short at offset " + std::to_string(at);
        auto type = static_cast<int16_t>(u16(stream, at));
        auto length = static_cast<int16_t>(u16(stream, at + 2));
        if (type == 1) return std::nullopt;
        if (length < 0)
            return "a negative record length (" + std::to_string(length) + ") at offset " +
                   std::to_string(at);
        if (stream.size() - at - 4 < static_cast<size_t>(length))
            return "a record at offset " + std::to_string(at) + " that runs past the end";
        at += 4 + static_cast<size_t>(length);
    }
    return "no end-of-stream record";
}

}  // namespace vornhost
