#include "import/dif_import.h"

#include "filter/conversions_detail.h"

namespace vorn {

void* importDif(const unsigned char* input, int inputLength, int& outputLength) {
    return detail::importDifWith<parseNumber>(input, inputLength, outputLength);
}

}  // namespace vorn
