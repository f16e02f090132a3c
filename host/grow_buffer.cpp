#include "host/grow_buffer.h"

#include <climits>

namespace vorn {

bool growBlock(unsigned char*& block, int& capacity, int64_t needed) {
    while (needed >= capacity) {
        // The capacity is a 32-bit count: a doubling past that range is a refusal, not a wrap.
        void* moved =
            capacity > 0 && capacity <= INT_MAX / 2 ? MRealloc(block, capacity * 2) : nullptr;
        if (!moved) {
            MFree(block);
            block = nullptr;
            capacity = 0;
            return false;
        }
        block = static_cast<unsigned char*>(moved);
        capacity *= 2;
    }
    return true;
}

}  // namespace vorn
