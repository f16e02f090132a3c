#include "tests/support/test_allocator.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

namespace testalloc {
namespace {

struct State {
    std::mutex lock;
    std::vector<Call> calls;
    std::map<uintptr_t, int> live;  // by address: a block may be gone when it is looked up
    int allocationCalls = 0;
    int failAt = 0;
    int64_t cap = 0;
    int64_t liveBytes = 0, peak = 0;
};

State& state() {
    static State* s = new State;  // outlives every static destructor that might still free
    return *s;
}

bool refuse(State& s, int size) {
    ++s.allocationCalls;
    return size <= 0 || s.allocationCalls == s.failAt || (s.cap > 0 && size > s.cap);
}

void track(State& s, uintptr_t block, int size) {
    s.live[block] = size;
    s.liveBytes += size;
    if (s.liveBytes > s.peak) s.peak = s.liveBytes;
}

void untrack(State& s, uintptr_t block) {
    auto it = s.live.find(block);
    if (it == s.live.end()) return;
    s.liveBytes -= it->second;
    s.live.erase(it);
}

}  // namespace

void reset() {
    State& s = state();
    std::lock_guard g(s.lock);
    s.calls.clear();
    s.allocationCalls = 0;
    s.failAt = 0;
    s.cap = 0;
    s.peak = s.liveBytes;
}

void failCall(int n) {
    std::lock_guard g(state().lock);
    state().failAt = state().allocationCalls + n;
    if (n == 0) state().failAt = 0;
}

void capSize(int64_t bytes) {
    std::lock_guard g(state().lock);
    state().cap = bytes;
}

const std::vector<Call>& calls() {
    return state().calls;
}
int allocationCalls() {
    return state().allocationCalls;
}
int liveBlocks() {
    return static_cast<int>(state().live.size());
}
int64_t liveBytes() {
    return state().liveBytes;
}
int64_t peakBytes() {
    return state().peak;
}
bool isLive(const void* block) {
    return state().live.count(reinterpret_cast<uintptr_t>(block)) != 0;
}

}  // namespace testalloc

using namespace testalloc;

extern "C" {

__attribute__((visibility("default"))) void* MMalloc(int size) {
    State& s = state();
    std::lock_guard g(s.lock);
    void* block = refuse(s, size) ? nullptr : std::malloc(static_cast<size_t>(size));
    if (block) track(s, reinterpret_cast<uintptr_t>(block), size);
    s.calls.push_back({Kind::Malloc, size, nullptr, block});
    return block;
}

// Always moves the block, so a caller that keeps using the old pointer is caught.
__attribute__((visibility("default"))) void* MRealloc(void* block, int size) {
    State& s = state();
    std::lock_guard g(s.lock);
    auto old = reinterpret_cast<uintptr_t>(block);
    auto it = s.live.find(old);
    void* moved = nullptr;
    if (!refuse(s, size) && it != s.live.end()) {
        moved = std::malloc(static_cast<size_t>(size));
        if (moved) {
            std::memcpy(moved, block, static_cast<size_t>(std::min(it->second, size)));
            std::free(block);
            untrack(s, old);
            track(s, reinterpret_cast<uintptr_t>(moved), size);
        }
    }
    s.calls.push_back({Kind::Realloc, size, block, moved});
    return moved;
}

__attribute__((visibility("default"))) void MFree(void* block) {
    State& s = state();
    std::lock_guard g(s.lock);
    untrack(s, reinterpret_cast<uintptr_t>(block));
    s.calls.push_back({Kind::Free, 0, block, nullptr});
    std::free(block);
}
}
