// The number texts of numeric entries that are not a number as the number reading takes it:
// what writers put there instead (booleans, numbers with a decimal comma, dates and other text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "import/number_parse.h"

namespace vorn {

enum class NumberForm {
    Boolean,       // TRUE or FALSE, in any case: 1 or 0 (LibreOffice writes booleans so)
    DecimalComma,  // digits, a comma and digits, a sign first or not (a German-locale writer)
    Text,          // anything else (dates, 10 apples, 1e): kept as a string, as written
};

struct OtherNumber {
    NumberForm form;
    double value;  // for the two forms that are numbers
};

namespace numberforms {

inline bool isDigit(unsigned char c) {
    return static_cast<unsigned>(c - '0') < 10;
}

// Whether [at, end) spells `word` (upper case) in any mix of cases.
template <size_t N>
inline bool spells(const unsigned char* at, const unsigned char* end, const char (&word)[N]) {
    if (end - at != static_cast<ptrdiff_t>(N - 1)) return false;
    for (size_t i = 0; i + 1 < N; ++i)
        if ((at[i] & ~0x20) != word[i]) return false;
    return true;
}

}  // namespace numberforms

// The number text [first, last) of a numeric entry, trimmed of spaces and tabs, not empty, that
// the number reading does not take whole, read in one of the three forms.
//
// A decimal-comma number is read by the module's own number reading, handed its significant
// digits as 0.DIGITS e EXPONENT in a buffer of bounded size: past kRoundingDigits digits, the
// rest only counts as one more nonzero digit (a 1), which is all the rounding needs of them.
inline OtherNumber readOtherNumber(const unsigned char* first, const unsigned char* last) {
    using namespace numberforms;
    if (spells(first, last, "TRUE")) return {NumberForm::Boolean, 1};
    if (spells(first, last, "FALSE")) return {NumberForm::Boolean, 0};
    const unsigned char* at = first;
    const bool negative = *at == '-';
    at += *at == '-' || *at == '+';
    const unsigned char* integer = at;
    while (at < last && isDigit(*at)) ++at;
    const unsigned char* comma = at;
    if (comma == integer || comma == last || *comma != ',') return {NumberForm::Text, 0};
    const unsigned char* fraction = ++at;
    while (at < last && isDigit(*at)) ++at;
    if (at != last || fraction == last) return {NumberForm::Text, 0};

    // The significant digits and where the point lies before them.
    const unsigned char* lead = integer;
    while (lead < comma && *lead == '0') ++lead;
    int64_t exponent = comma - lead;
    if (lead == comma) {
        lead = fraction;
        while (lead < last && *lead == '0') ++lead;
        exponent = -(lead - fraction);
    }
    unsigned char digits[kRoundingDigits + 32];
    unsigned char* to = digits;
    *to++ = '0';
    *to++ = '.';
    bool dropped = false;
    for (const unsigned char* p = lead; p < last; ++p) {
        if (*p == ',') continue;
        if (to - digits < kRoundingDigits + 2)
            *to++ = *p;
        else
            dropped |= *p != '0';
    }
    if (dropped) *to++ = '1';
    *to++ = 'e';
    if (exponent < 0) *to++ = '-';
    uint64_t magnitude = static_cast<uint64_t>(exponent < 0 ? -exponent : exponent);
    unsigned char reversed[20];
    int n = 0;
    do reversed[n++] = static_cast<unsigned char>('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    while (n > 0) *to++ = reversed[--n];
    double value = parseNumberText(digits, to);
    return {NumberForm::DecimalComma, negative ? -value : value};
}

}  // namespace vorn
