// Reading back what the import writes, for tests and fuzzers: hex byte strings, and a strict walk
// of a sheet stream that checks the framing and every fixed field and collects the title, counts
// and cells. It is the tests' own reader, written apart from vornhost's, so that a fault the two
// share cannot hide; it knows only the streams the import writes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/little_endian.h"
#include "vorndif/vorncore.h"

namespace sheetstream {

using Bytes = std::vector<unsigned char>;

// "0C 3A 00" -> {0x0C, 0x3A, 0x00}; spaces are ignored.
inline Bytes fromHex(const std::string& hex) {
    Bytes out;
    int high = -1;
    for (char c : hex) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                       : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<unsigned char>(high * 16 + v));
            high = -1;
        }
    }
    return out;
}

inline std::string toHex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s;
    for (unsigned char b : bytes) {
        if (!s.empty()) s += ' ';
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

enum class Kind { Number, Status, String };

struct Cell {
    int column;
    int32_t row;
    Kind kind;
    double number = 0;  // Number
    int status = 0;     // Status
    std::string text;   // String

    bool operator==(const Cell& o) const {
        // Numbers compare by their bits, so -0 and NaN are told apart too.
        return column == o.column && row == o.row && kind == o.kind &&
               std::memcmp(&number, &o.number, 8) == 0 && status == o.status && text == o.text;
    }
};

inline Cell number(int column, int32_t row, double v) {
    return {column, row, Kind::Number, v, 0, {}};
}
inline Cell status(int column, int32_t row, int code) {
    return {column, row, Kind::Status, 0, code, {}};
}
inline Cell text(int column, int32_t row, std::string s) {
    return {column, row, Kind::String, 0, 0, std::move(s)};
}

struct Sheet {
    std::string title;
    int32_t rowCount = 0;
    int columnCount = 0;  // as the signed 16-bit field holds it
    std::vector<Cell> cells;
};

// Empty when `s` is a sound sheet stream (then `sheet` holds what it carries), else what is
// wrong with it.
inline std::string decode(const unsigned char* s, int length, Sheet& sheet) {
    using le::i32, le::u16;
    static const Bytes fileHeader =
        fromHex("56 6F 72 6E 20 51 52 54 01 0E 00 03 00 00 00 55 01 00 00 52 03 00 00");
    static const Bytes headFixed = fromHex("00 FF FF FF 00 CC CC CC 00 CC CC CC 00 01 00 01");
    static const Bytes tailFixed =
        fromHex("00 00 00 00 00 08 00 48 00 FF FF FF FF 08 00 12 00 FF FF FF FF 00 00 00 00");
    static const Bytes fonts = fromHex(
        "07 12 00 0C 00 00 00 0A 00 48 65 6C 76 65 74 69 63 61 00 "
        "07 17 00 0E 00 00 00 0F 00 48 65 6C 76 65 74 69 63 61 20 42 6F 6C 64 00");
    sheet = Sheet{};
    if (!s || length < 23 || std::memcmp(s, fileHeader.data(), 23) != 0)
        return "no magic and file header";
    int at = 23;
    auto left = [&] { return length - at; };
    // Sheet header: type, length, 16 fixed bytes, counted title, then fixed fields and counts.
    if (left() < 22 || s[at] != 12) return "no sheet header";
    int size = u16(s + at + 1);
    if (size < 53 || size > 68 || left() < 1 + size) return "sheet header misframed";
    if (std::memcmp(s + at + 3, headFixed.data(), 16) != 0) return "sheet header fixed fields";
    int count = u16(s + at + 19);
    int titleLength = size - 53;
    if (count != titleLength + 1 || s[at + 21 + titleLength] != 0) return "sheet header title";
    sheet.title.assign(reinterpret_cast<const char*>(s + at + 21), titleLength);
    if (sheet.title.find('\0') != std::string::npos) return "zero byte inside the title";
    const unsigned char* rest = s + at + 22 + titleLength;
    if (rest[0] != 0) return "sheet header byte after title";
    sheet.rowCount = i32(rest + 1);
    sheet.columnCount = static_cast<int16_t>(u16(rest + 5));
    if (std::memcmp(rest + 7, tailFixed.data(), tailFixed.size()) != 0) return "sheet header tail";
    at += 1 + size;
    if (left() < static_cast<int>(fonts.size()) ||
        std::memcmp(s + at, fonts.data(), fonts.size()) != 0)
        return "font records";
    at += static_cast<int>(fonts.size());
    while (left() >= 3) {
        const unsigned char* r = s + at;
        int type = r[0];
        size = u16(r + 1);
        if (type == 2) {
            if (size != 2) return "end record misframed";
            return left() == 3 ? "" : "bytes after the end record";
        }
        if (type != 3)
            return "record of type " + std::to_string(type) + " at " + std::to_string(at);
        if (size < 17 || left() < 1 + size) return "cell misframed at " + std::to_string(at);
        if (r[3] != 0 || u16(r + 4) != 0 || u16(r + 14) != 0)
            return "cell fixed fields at " + std::to_string(at);
        Cell c{static_cast<int16_t>(u16(r + 6)), i32(r + 8), Kind::Number, 0, 0, {}};
        if (c.column < 0) return "negative column at " + std::to_string(at);
        int kind = u16(r + 12);
        if (kind == 386 && size == 23) {
            c.number = le::f64(r + 16);
        } else if (kind == 0 && size == 17 && (u16(r + 16) == 0 || u16(r + 16) == 30)) {
            c.kind = Kind::Status;
            c.status = u16(r + 16);
        } else if (kind == 1 && size >= 19 && u16(r + 16) == size - 17 && size - 17 <= INT16_MAX &&
                   r[size] == 0) {
            // The count is a signed 16-bit field: it stays positive.
            c.kind = Kind::String;
            c.text.assign(reinterpret_cast<const char*>(r + 18), size - 18);
        } else {
            return "cell of kind " + std::to_string(kind) + " misframed at " + std::to_string(at);
        }
        sheet.cells.push_back(c);
        at += 1 + size;
    }
    return "no end record";
}

// What one import handed back, taken over from the host block, which is released.
struct Imported {
    bool isNull = true;
    int length = 0;
    Bytes bytes;
    Sheet sheet;
    std::string problem;  // empty when the stream is sound
};

inline Imported take(void* result, int length) {
    Imported got;
    got.isNull = result == nullptr;
    got.length = length;
    if (result) {
        auto* s = static_cast<const unsigned char*>(result);
        got.bytes.assign(s, s + (length > 0 ? length : 0));
        got.problem = decode(s, length, got.sheet);
        MFree(result);
    }
    return got;
}

}  // namespace sheetstream
