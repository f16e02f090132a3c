// Worksheet record streams built field by field, for tests of the export and of vornhost.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace records {

using Bytes = std::vector<unsigned char>;

inline void put16(Bytes& b, int v) {
    b.push_back(static_cast<unsigned char>(v & 0xFF));
    b.push_back(static_cast<unsigned char>((v >> 8) & 0xFF));
}

inline void putBits(Bytes& b, uint64_t bits) {
    for (int i = 0; i < 8; ++i) b.push_back(static_cast<unsigned char>(bits >> (8 * i)));
}
inline void putDouble(Bytes& b, double v) {
    putBits(b, std::bit_cast<uint64_t>(v));
}

struct Stream {
    Bytes bytes;

    // Any record: its type, its length field as given, then the payload.
    Stream& raw(int type, int length, const Bytes& payload) {
        put16(bytes, type);
        put16(bytes, length);
        bytes.insert(bytes.end(), payload.begin(), payload.end());
        return *this;
    }
    Stream& record(int type, const Bytes& payload) {
        return raw(type, static_cast<int>(payload.size()), payload);
    }
    static Bytes cell(int column, int row) {
        Bytes p{0xFF};
        put16(p, column);
        put16(p, row);
        return p;
    }
    Stream& number(int column, int row, double value) {
        Bytes p = cell(column, row);
        putDouble(p, value);
        return record(14, p);
    }
    Stream& formula(int column, int row, double value, int formulaBytes = 2) {
        return formulaBits(column, row, std::bit_cast<uint64_t>(value), formulaBytes);
    }
    // A value given by its bits never passes through a floating-point register, where a 32-bit
    // x86 would make a signalling NaN quiet.
    Stream& formulaBits(int column, int row, uint64_t value, int formulaBytes = 2) {
        Bytes p = cell(column, row);
        putBits(p, value);
        put16(p, formulaBytes);
        p.insert(p.end(), static_cast<size_t>(formulaBytes), 0x03);
        return record(16, p);
    }
    Stream& label(int column, int row, const std::string& text, char prefix = '\'') {
        Bytes p = cell(column, row);
        p.push_back(static_cast<unsigned char>(prefix));
        p.insert(p.end(), text.begin(), text.end());
        p.push_back(0);
        return record(15, p);
    }
    Stream& end() { return record(1, {}); }
    Stream& append(const Stream& other) {
        bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
        return *this;
    }
    int size() const { return static_cast<int>(bytes.size()); }
};

// The worked example: a type 0 record, 1.5 at row 0 column 0, the label abc at row 0 column 2,
// a type 12 record, a formula worth 3 at row 2 column 1, the end.
inline Stream workedExample() {
    Stream s;
    s.record(0, {0x06, 0x04});
    s.number(0, 0, 1.5);
    s.label(2, 0, "abc");
    s.record(12, {1, 2, 3, 4, 5});
    s.formula(1, 2, 3.0);
    s.end();
    return s;
}

inline const char kWorkedExampleText[] =
    "TABLE\n0,1\n\"Sheet1\"\nVECTORS\n0,3\n\"\"\nTUPLES\n0,3\n\"\"\nDATA\n0,0\n\"\"\n"
    "-1,0\nBOT\n0,1.500000\nV\n1,0\n\"\"\n1,0\n\"abc\"\n"
    "-1,0\nBOT\n-1,0\nBOT\n1,0\n\"\"\n0,3.000000\nV\n-1,0\nEOD\n";

inline const char kEmptySheetText[] =
    "TABLE\n0,1\n\"Sheet1\"\nVECTORS\n0,1\n\"\"\nTUPLES\n0,1\n\"\"\nDATA\n0,0\n\"\"\n"
    "-1,0\nBOT\n-1,0\nEOD\n";

// The header the writer gives for a table of `columns` and `rows`, up to and including the BOT
// entry that opens row 0.
inline std::string header(int columns, int rows) {
    return "TABLE\n0,1\n\"Sheet1\"\nVECTORS\n0," + std::to_string(columns) + "\n\"\"\nTUPLES\n0," +
           std::to_string(rows) + "\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n";
}

inline const char kBot[] = "-1,0\nBOT\n";
inline const char kEmpty[] = "1,0\n\"\"\n";
inline const char kEod[] = "-1,0\nEOD\n";

}  // namespace records
