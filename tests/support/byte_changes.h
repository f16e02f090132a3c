// The changes a reader of untrusted bytes is held to: every byte changed in turn to values that
// matter to its checks (zero, one, all ones, one bit off, one more, the top bit alone), and the
// bytes cut at every length.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace testbytes {

// `check(bytes, what)` for each change, `what` naming it; the bytes are as they were after.
template <class Check>
void forEachChange(std::vector<unsigned char>& bytes, Check check) {
    for (size_t at = 0; at < bytes.size(); ++at) {
        const unsigned char was = bytes[at];
        for (unsigned char v : {0x00, 0x01, 0xFF, was ^ 0x01, was + 1, 0x80}) {
            bytes[at] = v;
            check(std::span<const unsigned char>(bytes),
                  "byte " + std::to_string(at) + " = " + std::to_string(v));
        }
        bytes[at] = was;
        check(std::span<const unsigned char>(bytes).first(at), "cut at " + std::to_string(at));
    }
}

}  // namespace testbytes
