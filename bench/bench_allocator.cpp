// The host allocator for benchmarks: the stand-in core library's memory (large blocks mapped on
// huge pages), plus a count of live and peak bytes so a benchmark can report what a conversion
// holds at most.
#include "bench/bench_allocator.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "blocks/block_memory.h"

namespace {
std::unordered_map<void*, int>& sizes() {
    static auto* m = new std::unordered_map<void*, int>;
    return *m;
}
int64_t live = 0, peak = 0;
void grew(int64_t by) {
    live += by;
    if (live > peak) peak = live;
}

bool prefaulted = false;
constexpr int kSmall = 64 * 1024;
unsigned char* region = nullptr;  // the written region, and its size
size_t regionSize = 0;
bool regionInUse = false;

bool inRegion(void* block) {
    return block && block == region;
}

// The region, at least `size` bytes and every page of it written, for a block of `keep` bytes
// moving in from `from`.
void* intoRegion(void* from, int keep, int size) {
    if (regionSize < static_cast<size_t>(size)) {
        auto* bigger = static_cast<unsigned char*>(blockmem::allocate(static_cast<size_t>(size)));
        if (!bigger) return nullptr;
        std::memset(bigger, 1, static_cast<size_t>(size));
        std::memcpy(bigger, from, static_cast<size_t>(keep));
        blockmem::release(region);
        region = bigger;
        regionSize = static_cast<size_t>(size);
    } else if (from != region) {
        std::memcpy(region, from, static_cast<size_t>(keep));
    }
    regionInUse = true;
    return region;
}
}  // namespace

namespace benchalloc {
void setPrefaulted(bool on) {
    prefaulted = on;
}
void resetPeak() {
    peak = live;
}
int64_t peakBytes() {
    return peak;
}
}  // namespace benchalloc

extern "C" {
void* MMalloc(int size) {
    void* p = size > 0 ? blockmem::allocate(static_cast<size_t>(size)) : nullptr;
    if (p) sizes()[p] = size, grew(size);
    return p;
}
void* MRealloc(void* block, int size) {
    auto it = sizes().find(block);
    int old = it == sizes().end() ? 0 : it->second;
    void* p = nullptr;
    if (inRegion(block)) {
        p = intoRegion(block, old, size);
    } else if (prefaulted && size > kSmall && !regionInUse && size > old) {
        p = intoRegion(block, old, size);
        if (p) blockmem::release(block);
    } else {
        p = size > 0 ? blockmem::resize(block, static_cast<size_t>(size)) : nullptr;
    }
    if (!p) return nullptr;
    if (it != sizes().end()) sizes().erase(it);
    sizes()[p] = size;
    grew(size - old);
    return p;
}
void MFree(void* block) {
    auto it = sizes().find(block);
    if (it != sizes().end()) live -= it->second, sizes().erase(it);
    if (inRegion(block))
        regionInUse = false;
    else
        blockmem::release(block);
}
}
