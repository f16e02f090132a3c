// Line scanning over DIF text. The text ends at `end`: its length or its first zero byte,
// whichever comes first, found once by textEnd(). Every scan stops there, so no scan reads at
// or past it, and a zero byte never needs testing again.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn {

inline const unsigned char* textEnd(const unsigned char* input, int inputLength) {
    if (inputLength <= 0) return input;
    const void* zero = std::memchr(input, 0, static_cast<size_t>(inputLength));
    return zero ? static_cast<const unsigned char*>(zero) : input + inputLength;
}

// The first CR or LF at or after `at`, or `end`. Lines are short but many: eight bytes are
// tested at a time, without the call overhead of memchr and in one pass for both bytes.
inline const unsigned char* toLineEnd(const unsigned char* at, const unsigned char* end) {
    constexpr uint64_t ones = 0x0101010101010101u;
    constexpr uint64_t highBits = 0x8080808080808080u;
    while (end - at >= 8) {
        uint64_t word;
        std::memcpy(&word, at, 8);
        uint64_t lf = word ^ (ones * '\n');
        uint64_t cr = word ^ (ones * '\r');
        // A byte's high bit is set where it was zero; the lowest such byte is always exact.
        uint64_t hits = (((lf - ones) & ~lf) | ((cr - ones) & ~cr)) & highBits;
        if (hits) {
            if constexpr (std::endian::native == std::endian::little)
                return at + std::countr_zero(hits) / 8;
            else
                return at + std::countl_zero(hits) / 8;
        }
        at += 8;
    }
    while (at < end && *at != '\n' && *at != '\r') ++at;
    return at;
}

// Spaces, CR and LF between lines are passed over as one run; a tab is not a blank.
inline const unsigned char* skipBlanks(const unsigned char* at, const unsigned char* end) {
    while (at < end && (*at == ' ' || *at == '\r' || *at == '\n')) ++at;
    return at;
}

// The first non-blank byte of the next non-empty line.
inline const unsigned char* nextLine(const unsigned char* at, const unsigned char* end) {
    return skipBlanks(toLineEnd(at, end), end);
}

// Whether the line at `at` begins with `keyword` (case-sensitive; what follows is not looked
// at, so "TABLES" begins with "TABLE"). A text that ends inside the keyword does not.
template <size_t N>
inline bool beginsWith(const unsigned char* at, const unsigned char* end,
                       const char (&keyword)[N]) {
    return end - at >= static_cast<ptrdiff_t>(N - 1) && std::memcmp(at, keyword, N - 1) == 0;
}

// The text of a string line (the title, a string value): after an opening double quote if the
// line has one, up to the next double quote or the line end. The line end bounds the search
// even when the closing quote is missing, so a value never runs into the lines after it.
struct LineText {
    const unsigned char* begin;
    const unsigned char* stop;
    const unsigned char* lineEnd;
};

inline LineText stringLineText(const unsigned char* at, const unsigned char* end) {
    const unsigned char* lineEnd = toLineEnd(at, end);
    if (at < lineEnd && *at == '"') ++at;
    const void* quote =
        at < lineEnd ? std::memchr(at, '"', static_cast<size_t>(lineEnd - at)) : nullptr;
    return {at, quote ? static_cast<const unsigned char*>(quote) : lineEnd, lineEnd};
}

}  // namespace vorn
