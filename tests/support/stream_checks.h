// Structural checks of what the two conversions hand back, shared by tests and fuzzers.
// Each returns an empty string when the result is sound, or what is wrong with it.
#pragma once

#include <cstring>
#include <string>

#include "tests/support/sheet_stream.h"

namespace streamcheck {

// Whether the import accepts the text at all: after spaces, CR and LF, it begins with "TABLE",
// within `length` bytes and before any zero byte.
inline bool beginsWithTable(const unsigned char* text, int length) {
    int i = 0;
    while (i < length && (text[i] == ' ' || text[i] == '\r' || text[i] == '\n')) ++i;
    const char* keyword = "TABLE";
    for (int k = 0; k < 5; ++k, ++i)
        if (i >= length || text[i] != static_cast<unsigned char>(keyword[k])) return false;
    return true;
}

// A sheet stream as the import writes it; the strict walk of sheet_stream.h, for callers that
// need only whether it is sound.
inline std::string checkSheetStream(const unsigned char* s, int length) {
    sheetstream::Sheet sheet;
    return sheetstream::decode(s, length, sheet);
}

// A DIF text from the export: zero-terminated exactly at `length`, the fixed header first and
// the EOD entry last.
inline std::string checkDifText(const unsigned char* t, int length) {
    if (!t) return "null result";
    if (length < 0) return "negative length";
    if (t[length] != 0) return "no zero byte at the length";
    if (std::memchr(t, 0, static_cast<size_t>(length))) return "zero byte inside the text";
    static const char head[] = "TABLE\n0,1\n\"Sheet1\"\nVECTORS\n0,";
    static const char tail[] = "-1,0\nEOD\n";
    if (length < 29 || std::memcmp(t, head, 29) != 0) return "header missing";
    if (length < 9 || std::memcmp(t + length - 9, tail, 9) != 0) return "EOD entry missing";
    return "";
}

}  // namespace streamcheck
