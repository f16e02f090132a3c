// Which vector instructions the byte scans of the import use, decided here once: SSE2 on x86
// (every x86-64; i686 when built for it), NEON on little-endian ARM (every aarch64; 32-bit ARM
// when built for it), plain C++ elsewhere. Defining VORNDIF_SCALAR (the CMake option of that
// name) takes plain C++ everywhere, so tests and benchmarks can hold that path against the
// other. The plain C++ path is compiled in every build either way.
#pragma once

#if !defined(VORNDIF_SCALAR) && defined(__SSE2__)
#define VORNDIF_SIMD_SSE2 1
#include <emmintrin.h>
#elif !defined(VORNDIF_SCALAR) && (defined(__aarch64__) || defined(__ARM_NEON)) && \
    defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define VORNDIF_SIMD_NEON 1
#include <arm_neon.h>
#endif

#if defined(VORNDIF_SIMD_SSE2) || defined(VORNDIF_SIMD_NEON)
#define VORNDIF_SIMD 1
#endif

// Each byte scan has a plain form `<name>Scalar` and, where VORNDIF_SIMD is defined, a vector
// form `<name>Vector`; this names the one the module runs.
#if defined(VORNDIF_SIMD)
#define VORNDIF_BYTE_SCAN(name) name##Vector
#else
#define VORNDIF_BYTE_SCAN(name) name##Scalar
#endif

#include <cstdint>

namespace vorn {

// The path this build's byte scans take, for benchmark and test output.
#if defined(VORNDIF_SIMD_SSE2)
inline constexpr const char* kByteScanPath = "sse2";
#elif defined(VORNDIF_SIMD_NEON)
inline constexpr const char* kByteScanPath = "neon";
#else
inline constexpr const char* kByteScanPath = "scalar";
#endif

#if defined(VORNDIF_SIMD_NEON)
// [a0+a1, a2+a3, ..., a14+a15, b0+b1, ..., b14+b15]; one instruction on aarch64, two halves on
// 32-bit ARM.
inline uint8x16_t pairwiseAdd(uint8x16_t a, uint8x16_t b) {
#if defined(__aarch64__)
    return vpaddq_u8(a, b);
#else
    return vcombine_u8(vpadd_u8(vget_low_u8(a), vget_high_u8(a)),
                       vpadd_u8(vget_low_u8(b), vget_high_u8(b)));
#endif
}

// The lanes of four comparison results (each lane all ones or zero) as 64 bits, bit i for
// byte i of the 64: NEON has no instruction that gathers the lanes' top bits, so each lane
// keeps its own bit of a byte and pairwise additions pack eight lanes into each byte.
inline uint64_t laneBits(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2, uint8x16_t m3) {
    const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
    uint8x16_t low = pairwiseAdd(vandq_u8(m0, bit), vandq_u8(m1, bit));
    uint8x16_t high = pairwiseAdd(vandq_u8(m2, bit), vandq_u8(m3, bit));
    uint8x16_t packed = pairwiseAdd(low, high);
    packed = pairwiseAdd(packed, packed);
    return vgetq_lane_u64(vreinterpretq_u64_u8(packed), 0);
}
#endif

}  // namespace vorn
