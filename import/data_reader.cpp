#include "import/data_reader.h"

namespace vorn {

template GrowBuffer readData<parseNumber>(const Text&, const unsigned char*, GrowBuffer);

}  // namespace vorn
