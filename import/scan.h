// The DIF text and the line scanning over it. The text ends at `end`: its length or its first
// zero byte, whichever comes first, found once when the text is set up. Every scan stops there,
// so no scan reads at or past it, and a zero byte never needs testing again.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "import/simd.h"

namespace vorn {

// The classes of N bytes (16, 32, 48 or 64) as bit masks, bit i for byte i: line ends (CR, LF)
// and blanks (space, CR, LF). All N bytes must be readable; bits from N on are 0.
struct ByteClasses {
    uint64_t lineEnds, blanks;
};

template <int N>
inline ByteClasses classifyBytesScalar(const unsigned char* p) {
    static_assert(N % 16 == 0 && N > 0 && N <= 64);
    ByteClasses m{0, 0};
    for (int i = 0; i < N; ++i) {
        bool end = p[i] == '\n' || p[i] == '\r';
        m.lineEnds |= uint64_t{end} << i;
        m.blanks |= uint64_t{end || p[i] == ' '} << i;
    }
    return m;
}

// The double quotes among the N bytes at `p` (16, 32, 48 or 64, all readable), bit i for byte i.
template <int N>
inline uint64_t quoteBytesScalar(const unsigned char* p) {
    static_assert(N % 16 == 0 && N > 0 && N <= 64);
    uint64_t m = 0;
    for (int i = 0; i < N; ++i) m |= uint64_t{p[i] == '"'} << i;
    return m;
}

#if defined(VORNDIF_SIMD_SSE2)
template <int N>
inline ByteClasses classifyBytesVector(const unsigned char* p) {
    static_assert(N % 16 == 0 && N > 0 && N <= 64);
    ByteClasses m{0, 0};
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'), space = _mm_set1_epi8(' ');
    for (int i = 0; i < N / 16; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr));
        __m128i blanks = _mm_or_si128(ends, _mm_cmpeq_epi8(v, space));
        m.lineEnds |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(ends))} << (16 * i);
        m.blanks |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(blanks))} << (16 * i);
    }
    return m;
}

template <int N>
inline uint64_t quoteBytesVector(const unsigned char* p) {
    static_assert(N % 16 == 0 && N > 0 && N <= 64);
    uint64_t m = 0;
    for (int i = 0; i < N / 16; ++i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        m |= uint64_t{static_cast<uint16_t>(
                 _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('"'))))}
             << (16 * i);
    }
    return m;
}
#elif defined(VORNDIF_SIMD_NEON)
template <int N>
inline ByteClasses classifyBytesVector(const unsigned char* p) {
    static_assert(N % 16 == 0 && N > 0 && N <= 64);
    uint8x16_t ends[4] = {}, blanks[4] = {};
    for (int i = 0; i < N / 16; ++i) {
        uint8x16_t v = vld1q_u8(p + 16 * i);
        ends[i] = vorrq_u8(vceqq_u8(v, vdupq_n_u8('\n')), vceqq_u8(v, vdupq_n_u8('\r')));
        blanks[i] = vorrq_u8(ends[i], vceqq_u8(v, vdupq_n_u8(' ')));
    }
    return {laneBits(ends[0], ends[1], ends[2], ends[3]),
            laneBits(blanks[0], blanks[1], blanks[2], blanks[3])};
}

template <int N>
inline uint64_t quoteBytesVector(const unsigned char* p) {
    static_assert(N % 16 == 0 && N > 0 && N <= 64);
    uint8x16_t quotes[4] = {};
    for (int i = 0; i < N / 16; ++i) quotes[i] = vceqq_u8(vld1q_u8(p + 16 * i), vdupq_n_u8('"'));
    return laneBits(quotes[0], quotes[1], quotes[2], quotes[3]);
}
#endif

// What the scans use: the vector form where the build has one.
template <int N = 64>
inline ByteClasses classifyBytes(const unsigned char* p) {
    return VORNDIF_BYTE_SCAN(classifyBytes)<N>(p);
}

template <int N = 64>
inline uint64_t quoteBytes(const unsigned char* p) {
    return VORNDIF_BYTE_SCAN(quoteBytes)<N>(p);
}

