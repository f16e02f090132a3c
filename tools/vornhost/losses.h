// What DIF text cannot carry of a sheet, kind by kind: the cells an export leaves out or
// writes otherwise than they are, counted for every export and, on request, named.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/record_stream.h"
#include "tools/vornhost/cell_names.h"
#include "tools/vornhost/messages.h"

namespace vornhost {

// The number an error value of a sheet stream is handed over as: a NaN, which the export writes
// as DIF's error value, so the cell stays an error cell. A payload of its own tells it from a
// NaN the sheet computed, which the loss report names.
constexpr uint64_t kErrorValueBits = 0x7FF8'0000'0000'0E33;

enum class Loss : uint8_t {
    LeftOut,        // beyond the columns the record stream holds
    CutText,        // a label cut to what a label record holds
    StatusAsLabel,  // a not-available value written as a label
    WrittenAsZero,  // a nonzero number below the six decimals' reach
    Rounded,        // a number whose six-decimal text reads back as another value
    NotFinite,      // an infinity or a NaN, written as an error value
    LineBreaks,     // a label whose line breaks are written as spaces
    RowTooLong,     // in a row whose text the module writes none of (past 1 GiB)
};
constexpr size_t kLossKinds = 8;

class Losses {
  public:
    explicit Losses(bool listCells) : listCells_(listCells) {}
    bool listsCells() const { return listCells_; }

    void add(Loss kind, uint32_t row, uint32_t column);
    // What the export does to the value of a number or formula record at the cell, if anything
    // (an error value of kErrorValueBits is written as such), and to a label's text. Called as
    // each record is written, by whoever writes the stream.
    void noteNumber(double value, uint32_t row, uint32_t column);
    void noteLabel(std::string_view text, uint32_t row, uint32_t column);
    long count(Loss kind) const { return kinds_[static_cast<size_t>(kind)].count; }
    // Adds the losses of `later` (those of the rows after these, noted apart on another thread).
    void merge(const Losses& later);
    // One line per kind met, with its count; with listCells also its first cells (A1, B7, ...),
    // which the lines of cells left out name always.
    std::vector<std::string> lines() const;

  private:
    struct Kind {
        long count = 0;
        NamedPlaces cells;
    };
    Kind kinds_[kLossKinds];
    bool listCells_;
};

// Notes each value record of a worksheet record stream whose cell the DIF text will not hold
// as it is: for a stream handed over as it is, which vornhost did not write. The walk stays
// inside the block and ends at the end-of-stream record or at the first record that does not
// fit, as the module's does.
void noteRecordLosses(std::span<const unsigned char> stream, Losses& losses);

}  // namespace vornhost
