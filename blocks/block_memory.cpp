#include "blocks/block_memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

// The one place that decides: large blocks are mapped where the kernel can map anonymous
// memory, resize it without copying and be asked for huge pages; elsewhere (or when built with
// VORNCORE_PLAIN_MALLOC) every block comes from the C allocator.
#if defined(__linux__) && !defined(VORNCORE_PLAIN_MALLOC)
#include <malloc.h>
#include <sys/mman.h>
#if defined(MREMAP_MAYMOVE) && defined(MREMAP_FIXED) && defined(MADV_HUGEPAGE)
#define VORNCORE_MAPPED_BLOCKS 1
#endif
#endif

#ifdef VORNCORE_MAPPED_BLOCKS
#include <algorithm>
#include <mutex>
#include <unordered_map>
#endif

namespace blockmem {

#ifdef VORNCORE_MAPPED_BLOCKS

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t wholePages(size_t n) {
    return (n + kHugePage - 1) & ~(kHugePage - 1);
}

// A released block of at most this size is kept mapped for the next large request of the same
// thread: a host converting file after file then gets warm pages, as the C allocator hands back
// the block it was just given, instead of fresh ones the kernel must clear. One block per
// thread, so every batch worker reuses its own pages and none waits for another's.
constexpr size_t kKeepAtMost = size_t{64} << 20;

// A mapped block's size, and the whole pages last asked for: a block made from a larger kept
// one keeps all its pages, so growing within them needs no call to the kernel and no fresh page.
struct Mapped {
    size_t bytes;
    size_t asked;
};

// The mapped blocks in use. Only blocks starting on a huge-page boundary are looked up, so the C
// allocator's blocks almost never take the lock.
struct Mappings {
    std::mutex lock;
    std::unordered_map<void*, Mapped> sizes;
};
Mappings& mappings() {
    static auto* m = new Mappings;  // never destroyed: blocks may be released during exit
    return *m;
}

// This thread's kept block. Trivially destructible, so it stays usable for a release made while
// the thread ends, after KeptUntilThreadEnds has given the block back.
struct KeptBlock {
    void* block = nullptr;
    size_t bytes = 0;
    bool threadEnded = false;  // from then on released blocks are unmapped, not kept
};
thread_local KeptBlock kept;

void dropKept() {
    if (kept.block) munmap(kept.block, kept.bytes);
    kept.block = nullptr;
    kept.bytes = 0;
}

// Constructed in a thread the first time it keeps a block; unmaps that block when the thread
// ends, so a finished worker's pages go back to the system.
struct KeptUntilThreadEnds {
    KeptUntilThreadEnds() = default;
    KeptUntilThreadEnds(const KeptUntilThreadEnds&) = delete;
    KeptUntilThreadEnds& operator=(const KeptUntilThreadEnds&) = delete;
    ~KeptUntilThreadEnds() {
        dropKept();
        kept.threadEnded = true;
    }
};

size_t mappedSize(void* block) {
    if (reinterpret_cast<uintptr_t>(block) & (kHugePage - 1)) return 0;
    Mappings& m = mappings();
    std::lock_guard<std::mutex> hold(m.lock);
    auto it = m.sizes.find(block);
    return it == m.sizes.end() ? 0 : it->second.bytes;
}

// `bytes` (whole huge pages) of fresh address space starting on a huge-page boundary, or null.
void* alignedRange(size_t bytes, int protection) {
    size_t span = bytes + kHugePage;
    void* p = mmap(nullptr, span, protection, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    auto start = reinterpret_cast<uintptr_t>(p);
    uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (aligned > start) munmap(p, aligned - start);
    size_t tail = start + span - (aligned + bytes);
    if (tail > 0) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
    return reinterpret_cast<void*>(aligned);
}

// alignedRange, and once more without this thread's kept block when the system refuses: that
// block, too small for the request, may hold the memory or address space that is missing.
void* freshRange(size_t bytes, int protection) {
    void* p = alignedRange(bytes, protection);
    if (p || !kept.block) return p;
    dropKept();
    return alignedRange(bytes, protection);
}

// A block of at least `bytes`: this thread's kept block, whole, when it is large enough, else a
// fresh one.
void* mapBlock(size_t size) {
    size_t bytes = wholePages(size);
    Mapped mapped{bytes, bytes};
    void* p = nullptr;
    if (kept.bytes >= bytes) {
        p = kept.block;
        mapped.bytes = kept.bytes;
        kept.block = nullptr;
        kept.bytes = 0;
    } else {
        p = freshRange(bytes, PROT_READ | PROT_WRITE);
        if (!p) return nullptr;
        madvise(p, bytes, MADV_HUGEPAGE);  // a kernel without huge pages just says no
    }
    try {
        Mappings& m = mappings();
        std::lock_guard<std::mutex> hold(m.lock);
        m.sizes.emplace(p, mapped);
    } catch (...) {
        munmap(p, mapped.bytes);
        return nullptr;
    }
    return p;
}

// Releases a mapped block: kept when it is the largest this thread has released within
// kKeepAtMost, unmapped otherwise (the block it replaces as the kept one too).
void unmapBlock(void* block) {
    size_t bytes;
    {
        Mappings& m = mappings();
        std::lock_guard<std::mutex> hold(m.lock);
        auto it = m.sizes.find(block);
        bytes = it->second.bytes;
        m.sizes.erase(it);
    }
    if (!kept.threadEnded && bytes <= kKeepAtMost && bytes > kept.bytes) {
        static thread_local KeptUntilThreadEnds releaseAtThreadEnd;
        std::swap(block, kept.block);
        std::swap(bytes, kept.bytes);
        if (!block) return;
    }
    munmap(block, bytes);
}

// A mapped block resized to other whole huge pages: within the pages it has when it grows into
// them, else in place where the address space after it is free, else its pages move to a fresh
// aligned range. Nothing is copied.
void* remapBlock(void* block, size_t mapped, size_t size) {
    size_t bytes = wholePages(size);
    // Held from the move to the new entry: once moved, the old address is free for another
    // thread's new mapping, whose entry must not meet this block's old one.
    Mappings& m = mappings();
    std::lock_guard<std::mutex> hold(m.lock);
    Mapped& entry = m.sizes.find(block)->second;
    if (bytes <= mapped && bytes >= entry.asked) {
        entry.asked = bytes;
        return block;
    }
    void* p = mremap(block, mapped, bytes, 0);
    if (p == MAP_FAILED) {
        if (bytes < mapped) return nullptr;
        void* target = freshRange(bytes, PROT_NONE);
        if (!target) return nullptr;
        p = mremap(block, mapped, bytes, MREMAP_MAYMOVE | MREMAP_FIXED, target);
        if (p == MAP_FAILED) {
            munmap(target, bytes);
            return nullptr;
        }
    }
    madvise(p, bytes, MADV_HUGEPAGE);
    // Re-keying the entry in place allocates nothing, so it cannot fail after the move.
    auto moved = m.sizes.extract(block);
    moved.key() = p;
    moved.mapped() = {bytes, bytes};
    m.sizes.insert(std::move(moved));
    return p;
}

}  // namespace

bool mapsLargeBlocks() {
    return true;
}

void* allocate(size_t size) {
    return size < kLargeBlock ? std::malloc(size) : mapBlock(size);
}

void* resize(void* block, size_t size) {
    if (!block) return allocate(size);
    size_t mapped = mappedSize(block);
    if (mapped > 0 && size >= kLargeBlock) return remapBlock(block, mapped, size);
    if (mapped == 0 && size < kLargeBlock) return std::realloc(block, size);
    // The block changes kind; the new one is taken first so a refusal leaves the old intact.
    void* moved = allocate(size);
    if (!moved) return nullptr;
    if (mapped > 0) {
        std::memcpy(moved, block, size);  // size < kLargeBlock <= mapped
        unmapBlock(block);
    } else {
        std::memcpy(moved, block, std::min(malloc_usable_size(block), size));
        std::free(block);
    }
    return moved;
}

void release(void* block) {
    if (block && mappedSize(block) > 0)
        unmapBlock(block);
    else
        std::free(block);
}

void preferHugePages(void* start, size_t size) {
    auto from = (reinterpret_cast<uintptr_t>(start) + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    auto to = (reinterpret_cast<uintptr_t>(start) + size) & ~uintptr_t{kHugePage - 1};
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

#else  // every block from the C allocator

bool mapsLargeBlocks() {
    return false;
}

void* allocate(size_t size) {
    return std::malloc(size);
}

void* resize(void* block, size_t size) {
    return std::realloc(block, size);
}

void release(void* block) {
    std::free(block);
}

void preferHugePages(void*, size_t) {}

#endif

}  // namespace blockmem
