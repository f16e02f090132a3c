#include "buffer/grow_buffer.h"

namespace vorn {

GrowBuffer grown(GrowBuffer buf, int64_t needed) {
    while (buf.block && needed >= buf.capacity) {
        // A doubling past kMaxCapacity is a refusal, not a wrap.
        void* moved = buf.capacity > 0 && buf.capacity < kMaxCapacity
                          ? MRealloc(buf.block, buf.capacity * 2)
                          : nullptr;
        if (!moved) break;
        buf.block = static_cast<unsigned char*>(moved);
        buf.capacity *= 2;
    }
    if (!buf.block) return {nullptr, 0, 0};  // failed before: nothing to release
    if (needed < buf.capacity) return buf;
    MFree(buf.block);
    return {nullptr, 0, 0};
}

}  // namespace vorn
