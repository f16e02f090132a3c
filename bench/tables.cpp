#include "bench/tables.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <tuple>

namespace benchdata {
namespace {

// A small, fixed pseudo-random sequence (xorshift) so every run measures the same bytes.
struct Random {
    uint64_t state;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<uint64_t>(n)); }
};

enum class Kind { Number, String, Empty, NotAvailable, Error };

struct Cell {
    Kind kind;
    double number;
    std::string text;
};

constexpr int kColumns = 12;

const char* const kWords[] = {"North",    "South", "East",     "West",    "Widget", "Gadget",
                              "Sprocket", "Total", "Q1 sales", "Returns", "Net",    "Misc."};

// One cell of a table of the given shape: what share of numbers, strings and gaps it has.
Cell makeCell(Shape shape, Random& r, int column) {
    Cell c{Kind::Number, 0, {}};
    int roll = r.below(100);
    auto number = [&] {
        switch (r.below(4)) {
            case 0:
                return static_cast<double>(r.below(100000));
            case 1:
                return r.below(1000000) / 100.0;
            case 2:
                return -r.below(100000) / 1000.0;
            default:
                return r.below(1 << 30) / 7.0;
        }
    };
    auto text = [&] {
        std::string s = kWords[r.below(12)];
        int extra = r.below(3);
        for (int i = 0; i < extra; ++i) s += std::string(" ") + kWords[r.below(12)];
        return s;
    };
    switch (shape) {
        case Shape::Numeric:
            c.number = number();
            break;
        case Shape::Strings:
            c.kind = Kind::String;
            c.text = text();
            break;
        case Shape::Mixed:
        case Shape::MixedCrLf:
        case Shape::MixedShuffled:
            if (column == 0 || roll < 30) {
                c.kind = Kind::String;
                c.text = text();
            } else if (roll < 33) {
                c.kind = Kind::NotAvailable;
            } else if (roll < 35) {
                c.kind = Kind::Error;
            } else {
                c.number = number();
            }
            break;
        case Shape::Sparse:
            if (roll < 80)
                c.kind = Kind::Empty;
            else
                c.number = number();
            break;
    }
    return c;
}

void append(std::vector<unsigned char>& out, const void* bytes, size_t n) {
    size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, bytes, n);
}

void append(std::vector<unsigned char>& out, const std::string& s) {
    append(out, s.data(), s.size());
}

std::string difNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

Table buildDif(Shape shape, int64_t target) {
    Table t;
    const char* eol = shape == Shape::MixedCrLf ? "\r\n" : "\n";
    auto line = [&](const std::string& s) {
        append(t.bytes, s);
        append(t.bytes, eol);
    };
    t.bytes.reserve(static_cast<size_t>(target + 4096));
    line("TABLE"), line("0,1"), line("\"bench\"");
    line("VECTORS"), line("0," + std::to_string(kColumns)), line("\"\"");
    line("TUPLES"), line("0,0"), line("\"\"");
    line("DATA"), line("0,0"), line("\"\"");
    Random r{0x9E3779B97F4A7C15ull + static_cast<uint64_t>(shape)};
    while (static_cast<int64_t>(t.bytes.size()) < target) {
        line("-1,0"), line("BOT");
        for (int col = 0; col < kColumns; ++col) {
            Cell c = makeCell(shape, r, col);
            switch (c.kind) {
                case Kind::Number:
                    line("0," + difNumber(c.number)), line("V");
                    break;
                case Kind::String:
                    line("1,0"), line("\"" + c.text + "\"");
                    break;
                case Kind::Empty:
                    line("1,0"), line("\"\"");
                    break;
                case Kind::NotAvailable:
                    line("0,0"), line("NA");
                    break;
                case Kind::Error:
                    line("0,0"), line("ERROR");
                    break;
            }
            if (c.kind != Kind::Empty) ++t.cells;
        }
    }
    line("-1,0"), line("EOD");
    return t;
}

void putRecordHeader(std::vector<unsigned char>& out, int type, int length, int col, int row) {
    unsigned char h[9] = {static_cast<unsigned char>(type),
                          static_cast<unsigned char>(type >> 8),
                          static_cast<unsigned char>(length),
                          static_cast<unsigned char>(length >> 8),
                          0,
                          static_cast<unsigned char>(col),
                          static_cast<unsigned char>(col >> 8),
                          static_cast<unsigned char>(row),
                          static_cast<unsigned char>(row >> 8)};
    append(out, h, 9);
}

