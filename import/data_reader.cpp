#include "import/data_reader.h"

namespace vorn {

template void readData<parseNumber>(const Text&, const unsigned char*, GrowBuffer&);

}  // namespace vorn
