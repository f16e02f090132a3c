#pragma once

namespace vorn {

// Worksheet record stream to DIF text; the behaviour behind DIFVornFileFilter::exportFile (see
// filter/vorndif.h).
void* exportDif(const unsigned char* input, int inputLength, int& outputLength);

}  // namespace vorn
