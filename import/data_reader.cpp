#include "import/data_reader.h"

namespace vorn {

template void readData<parseNumber>(const unsigned char*, const unsigned char*, GrowBuffer&);

}  // namespace vorn
