// The DIF header: three-line items from the TABLE line up to and including DATA.
#pragma once

#include <cstdint>

#include "buffer/grow_buffer.h"
#include "import/scan.h"

namespace vorn {

struct HeaderResult {
    const unsigned char* dataStart;  // the first line of the data section, or the text's end
    char* title;  // the title copy (a host block the caller releases); null if it was refused
};

// Reads the header items from `at`, which must be the TABLE line, until the DATA item has been
// read or the text ends, then writes the sheet header and the two font records. A text that
// ends before DATA is a header without data. When a title copy is refused, every earlier copy
// is released and the result's title is null.
HeaderResult readHeader(Text& text, const unsigned char* at, GrowBuffer& out);

// A count of a numeric line, read after its "0,": white space (line ends too), an optional
// sign, decimal digits up to the first other byte; no digit gives 0. A count beyond the 32-bit
// range reads as the nearest end of it, 2147483647 or -2147483648.
int32_t readCount(const unsigned char* text, const unsigned char* end);

}  // namespace vorn
