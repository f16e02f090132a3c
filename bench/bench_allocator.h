#pragma once

#include <cstdint>

namespace benchalloc {
void resetPeak();
int64_t peakBytes();  // most host-allocated bytes live at once since resetPeak()

// For reference lines only: while set, a block that grows past 64 KB moves once into one
// region that was written in full beforehand and then grows there in place, so a conversion
// pays no page faults for its output. One such block at a time; the region is kept.
void setPrefaulted(bool on);
}  // namespace benchalloc
