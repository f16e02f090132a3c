// A host allocator for tests. A test program that links this defines MMalloc, MRealloc and
// MFree itself, so both the module code linked into it and a module it loads with dlopen bind
// to these in place of the stand-in core library. Every call is logged; a call can be made to
// fail by its number or by the size it asks for. Blocks are exactly the size asked for, so a
// sanitizer catches a write one byte past them.
#pragma once

#include <cstdint>
#include <vector>

namespace testalloc {

enum class Kind { Malloc, Realloc, Free };

struct Call {
    Kind kind;
    int size;      // requested size; 0 for Free
    void* block;   // block passed in (Realloc, Free)
    void* result;  // block handed back (Malloc, Realloc); null when refused
};

// Clears the log and all failure settings; blocks still live stay counted.
void reset();
// The nth Malloc or Realloc call from now (1-based) is refused; 0 refuses none.
void failCall(int n);
// Any Malloc or Realloc asking for more than `bytes` is refused; 0 lifts the cap.
void capSize(int64_t bytes);

const std::vector<Call>& calls();
// Number of Malloc and Realloc calls made since reset().
int allocationCalls();
int liveBlocks();
int64_t liveBytes();
int64_t peakBytes();  // largest total of live bytes since reset()
bool isLive(const void* block);

}  // namespace testalloc
