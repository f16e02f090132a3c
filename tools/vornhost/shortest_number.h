// Numbers as the dump and the CSV show them, as people and spreadsheets write them: the fewest
// digits that read back as the same double, in the notation of JavaScript's number text.
#pragma once

#include <cstddef>
#include <string>

namespace vornhost {

// The room writeShortestNumber may take: the longest text is 24 bytes, but the plain ones are
// written in blocks that may pass their end.
constexpr size_t kShortestNumberRoom = 40;

// Writes v into at least kShortestNumberRoom bytes at `out`, any of which may change; returns
// its end. The digits are the shortest that read back as v; magnitudes from 1e-6 up to below 1e21
// are written plainly (100000, 0.0001, 0.000001, 123456789012345680), others with an exponent
// (1e-7, 1.5e+21); `point` is the decimal mark. -0 is 0, and infinities and NaN are inf, -inf
// and nan.
char* writeShortestNumber(char* out, double v, char point = '.');

std::string shortestNumberText(double v);

}  // namespace vornhost
