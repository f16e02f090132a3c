#pragma once

#include <string>
#include <vector>

namespace vornhost {

// Reads a whole file, or standard input for "-". On failure returns false with `error` set.
bool readInput(const std::string& path, std::vector<unsigned char>& bytes, std::string& error);

// Writes `size` bytes to `path` through a temporary file beside it that is renamed into place,
// so the target is either the complete new file or untouched; "-" is standard output.
bool writeOutput(const std::string& path, const void* data, size_t size, std::string& error);

}  // namespace vornhost
