// The numbers of DIF numeric entries, read from text to double.
#pragma once

namespace vorn {

// Reads the number at the start of `text` (bounded by `end`): white space (space, tab, LF, VT,
// FF, CR) first, one optional sign, then decimal digits with an optional fraction and exponent,
// or INFINITY, INF or NAN in any case. The first byte that cannot continue the number ends it,
// so a comma or a second point ends it too. Anything else gives 0; a value too large for a
// double gives infinity of its sign, one too small zero of its sign.
//
// Unlike strtod this never reads hexadecimal and never follows the process locale: "0x10" is 0,
// and "2.5" is 2.5 under a decimal-comma locale too.
double parseNumber(const unsigned char* text, const unsigned char* end);

}  // namespace vorn
