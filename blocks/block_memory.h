// The memory behind the stand-in core library, and behind the benchmarks' host: small blocks
// from the C allocator, large ones as their own anonymous mappings on huge-page boundaries,
// which the kernel can back with 2 MB pages and resize without copying.
#pragma once

#include <cstddef>

namespace blockmem {

// Blocks of at least this many bytes are mapped (where the platform allows): one huge page.
// A smaller block would leave most of its huge page unused, or get no huge page at all.
constexpr size_t kLargeBlock = size_t{2} << 20;

// True when large blocks are mapped; false where the platform lacks what that takes and every
// block comes from the C allocator.
bool mapsLargeBlocks();

// A block of at least `size` bytes (size > 0), or null when the system refuses.
void* allocate(size_t size);
// `block` (null: a new block) resized to `size` bytes (size > 0), keeping its first
// min(old, new) bytes; possibly moved. Null on refusal, with `block` left as it was.
void* resize(void* block, size_t size);
// Releases a block from allocate or resize; null is ignored.
void release(void* block);

// For memory from elsewhere (a container's storage, not yet written): asks that the whole huge
// pages inside [start, start + size) be backed by huge pages when first touched. Does nothing
// where large blocks are not mapped.
void preferHugePages(void* start, size_t size);

}  // namespace blockmem
