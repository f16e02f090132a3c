// Stand-in for the host's core library where the host itself is not present. Hosts (and tests)
// that define these three functions themselves take their place at load time.
#include "host/vorncore.h"

#include <cstdlib>

#define VORNCORE_EXPORT __attribute__((visibility("default")))

extern "C" {
VORNCORE_EXPORT void* MMalloc(int size) {
    return size > 0 ? std::malloc(size) : nullptr;
}

VORNCORE_EXPORT void* MRealloc(void* block, int size) {
    // realloc(p, 0) may free p; refusing keeps the caller's block valid instead.
    return size > 0 ? std::realloc(block, size) : nullptr;
}

VORNCORE_EXPORT void MFree(void* block) {
    std::free(block);
}
}
