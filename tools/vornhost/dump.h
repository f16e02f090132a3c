// Reading a sheet stream back, for people: the module only ever writes it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace vornhost {

enum class DumpStyle { Grid, Records, Csv };

// Prints the stream of `size` bytes to `out`. A broken stream prints what could be read and
// returns false with `error` naming the offset where it breaks.
bool dumpSheetStream(const unsigned char* data, size_t size, DumpStyle style, std::FILE* out,
                     std::string& error);

}  // namespace vornhost
