// A block from the host allocator, owned: released with MFree when its owner goes, however the
// code leaves (a return on the way, an exception), so that no path of a host leaks one. The
// conversions return such blocks; vornhost and the Python extension keep them in this.
#pragma once

#include <cstddef>
#include <span>

#include "vorndif/vorncore.h"

namespace vorn {

struct HostBlock {
    void* data = nullptr;
    int length = 0;  // as the conversion gave it

    HostBlock() = default;
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    // Moved, the block has one owner still: the one moved from holds nothing.
    HostBlock(HostBlock&& other) noexcept : data(other.data), length(other.length) {
        other.data = nullptr;
        other.length = 0;
    }
    HostBlock& operator=(HostBlock&& other) noexcept {
        if (this != &other) {
            MFree(data);
            data = other.data;
            length = other.length;
            other.data = nullptr;
            other.length = 0;
        }
        return *this;
    }
    ~HostBlock() { MFree(data); }

    std::span<const unsigned char> bytes() const {
        return {static_cast<const unsigned char*>(data), static_cast<size_t>(length)};
    }
};

}  // namespace vorn
