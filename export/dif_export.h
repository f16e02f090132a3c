#pragma once

#include "export/dif_writer.h"

namespace vorn {

// Worksheet record stream to DIF text; the behaviour behind DIFVornFileFilter::exportFile (see
// filter/vorndif.h).
void* exportDif(const unsigned char* input, int inputLength, int& outputLength);

// The same export with the entry pass given: exportDif is exportRecords with
// writeEntries<writeNumberText>, and a benchmark passes writeEntries<its formatter> to measure
// the very same writer with another number text.
void* exportRecords(const unsigned char* input, int inputLength, int& outputLength,
                    EntryPass writeEntries);

}  // namespace vorn
