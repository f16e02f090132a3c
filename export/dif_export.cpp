#include "export/dif_export.h"

#include "filter/conversions_detail.h"

namespace vorn {

void* exportDif(const unsigned char* input, int inputLength, int& outputLength) {
    return detail::exportRecordsWith<writeNumberText>(input, inputLength, outputLength);
}

}  // namespace vorn