// A table is millions of short lines. Searching each line end from scratch would chain a load
// and a search per line; instead the text is classified 64 bytes at a time into two bit masks,
// line ends (CR, LF) and blanks (space, CR, LF), and every scan inside that block is a shift and
// a bit count. Blocks are counted from the text's start and the last one is copied out before it
// is classified, so nothing outside the text is read.
class Text {
  public:
    Text(const unsigned char* input, int inputLength) : begin_(input), end_(input) {
        if (inputLength > 0) {
            const void* zero = std::memchr(input, 0, static_cast<size_t>(inputLength));
            end_ = zero ? static_cast<const unsigned char*>(zero) : input + inputLength;
        }
    }

    const unsigned char* begin() const { return begin_; }
    const unsigned char* end() const { return end_; }

    // The first CR or LF at or after `at`, or the end.
    [[gnu::always_inline]] const unsigned char* toLineEnd(const unsigned char* at) {
        while (at < end_) {
            ptrdiff_t offset = classify(at);
            uint64_t ends = lineEnds_ >> offset;
            if (ends) return at + std::countr_zero(ends);
            at += 64 - offset;
        }
        return end_;
    }

    // The first byte at or after `at` that is not a space, CR or LF, or the end. A tab is not a
    // blank.
    [[gnu::always_inline]] const unsigned char* skipBlanks(const unsigned char* at) {
        while (at < end_) {
            ptrdiff_t offset = classify(at);
            uint64_t others = ~blanks_ >> offset;
            if (others) return at + std::countr_zero(others);
            at += 64 - offset;
        }
        return end_;
    }

    // The first non-blank byte of the next non-empty line.
    [[gnu::always_inline]] const unsigned char* nextLine(const unsigned char* at) {
        return skipBlanks(toLineEnd(at));
    }

  private:
    // Makes the block holding `at` (which lies before the end) the classified one; returns the
    // offset of `at` within it.
    [[gnu::always_inline]] ptrdiff_t classify(const unsigned char* at) {
        ptrdiff_t offset = at - begin_;
        if (static_cast<size_t>(offset - block_) >= 64) [[unlikely]] {
            block_ = offset & ~ptrdiff_t{63};
            ByteClasses m = classifyBlock(begin_ + block_, end_);
            lineEnds_ = m.lineEnds;
            blanks_ = m.blanks;
        }
        return offset - block_;
    }

    // Static, so the scanner's state never escapes and can stay in registers.
    [[gnu::noinline]] static ByteClasses classifyBlock(const unsigned char* block,
                                                       const unsigned char* end) {
        ptrdiff_t size = end - block;
        if (size >= 64) return classifyBytes(block);
        // The bytes past the end count as a line end and as no blank: both scans stop there.
        unsigned char last[64] = {};
        std::memcpy(last, block, static_cast<size_t>(size));
        ByteClasses m = classifyBytes(last);
        uint64_t past = ~uint64_t{0} << size;
        return {m.lineEnds | past, m.blanks & ~past};
    }

    const unsigned char* begin_;
    const unsigned char* end_;
    ptrdiff_t block_ = -64;  // offset of the classified block from the start; none yet
    uint64_t lineEnds_ = 0, blanks_ = 0;
};

// The blanks between lines, as the scans pass over them: space, CR and LF (not a tab).
inline bool isBlank(unsigned char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

// White space where a number or a count is read: space, tab, LF, VT, FF and CR. Wider than the
// blanks between lines, and it passes line ends too.
inline bool isWhiteSpace(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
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

inline LineText stringLineText(Text& text, const unsigned char* at) {
    const unsigned char* lineEnd = text.toLineEnd(at);
    if (at < lineEnd && *at == '"') ++at;
    const void* quote =
        at < lineEnd ? std::memchr(at, '"', static_cast<size_t>(lineEnd - at)) : nullptr;
    return {at, quote ? static_cast<const unsigned char*>(quote) : lineEnd, lineEnd};
}

}  // namespace vorn
