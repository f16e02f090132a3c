// What the C++ library of Debian's emscripten (libc++ 13) lacks of C++20 and the conversions
// use: std::bit_cast, and to_chars and from_chars of doubles. The WebAssembly build puts this
// header before every source (-include), so the sources stay as the native builds have them.
// The numbers come from the C library, which gets them right: musl's strtod rounds correctly
// and its printf writes the exact digits, so the texts and values are those of the native
// build's C++ library.
#pragma once

#include <version>

#if defined(__EMSCRIPTEN__) && defined(_LIBCPP_VERSION)

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#if !defined(__cpp_lib_bit_cast)
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif

namespace vorndif_compat {

// The shortest digits that read back as the positive, finite `a`, and the power of ten of the
// first: 1 to 17 digits without trailing zeros. Of two texts of that length that both read
// back, the nearer is taken, as the C++ library's shortest to_chars does.
struct ShortestDigits {
    char digits[24];
    int count;
    int exponent;
};

inline double readBack(uint64_t mantissa, int count, int exponent) {
    char text[40];
    std::snprintf(text, sizeof text, "%llue%d", static_cast<unsigned long long>(mantissa),
                  exponent - count + 1);
    return std::strtod(text, nullptr);
}

inline ShortestDigits shortestDigits(double a) {
    ShortestDigits d{};
    for (int count = 1; count <= 17; ++count) {
        char text[40];
        // d.ddd...e±x, rounded correctly to `count` digits: the nearest such text.
        std::snprintf(text, sizeof text, "%.*e", count - 1, a);
        uint64_t mantissa = 0;
        const char* p = text;
        for (; *p != 'e'; ++p)
            if (*p != '.') mantissa = mantissa * 10 + static_cast<uint64_t>(*p - '0');
        int exponent = std::atoi(p + 1);
        double back = readBack(mantissa, count, exponent);
        bool found = back == a;
        if (!found) {
            // Next to a power of two the values that read back reach further on one side than
            // on the other, so the text one step away on the far side may read back where the
            // nearest does not.
            uint64_t top = 1;
            for (int i = 1; i < count; ++i) top *= 10;
            if (back < a) {
                ++mantissa;
                if (mantissa == top * 10) mantissa = top, ++exponent;
            } else if (mantissa == top) {
                mantissa = top * 10 - 1, --exponent;
            } else {
                --mantissa;
            }
            found = readBack(mantissa, count, exponent) == a;
        }
        if (!found && count < 17) continue;
        for (int i = count - 1; i >= 0; --i, mantissa /= 10)
            d.digits[i] = static_cast<char>('0' + mantissa % 10);
        d.count = count;
        d.exponent = exponent;
        while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
        return d;
    }
    return d;
}

inline std::to_chars_result put(char* first, char* last, const std::string& text) {
    if (static_cast<size_t>(last - first) < text.size()) return {last, std::errc::value_too_large};
    std::memcpy(first, text.data(), text.size());
    return {first + text.size(), std::errc()};
}

inline std::string nonFinite(double value) {
    std::string sign = std::signbit(value) ? "-" : "";
    return sign + (std::isnan(value) ? "nan" : "inf");
}

inline std::string scientific(const ShortestDigits& d) {
    std::string text(1, d.digits[0]);
    if (d.count > 1) text += '.' + std::string(d.digits + 1, static_cast<size_t>(d.count - 1));
    char exponent[8];
    std::snprintf(exponent, sizeof exponent, "e%c%02d", d.exponent < 0 ? '-' : '+',
                  std::abs(d.exponent));
    return text + exponent;
}

inline std::string fixed(const ShortestDigits& d) {
    std::string digits(d.digits, static_cast<size_t>(d.count));
    if (d.exponent < 0)
        return "0." + std::string(static_cast<size_t>(-d.exponent - 1), '0') + digits;
    auto whole = static_cast<size_t>(d.exponent + 1);
    if (digits.size() <= whole) return digits + std::string(whole - digits.size(), '0');
    return digits.substr(0, whole) + '.' + digits.substr(whole);
}

}  // namespace vorndif_compat

namespace std {

#if _LIBCPP_VERSION < 14000
// The shortest text that reads back as `value`: in scientific form, or with `general` (the
// overload without a format) whichever of the fixed and scientific forms is shorter.
inline to_chars_result to_chars(char* first, char* last, double value, chars_format format) {
    using namespace vorndif_compat;
    if (!std::isfinite(value)) return put(first, last, nonFinite(value));
    std::string sign = std::signbit(value) ? "-" : "";
    if (value == 0)
        return put(first, last, sign + (format == chars_format::scientific ? "0e+00" : "0"));
    ShortestDigits d = shortestDigits(std::fabs(value));
    std::string e = scientific(d);
    if (format == chars_format::scientific) return put(first, last, sign + e);
    std::string f = fixed(d);
    return put(first, last, sign + (f.size() <= e.size() ? f : e));
}

inline to_chars_result to_chars(char* first, char* last, double value) {
    return to_chars(first, last, value, chars_format::general);
}
#endif

#if _LIBCPP_VERSION < 17000
// A decimal number in the general format: a '-' or none, digits with a point or none, an
// exponent that counts only with a digit; or inf, infinity and nan (nan(chars) too), in any
// case. A value past the double's range is result_out_of_range, `value` untouched; a subnormal
// value is a value.
inline from_chars_result from_chars(const char* first, const char* last, double& value,
                                    chars_format = chars_format::general) {
    const char* p = first;
    bool negative = p < last && *p == '-';
    p += negative;
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    auto word = [&](const char* w) {
        size_t n = std::strlen(w);
        if (static_cast<size_t>(last - p) < n) return false;
        for (size_t i = 0; i < n; ++i)
            if ((p[i] | 0x20) != w[i]) return false;
        p += n;
        return true;
    };
    if (word("inf")) {
        word("inity");
        value = negative ? -HUGE_VAL : HUGE_VAL;
        return {p, errc()};
    }
    if (word("nan")) {
        if (p < last && *p == '(') {
            const char* q = p + 1;
            while (q < last &&
                   (isDigit(*q) || std::isalpha(static_cast<unsigned char>(*q)) || *q == '_'))
                ++q;
            if (q < last && *q == ')') p = q + 1;
        }
        value = negative ? -std::nan("") : std::nan("");
        return {p, errc()};
    }
    const char* start = p;
    bool nonzero = false;
    int digits = 0;
    for (; p < last && isDigit(*p); ++p) nonzero |= *p != '0', ++digits;
    if (p < last && *p == '.') {
        ++p;
        for (; p < last && isDigit(*p); ++p) nonzero |= *p != '0', ++digits;
    }
    if (digits == 0) return {first, errc::invalid_argument};
    if (p < last && (*p == 'e' || *p == 'E')) {
        const char* e = p + 1;
        if (e < last && (*e == '+' || *e == '-')) ++e;
        if (e < last && isDigit(*e)) {
            while (e < last && isDigit(*e)) ++e;
            p = e;
        }
    }
    char small[128];
    std::string large;
    const char* text = small;
    auto length = static_cast<size_t>(p - start);
    if (length < sizeof small) {
        std::memcpy(small, start, length);
        small[length] = 0;
    } else {
        large.assign(start, length);
        text = large.c_str();
    }
    double read = std::strtod(text, nullptr);
    if (std::isinf(read) || (read == 0 && nonzero)) return {p, errc::result_out_of_range};
    value = negative ? -read : read;
    return {p, errc()};
}
#endif

}  // namespace std

#endif
