#include "import/dif_import.h"

namespace vorn {

void* importDif(const unsigned char*, int, int& outputLength) {
    outputLength = 0;
    return nullptr;
}

}  // namespace vorn