// Rows of `columns` cells, up to `rows` of them or until `target` bytes are passed.
Table buildRecords(Shape shape, int64_t target, int rows, int columns) {
    Table t;
    if (target < INT64_MAX) t.bytes.reserve(static_cast<size_t>(target + 4096));
    const unsigned char bof[] = {0, 0, 2, 0, 6, 4};
    append(t.bytes, bof, 6);
    Random r{0x9E3779B97F4A7C15ull + static_cast<uint64_t>(shape)};
    for (int row = 0; row < rows && static_cast<int64_t>(t.bytes.size()) < target; ++row) {
        for (int col = 0; col < columns; ++col) {
            Cell c = makeCell(shape, r, col);
            switch (c.kind) {
                case Kind::Number:
                case Kind::NotAvailable:
                case Kind::Error: {
                    putRecordHeader(t.bytes, 14, 13, col, row);
                    unsigned char v[8];
                    std::memcpy(v, &c.number, 8);
                    append(t.bytes, v, 8);
                    ++t.cells;
                    break;
                }
                case Kind::String: {
                    putRecordHeader(t.bytes, 15, static_cast<int>(c.text.size()) + 7, col, row);
                    t.bytes.push_back('\'');
                    append(t.bytes, c.text);
                    t.bytes.push_back(0);
                    ++t.cells;
                    break;
                }
                case Kind::Empty:
                    break;
            }
        }
    }
    if (shape == Shape::MixedShuffled) {
        // The cell records (after the 6-byte BOF) moved into a random order.
        std::vector<std::pair<size_t, size_t>> spans;  // offset, size
        for (size_t at = 6; at < t.bytes.size();) {
            size_t size = 4 + (t.bytes[at + 2] | t.bytes[at + 3] << 8);
            spans.emplace_back(at, size);
            at += size;
        }
        for (size_t i = spans.size(); i > 1; --i)
            std::swap(spans[i - 1], spans[static_cast<size_t>(r.below(static_cast<int>(i)))]);
        std::vector<unsigned char> shuffled(t.bytes.begin(), t.bytes.begin() + 6);
        for (auto [at, size] : spans)
            shuffled.insert(shuffled.end(), t.bytes.begin() + static_cast<ptrdiff_t>(at),
                            t.bytes.begin() + static_cast<ptrdiff_t>(at + size));
        t.bytes.swap(shuffled);
    }
    const unsigned char eof[] = {1, 0, 0, 0};
    append(t.bytes, eof, 4);
    return t;
}

Table buildRecords(Shape shape, int64_t target) {
    // Rows of the record layout are 16-bit, so large tables are made wider rather than longer.
    int64_t perCell = shape == Shape::Sparse ? 14 * 5 : 14;  // four in five sparse cells are gaps
    int columns =
        static_cast<int>(std::clamp<int64_t>(target / (32768 * perCell), kColumns, 32767));
    return buildRecords(shape, target, 32768, columns);
}

const Table& cached(bool dif, Shape shape, int64_t target) {
    static std::map<std::tuple<bool, Shape, int64_t>, std::unique_ptr<Table>> cache;
    auto& slot = cache[{dif, shape, target}];
    if (!slot)
        slot = std::make_unique<Table>(dif ? buildDif(shape, target) : buildRecords(shape, target));
    return *slot;
}

}  // namespace

const char* shapeName(Shape shape) {
    switch (shape) {
        case Shape::Numeric:
            return "numeric";
        case Shape::Strings:
            return "strings";
        case Shape::Mixed:
            return "mixed";
        case Shape::Sparse:
            return "sparse";
        case Shape::MixedCrLf:
            return "mixed_crlf";
        case Shape::MixedShuffled:
            return "mixed_shuffled";
    }
    return "?";
}

const Table& difTable(Shape shape, int64_t targetBytes) {
    return cached(true, shape, targetBytes);
}
const Table& recordTable(Shape shape, int64_t targetBytes) {
    return cached(false, shape, targetBytes);
}
Table worksheetFile(Shape shape, int rows, int columns) {
    return buildRecords(shape, INT64_MAX, rows, columns);
}

}  // namespace benchdata
