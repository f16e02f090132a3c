// Builds worksheet record streams for tests: 16-bit type and length, then the payload, all
// little-endian, in the layout the export reads.
#pragma once

#include <cstring>
#include <string>
#include <vector>

namespace records {

class Builder {
public:
    Builder& raw(const void* bytes, size_t n) {
        size_t at = bytes_.size();
        bytes_.resize(at + n);
        if (n) std::memcpy(bytes_.data() + at, bytes, n);
        return *this;
    }
    Builder& record(int type, const std::vector<unsigned char>& payload) {
        put16(type);
        put16(static_cast<int>(payload.size()));
        return raw(payload.data(), payload.size());
    }
    Builder& number(int col, int row, double v, int type = 14) {
        std::vector<unsigned char> p = cell(col, row);
        append(p, &v, 8);
        return record(type, p);
    }
    Builder& formula(int col, int row, double v) { return number(col, row, v, 16); }
    Builder& label(int col, int row, const std::string& text, char prefix = '\'') {
        std::vector<unsigned char> p = cell(col, row);
        p.push_back(static_cast<unsigned char>(prefix));
        append(p, text.data(), text.size());
        p.push_back(0);
        return record(15, p);
    }
    Builder& end() { return record(1, {}); }
    const std::vector<unsigned char>& bytes() const { return bytes_; }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    static void append(std::vector<unsigned char>& v, const void* bytes, size_t n) {
        size_t at = v.size();
        v.resize(at + n);
        std::memcpy(v.data() + at, bytes, n);
    }
    static std::vector<unsigned char> cell(int col, int row) {
        return {0, static_cast<unsigned char>(col), static_cast<unsigned char>(col >> 8),
                static_cast<unsigned char>(row), static_cast<unsigned char>(row >> 8)};
    }
    void put16(int v) {
        unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
        raw(b, 2);
    }
    std::vector<unsigned char> bytes_;
};

}  // namespace records
