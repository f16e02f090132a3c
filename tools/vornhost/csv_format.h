// How a CSV separates its fields and writes its numbers, as the command line gives it.
#pragma once

#include <cstdint>
#include <string>

namespace vornhost {

struct CsvFormat {
    // ',' ';' '\t' or '|'; 0: guessed when reading (a .tsv name is tab), ',' when writing.
    char separator = 0;
    // '.' or ','; 0: the comma when ';' separates the fields, else the point; reading tab or
    // '|' fields, the one their numbers show (see CsvDialect).
    char decimal = 0;
    // '.' or ',' between groups of three digits, read only; 0: none, but in a comma file a
    // quoted 1,234.50 (see CsvDialect).
    char thousands = 0;
    // Reading: the lines before the table, which are not read; -1: a preamble is looked for.
    int64_t skipRows = -1;
};

// The decimal mark of numbers `format` writes or reads, between fields separated by `separator`.
inline char decimalMark(const CsvFormat& format, char separator) {
    if (format.decimal) return format.decimal;
    if (format.thousands) return format.thousands == '.' ? ',' : '.';
    return separator == ';' ? ',' : '.';
}

// A separator as messages name it: "','", "tab".
inline std::string separatorName(char separator) {
    return separator == '\t' ? "tab" : std::string("'") + separator + "'";
}

}  // namespace vornhost
