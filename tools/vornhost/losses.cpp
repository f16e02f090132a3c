#include "tools/vornhost/losses.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>

#include "export/record_walk.h"
#include "tools/vornhost/cell_names.h"

namespace vornhost {

using vorn::kMaxLabelText, vorn::kMaxRecordIndex;

namespace {

// Whether the six-decimal text of v, 1e8 <= |v| < 2^53, gives v back. The text is v's shortest
// digits rounded at the sixth decimal, which are v's own exactly when some k / 10^6 reads back as
// v. v = mantissa / 2^shift with shift from 0 to 26, so k / 10^6 reads back as v when k 2^shift
// lies within half an ulp (here 500000) of mantissa 10^6, both counted in units of 2^-shift: the
// distance is that of mantissa 10^6 to the nearest multiple of 2^shift, read off its low bits
// (the product may wrap; they do not change). It is never exactly half an ulp: mantissa 10^6 is
// a multiple of 2^6, 500000 is not.
bool sixDecimalsHold(uint64_t magnitudeBits) {
    int shift = 1075 - static_cast<int>(magnitudeBits >> 52);
    constexpr uint64_t kHiddenBit = uint64_t{1} << 52;
    uint64_t mantissa = (magnitudeBits & (kHiddenBit - 1)) | kHiddenBit;
    uint64_t unit = uint64_t{1} << shift;
    uint64_t below = mantissa * 1000000 & (unit - 1);  // to the multiple below
    return below < 500000 || unit - below < 500000;
}

// What the export's six-decimal number text does to a value, if anything.
std::optional<Loss> numberLoss(double v) {
    if (!std::isfinite(v)) return Loss::NotFinite;
    if (v == 0) return std::nullopt;
    // Below 10^8, without writing the text: the text gives v back exactly when some k / 10^6
    // reads back as v (v's shortest digits then need no more than six decimals, and the text is
    // those digits), and that k can only be the nearest integer to v * 10^6 (the product is off
    // by far less than a half); k / 10^6 is one correctly rounded division. Otherwise the text
    // is another value: zero when v's shortest digits are below 0.0000005, as exactly the
    // doubles below the double of 5e-7 are. The product is below 2^47, so adding a half to it
    // is exact and the cast cuts it to the nearest integer (a product halfway between two has
    // neither as its k, whichever it takes), with no call to a rounding function.
    double magnitude = std::fabs(v);
    if (magnitude < 1e8) {
        auto k = static_cast<double>(static_cast<int64_t>(magnitude * 1e6 + 0.5));
        if (k / 1e6 == magnitude) return std::nullopt;
        return magnitude < 5e-7 ? Loss::WrittenAsZero : Loss::Rounded;
    }
    // From 2^53 on every double is an integer, whose text is its shortest digits and zeros.
    if (magnitude >= 9007199254740992.0) return std::nullopt;
    if (sixDecimalsHold(std::bit_cast<uint64_t>(magnitude))) return std::nullopt;
    return Loss::Rounded;
}

// The line for `n` cells of one kind.
std::string describe(Loss kind, long n) {
    switch (kind) {
        case Loss::LeftOut:
            return "left out " + count(n, "cell", "cells") + " beyond column " +
                   std::to_string(kMaxRecordIndex + 1) + " (" + columnLetters(kMaxRecordIndex) +
                   "), the last a worksheet record stream holds";
        case Loss::CutText:
            return "cut " + count(n, "label", "labels") + " to the " +
                   std::to_string(kMaxLabelText) +
                   " characters a label record holds, or at a zero byte";
        case Loss::StatusAsLabel:
            return "wrote " + count(n, "not-available value", "not-available values") +
                   " as the label #N/A, since the export writes no DIF NA values";
        case Loss::WrittenAsZero:
            return "wrote " + count(n, "nonzero number", "nonzero numbers") +
                   " smaller than 0.0000005 as 0.000000";
        case Loss::Rounded:
            return "rounded " + count(n, "number", "numbers") +
                   " to six decimals, which read back as other values";
        case Loss::NotFinite:
            return "wrote " + count(n, "infinity or NaN", "infinities or NaNs") +
                   " as DIF error values (0,0 then ERROR), since DIF has no number for them";
        case Loss::RowTooLong:
            return "left out " + count(n, "cell", "cells") +
                   " of rows the filter returned no DIF text of: the host allocator refused it "
                   "memory, or the text of one row would pass " +
                   moduleBlockLimit();
        case Loss::LineBreaks:
            return "wrote the line breaks of " + count(n, "label", "labels") +
                   " as spaces, since a DIF string is one line";
    }
    return "";
}

}  // namespace

void Losses::add(Loss kind, uint32_t row, uint32_t column) {
    Kind& k = kinds_[static_cast<size_t>(kind)];
    ++k.count;
    // Cells left out fail the conversion: the report names them always.
    if (listCells_ || kind == Loss::LeftOut || kind == Loss::RowTooLong)
        k.cells.addCell(row, column);
}

void Losses::merge(const Losses& later) {
    for (size_t i = 0; i < kLossKinds; ++i) {
        kinds_[i].count += later.kinds_[i].count;
        kinds_[i].cells.merge(later.kinds_[i].cells);
    }
}

std::vector<std::string> Losses::lines() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < kLossKinds; ++i) {
        const Kind& k = kinds_[i];
        if (k.count == 0) continue;
        lines.push_back(describe(static_cast<Loss>(i), k.count) + k.cells.listed());
    }
    return lines;
}

void Losses::noteNumber(double value, uint32_t row, uint32_t column) {
    if (std::bit_cast<uint64_t>(value) == kErrorValueBits) return;  // an error value as such
    if (auto loss = numberLoss(value)) add(*loss, row, column);
}

void Losses::noteLabel(std::string_view text, uint32_t row, uint32_t column) {
    if (std::memchr(text.data(), '\n', text.size()) || std::memchr(text.data(), '\r', text.size()))
        add(Loss::LineBreaks, row, column);
}

void noteRecordLosses(std::span<const unsigned char> stream, Losses& losses) {
    if (stream.size() > INT_MAX) return;  // more than the filter takes
    // The export's own walk: the losses noted are of the cells the export reads.
    vorn::RecordWalk walk(stream.data(), static_cast<int>(stream.size()));
    vorn::Record record;
    while (walk.next(record)) {
        if (!record.isValue || record.row < 0 || record.column < 0)
            continue;  // the export leaves such cells out
        auto r = static_cast<uint32_t>(record.row), c = static_cast<uint32_t>(record.column);
        if (record.type != vorn::kLabelRecord) {
            losses.noteNumber(record.number(), r, c);
            continue;
        }
        vorn::LabelText text = record.label();
        losses.noteLabel(
            {reinterpret_cast<const char*>(text.bytes), static_cast<size_t>(text.length)}, r, c);
    }
}

}  // namespace vornhost
