// Structural checks of what the two conversions hand back, shared by tests and fuzzers.
// Each returns an empty string when the result is sound, or what is wrong with it.
#pragma once

#include <cstring>
#include <string>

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

// A sheet stream: the magic, then records framed by a u8 type and a u16 length counting the
// bytes after the type byte, of the types the import writes, with the fixed lengths those types
// have, the file header, sheet header and two fonts first, and the end record last.
inline std::string checkSheetStream(const unsigned char* s, int length) {
    if (length < 8 || std::memcmp(s, "Vorn QRT", 8) != 0) return "no magic";
    int at = 8, index = 0;
    const int leading[] = {1, 12, 7, 7};
    while (at < length) {
        if (length - at < 3) return "record header cut at " + std::to_string(at);
        int type = s[at];
        int size = s[at + 1] | (s[at + 2] << 8);
        if (size < 2 || size > length - at - 1) return "bad length at " + std::to_string(at);
        if (index < 4 && type != leading[index])
            return "record " + std::to_string(index) + " has type " + std::to_string(type);
        bool sizeOk = false;
        switch (type) {
            case 1:
                sizeOk = size == 14;
                break;
            case 2:
                sizeOk = size == 2;
                break;
            case 7:
                sizeOk = size == 18 || size == 23;
                break;
            case 12:
                sizeOk = size >= 53 && size <= 68;
                break;
            case 3: {
                int kind = size >= 13 ? s[at + 12] | (s[at + 13] << 8) : -1;
                // The string's count is a signed 16-bit field: it must stay positive.
                int count = size >= 17 ? s[at + 16] | (s[at + 17] << 8) : -1;
                sizeOk = (kind == 386 && size == 23) || (kind == 0 && size == 17) ||
                         (kind == 1 && size >= 19 && count == size - 17 && count <= 32767 &&
                          s[at + size] == 0);
                break;
            }
            default:
                return "unknown record type " + std::to_string(type) + " at " + std::to_string(at);
        }
        if (!sizeOk)
            return "record of type " + std::to_string(type) + " misframed at " + std::to_string(at);
        at += 1 + size;
        ++index;
        if (type == 2) return at == length ? "" : "bytes after the end record";
    }
    return "no end record";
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
