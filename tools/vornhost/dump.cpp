#include "tools/vornhost/dump.h"

namespace vornhost {

bool dumpSheetStream(const unsigned char*, size_t, DumpStyle, std::FILE*, std::string& error) {
    error = "dump is not available yet";
    return false;
}

}  // namespace vornhost
