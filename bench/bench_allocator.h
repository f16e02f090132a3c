#pragma once

#include <cstdint>

namespace benchalloc {
void resetPeak();
int64_t peakBytes();  // most host-allocated bytes live at once since resetPeak()
}  // namespace benchalloc
