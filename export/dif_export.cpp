#include "export/dif_export.h"

namespace vorn {

void* exportDif(const unsigned char*, int, int& outputLength) {
    outputLength = 0;
    return nullptr;
}

}  // namespace vorn
