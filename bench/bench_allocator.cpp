// The host allocator for benchmarks: the C allocator, as the stand-in core library uses it, plus
// a count of live and peak bytes so a benchmark can report what a conversion holds at most.
#include "bench/bench_allocator.h"

#include <cstdint>
#include <cstdlib>
#include <unordered_map>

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
}  // namespace

namespace benchalloc {
void resetPeak() {
    peak = live;
}
int64_t peakBytes() {
    return peak;
}
}  // namespace benchalloc

extern "C" {
void* MMalloc(int size) {
    void* p = size > 0 ? std::malloc(static_cast<size_t>(size)) : nullptr;
    if (p) sizes()[p] = size, grew(size);
    return p;
}
void* MRealloc(void* block, int size) {
    auto it = sizes().find(block);
    int old = it == sizes().end() ? 0 : it->second;
    void* p = size > 0 ? std::realloc(block, static_cast<size_t>(size)) : nullptr;
    if (!p) return nullptr;
    if (it != sizes().end()) sizes().erase(it);
    sizes()[p] = size;
    grew(size - old);
    return p;
}
void MFree(void* block) {
    auto it = sizes().find(block);
    if (it != sizes().end()) live -= it->second, sizes().erase(it);
    std::free(block);
}
}
