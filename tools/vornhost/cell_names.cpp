#include "tools/vornhost/cell_names.h"

namespace vornhost {

std::string columnLetters(uint64_t column) {
    std::string letters;
    for (uint64_t n = column + 1; n > 0; n = (n - 1) / 26)
        letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
    return letters;
}

std::string cellName(uint64_t row, uint64_t column) {
    return columnLetters(column) + std::to_string(row + 1);
}

std::string NamedPlaces::listed(const char* lead) const {
    std::string list;
    for (const std::string& name : shown_) list += (list.empty() ? lead : ", ") + name;
    if (count_ > shown_.size()) list += " and " + std::to_string(count_ - shown_.size()) + " more";
    return list;
}

const char* statusMark(CellKind kind) {
    return kind == CellKind::Error ? "#ERROR" : "#N/A";
}

}  // namespace vornhost
