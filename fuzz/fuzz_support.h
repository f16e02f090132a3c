// What both fuzzers share: the input as a block of exactly its size, so a read one byte past it
// is caught, a hard stop on any finding, and a second run of the conversion with one host
// allocation refused.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/support/test_allocator.h"
#include "vorndif/vorncore.h"
#include "vorndif/vorndif.h"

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

// Runs `convert` (which takes the output length and returns the result) again with one of the
// `calls` allocations that its full run made refused, and checks that the refusal gives a null
// result with length 0 and leaves no block live. Which call is refused comes from a hash of the
// whole input, so every mutation may move it, and a saved finding replays the same refusal.
template <class Convert>
void refuseOneAllocation(const uint8_t* data, size_t size, int calls, Convert convert) {
    if (calls <= 0) return;
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    int refused = 1 + static_cast<int>(hash % static_cast<uint32_t>(calls));
    testalloc::reset();
    int before = testalloc::liveBlocks();
    testalloc::failCall(refused);
    int length = -1;
    void* result = convert(length);
    testalloc::reset();
    std::string which = "allocation " + std::to_string(refused) + " of " + std::to_string(calls);
    if (result) finding(which + " refused, yet a result came back");
    if (length != 0) finding(which + " refused, yet the length is " + std::to_string(length));
    if (testalloc::liveBlocks() != before) finding(which + " refused, and a block stayed live");
}

}  // namespace fuzzing
