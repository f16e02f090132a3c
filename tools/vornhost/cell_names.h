// How a spreadsheet names cells and shows its two status values, for every message and table
// vornhost writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vornhost/sheet_reader.h"

namespace vornhost {

// Column letters as a spreadsheet shows them: 0 is A, 25 is Z, 26 is AA.
std::string columnLetters(uint64_t column);

// A cell as a spreadsheet names it: row 0, column 0 is A1.
std::string cellName(uint64_t row, uint64_t column);

// The places a report line names: the first few, and how many there are in all. A line of
// millions of cells would be unreadable, and keeping every name made --verbose take memory in
// proportion to the cells (a 64 MB text once took 1.5 GB): the rest are only counted.
class NamedPlaces {
  public:
    static constexpr size_t kShown = 8;

    // The name is made only when it is kept.
    void addCell(uint64_t row, uint64_t column) {
        if (shown_.size() < kShown) shown_.push_back(cellName(row, column));
        ++count_;
    }
    void add(std::string name) {
        if (shown_.size() < kShown) shown_.push_back(std::move(name));
        ++count_;
    }
    // The places of `more`, after these.
    void merge(const NamedPlaces& more) {
        for (const std::string& name : more.shown_)
            if (shown_.size() < kShown) shown_.push_back(name);
        count_ += more.count_;
    }
    uint64_t count() const { return count_; }
    bool empty() const { return count_ == 0; }
    const std::vector<std::string>& shown() const { return shown_; }
    // `lead` and the names kept, comma-separated, then " and N more" for the rest:
    // ": A1, B7 and 3 more". Empty when there are none.
    std::string listed(const char* lead = ": ") const;

  private:
    std::vector<std::string> shown_;
    uint64_t count_ = 0;
};

// How a not-available or error value is shown as text: #N/A, #ERROR.
const char* statusMark(CellKind kind);

}  // namespace vornhost
