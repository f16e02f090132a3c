#include "tools/vornhost/losses.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>

#include "tools/vornhost/dump.h"
#include "tools/vornhost/records.h"

namespace vornhost {

namespace {

// What the export's six-decimal number text does to a value, if anything.
std::optional<Loss> numberLoss(double v) {
    if (!std::isfinite(v)) return Loss::NotFinite;
    if (v == 0) return std::nullopt;
    if (std::fabs(v) < 5e-7) return Loss::WrittenAsZero;
    // The text is the value's shortest round-trip digits rounded to six decimals: it gives the
    // value back exactly when those digits need no more than six decimals, that is when some
    // k / 10^6 reads back as the value. Below 10^8 that k can only be the nearest integer to
    // v * 10^6 (the product is off by far less than a half), and k / 10^6 is one correctly
    // rounded division: the test the common values take.
    if (std::fabs(v) < 1e8) {
        double k = std::nearbyint(v * 1e6);
        return k / 1e6 == v ? std::nullopt : std::optional(Loss::Rounded);
    }
    char text[400];  // the longest fixed text of a double: 309 integer digits, 17 decimals
    auto [end, ec] = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed);
    if (ec != std::errc()) return Loss::Rounded;
    const char* dot = static_cast<const char*>(std::memchr(text, '.', end - text));
    return dot && end - dot - 1 > 6 ? std::optional(Loss::Rounded) : std::nullopt;
}

// The line for `n` cells of one kind.
std::string describe(Loss kind, long n) {
    switch (kind) {
        case Loss::LeftOut:
            return "left out " + count(n, "cell", "cells") + " beyond row or column " +
                   std::to_string(kMaxRecordIndex + 1) +
                   ", which the worksheet record stream cannot hold";
        case Loss::CutText:
            return "cut " + count(n, "label", "labels") + " to the " +
                   std::to_string(kMaxLabelText) +
                   " characters a label record holds, or at a zero byte";
        case Loss::StatusAsLabel:
            return "wrote " +
                   count(n, "not-available or error value", "not-available or error values") +
                   " as the labels #N/A and #ERROR, since the export writes no DIF NA or ERROR "
                   "values";
        case Loss::WrittenAsZero:
            return "wrote " + count(n, "nonzero number", "nonzero numbers") +
                   " smaller than 0.0000005 as 0.000000";
        case Loss::Rounded:
            return "rounded " + count(n, "number", "numbers") +
                   " to six decimals, which read back as other values";
        case Loss::NotFinite:
            return "wrote " + count(n, "infinity or NaN", "infinities or NaNs") +
                   " as infinity or nan, which DIF readers do not take as numbers (some drop the "
                   "rest of the sheet)";
        case Loss::LineBreaks:
            return "wrote the line breaks of " + count(n, "label", "labels") +
                   " as spaces, since a DIF string is one line";
    }
    return "";
}

uint16_t u16(std::span<const unsigned char> b, size_t at) {
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

std::string count(long n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string cellName(uint32_t row, uint32_t column) {
    return columnLetters(column) + std::to_string(uint64_t{row} + 1);
}

void Losses::add(Loss kind, uint32_t row, uint32_t column) {
    Kind& k = kinds_[static_cast<size_t>(kind)];
    ++k.count;
    if (listCells_) k.cells.emplace_back(row, column);
}

std::vector<std::string> Losses::lines() const {
    std::vector<std::string> lines;
    for (size_t i = 0; i < kLossKinds; ++i) {
        const Kind& k = kinds_[i];
        if (k.count == 0) continue;
        std::string line = describe(static_cast<Loss>(i), k.count);
        for (size_t c = 0; c < k.cells.size(); ++c)
            line += (c == 0 ? ": " : ", ") + cellName(k.cells[c].first, k.cells[c].second);
        lines.push_back(std::move(line));
    }
    return lines;
}

void noteRecordLosses(std::span<const unsigned char> stream, Losses& losses) {
    enum : int16_t { kEnd = 1, kNumber = 14, kLabel = 15, kFormula = 16 };
    size_t at = 0;
    while (stream.size() - at >= 4) {
        auto type = static_cast<int16_t>(u16(stream, at));
        auto length = static_cast<int16_t>(u16(stream, at + 2));
        if (type == kEnd || length < 0 || stream.size() - at - 4 < static_cast<size_t>(length))
            return;
        size_t payload = at + 4, end = payload + static_cast<size_t>(length);
        at = end;
        bool number = (type == kNumber || type == kFormula) && length >= 13;
        if (!number && !(type == kLabel && length >= 6)) continue;
        auto column = static_cast<int16_t>(u16(stream, payload + 1));
        auto row = static_cast<int16_t>(u16(stream, payload + 3));
        if (row < 0 || column < 0) continue;  // the export leaves such cells out
        auto r = static_cast<uint32_t>(row), c = static_cast<uint32_t>(column);
        if (number) {
            uint64_t bits = 0;
            for (int i = 0; i < 8; ++i)
                bits |= uint64_t{stream[payload + 5 + static_cast<size_t>(i)]} << (8 * i);
            double v;
            std::memcpy(&v, &bits, sizeof v);
            if (auto loss = numberLoss(v)) losses.add(*loss, r, c);
            continue;
        }
        const unsigned char* text = stream.data() + payload + 6;
        const unsigned char* textEnd = stream.data() + end;
        if (const void* zero = std::memchr(text, 0, static_cast<size_t>(textEnd - text)))
            textEnd = static_cast<const unsigned char*>(zero);
        for (const unsigned char* p = text; p < textEnd; ++p) {
            if (*p == '\r' || *p == '\n') {
                losses.add(Loss::LineBreaks, r, c);
                break;
            }
        }
    }
}

}  // namespace vornhost
