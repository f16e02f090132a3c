#pragma once

namespace vorn {

constexpr int kFirstStreamCapacity = 1024;  // the stream's first block, before any doubling

// DIF text to sheet stream; the behaviour behind DIFVornFileFilter::importFile (see
// filter/vorndif.h). `input` may be null only when `inputLength` is 0 or less.
void* importDif(const unsigned char* input, int inputLength, int& outputLength);

}  // namespace vorn
