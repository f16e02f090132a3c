// What both fuzzers share: the input as a block of exactly its size, so a read one byte past it
// is caught, and a hard stop on any finding.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "filter/vorndif.h"
#include "host/vorncore.h"
#include "tests/support/test_allocator.h"

namespace fuzzing {

inline std::unique_ptr<unsigned char[]> exactCopy(const uint8_t* data, size_t size) {
    std::unique_ptr<unsigned char[]> block(new unsigned char[size ? size : 1]);
    if (size) std::memcpy(block.get(), data, size);
    return block;
}

[[noreturn]] inline void finding(const std::string& what) {
    std::fprintf(stderr, "finding: %s\n", what.c_str());
    std::abort();
}

inline VornFileFilter* filter() {
    return getVornFileFilter(0);
}

}  // namespace fuzzing
