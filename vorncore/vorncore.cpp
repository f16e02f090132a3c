// Stand-in for the host's core library where the host itself is not present. Hosts (and tests)
// that define these three functions themselves take their place at load time.
#include "vorndif/vorncore.h"

#include "blocks/block_memory.h"

#define VORNCORE_EXPORT __attribute__((visibility("default")))

extern "C" {
VORNCORE_EXPORT void* MMalloc(int size) {
    return size > 0 ? blockmem::allocate(static_cast<size_t>(size)) : nullptr;
}

VORNCORE_EXPORT void* MRealloc(void* block, int size) {
    // A size of 0 or less is refused rather than taken as a release, so the caller's block
    // stays valid.
    return size > 0 ? blockmem::resize(block, static_cast<size_t>(size)) : nullptr;
}

VORNCORE_EXPORT void MFree(void* block) {
    blockmem::release(block);
}
}
