// Deterministic tables for the benchmarks, written both as DIF text and as the worksheet record
// stream a host would hand to the export. Nothing is read from disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace benchdata {

// MixedShuffled is the mixed table's record stream with its records in random order (for the
// export only): what a host that does not keep cells in order delivers.
enum class Shape { Numeric, Strings, Mixed, Sparse, MixedCrLf, MixedShuffled };

const char* shapeName(Shape shape);

struct Table {
    std::vector<unsigned char> bytes;
    int64_t cells = 0;  // value cells (numbers, strings, NA and ERROR marks)
};

// DIF text of about `targetBytes` bytes; cached, so asking twice is free.
const Table& difTable(Shape shape, int64_t targetBytes);
// The worksheet record stream of a table of the same shape, about `targetBytes` bytes.
const Table& recordTable(Shape shape, int64_t targetBytes);
// A whole table of `rows` by `columns` as a worksheet file: the record stream is laid out as a
// Lotus file is (BOF first, EOF last), so it is also a .wk1 of the sheet.
Table worksheetFile(Shape shape, int rows, int columns);

}  // namespace benchdata
