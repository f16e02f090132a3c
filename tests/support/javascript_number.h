// A double's text as JavaScript's number text lays it out, from the digits std::to_chars gives
// as shortest: what vornhost's CSV and dump must write for a number, reached the long way.
#pragma once

#include <charconv>
#include <cstdlib>
#include <string>

namespace jsnumber {

inline std::string javaScriptText(double v) {
    if (v == 0) return "0";
    char buf[64];
    char* end = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
    std::string sci(buf, end), sign = v < 0 ? "-" : "", digits;
    size_t e = sci.find('e');
    for (size_t i = sign.size(); i < e; ++i)
        if (sci[i] != '.') digits += sci[i];
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    const int x = std::atoi(sci.c_str() + e + 1), k = static_cast<int>(digits.size()), n = x + 1;
    if (k <= n && n <= 21) return sign + digits + std::string(static_cast<size_t>(n - k), '0');
    if (0 < n && n <= 21)
        return sign + digits.substr(0, static_cast<size_t>(n)) + "." +
               digits.substr(static_cast<size_t>(n));
    if (-6 < n && n <= 0) return sign + "0." + std::string(static_cast<size_t>(-n), '0') + digits;
    return sign + digits.substr(0, 1) + (k > 1 ? "." + digits.substr(1) : "") + "e" +
           (x < 0 ? "-" : "+") + std::to_string(std::abs(x));
}

}  // namespace jsnumber
