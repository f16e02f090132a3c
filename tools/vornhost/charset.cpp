#include "tools/vornhost/charset.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

namespace vornhost {

namespace {

// Names as iconv compares them: case, '-', '_' and blanks do not count.
std::string folded(const std::string& name) {
    std::string f;
    for (char c : name)
        if (c != '-' && c != '_' && c != ' ')
            f += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return f;
}

// The usual other names of the sets people name most, as one name each.
std::string canonical(const std::string& name) {
    static const std::pair<const char*, const char*> kAliases[] = {
        {"UTF8", "UTF8"},     {"WINDOWS1252", "CP1252"},
        {"MSANSI", "CP1252"}, {"IBM850", "CP850"},
        {"850", "CP850"},     {"IBM437", "CP437"},
        {"437", "CP437"},     {"LATIN1", "ISO88591"},
        {"L1", "ISO88591"},   {"ISO885911987", "ISO88591"}};
    std::string f = folded(name);
    for (const auto& [alias, set] : kAliases)
        if (f == alias) return set;
    return f;
}

// Lotus 1-2-3's international set (LICS), bytes 0x80 to 0xFF, as Unicode; 0 where the public
// tables of it disagree or leave the byte undefined, which is read as '?'. 0x80-0x84 and
// 0x90-0x94 are its composing accents, given as the combining marks.
constexpr char32_t kLicsTable[128] = {
    0x0300, 0x0301, 0x0302, 0x0308, 0x0303, 0,      0,      0,      0,      0,      0,      0,
    0,      0,      0,      0,      0x0300, 0x0301, 0x0302, 0x0308, 0x0303, 0x0131, 0,      0,
    0,      0,      0,      0,      0,      0,      0,      0,      0x0192, 0x00A1, 0x00A2, 0x00A3,
    0x201C, 0x00A5, 0x20A7, 0x00A7, 0x00A4, 0x00A9, 0x00AA, 0x00AB, 0x0394, 0x03C0, 0,      0,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0,      0x00B5, 0,      0x00B7, 0,      0x00B9, 0x00BA, 0x00BB,
    0x00BC, 0x00BD, 0,      0x00BF, 0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF, 0x00D0, 0x00D1, 0x00D2, 0x00D3,
    0x00D4, 0x00D5, 0x00D6, 0x0152, 0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x0178, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7, 0x00E8, 0x00E9, 0x00EA, 0x00EB,
    0x00EC, 0x00ED, 0x00EE, 0x00EF, 0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x0153,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FF, 0x00FE, 0,
};

// Which bytes 0x80-0xFF each set reads as a letter (Unicode category L), bit b - 0x80.
constexpr uint64_t kLetters1252[2] = {0x04200400d4005508, 0xff7fffffff7fffff};
constexpr uint64_t kLetters850[2] = {0x00e000ffafffffff, 0x00003fff41ff00c0};

bool isLetter(const uint64_t (&mask)[2], unsigned char b) {
    unsigned bit = b - 0x80u;
    return mask[bit >> 6] >> (bit & 63) & 1;
}

bool isAsciiLetter(unsigned char b) {
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

// The length of the well-formed UTF-8 sequence at `p` (of `left` bytes), or 0 when there is
// none: the ranges of the Unicode standard's table of well-formed sequences.
size_t utf8Length(const unsigned char* p, size_t left) {
    unsigned char b = p[0];
    if (b < 0x80) return 1;
    auto within = [&](size_t i, unsigned char lo, unsigned char hi) {
        return i < left && p[i] >= lo && p[i] <= hi;
    };
    if (b >= 0xC2 && b <= 0xDF) return within(1, 0x80, 0xBF) ? 2 : 0;
    if (b >= 0xE0 && b <= 0xEF) {
        unsigned char lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        return within(1, lo, hi) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        unsigned char lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        return within(1, lo, hi) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Whether the first bytes are UTF-16 without a mark: text of ASCII characters has a zero in
// every other byte, which no single-byte or UTF-8 text has.
bool zeroInEveryOtherByte(std::span<const unsigned char> text) {
    size_t n = std::min<size_t>(text.size(), 64) & ~size_t{1};
    if (n < 4) return false;
    for (int zeroAt = 0; zeroAt < 2; ++zeroAt) {
        bool all = true;
        for (size_t i = 0; i < n && all; i += 2)
            all = text[i + zeroAt] == 0 && text[i + 1 - zeroAt] != 0;
        if (all) return true;
    }
    return false;
}

// The high bits of the eight bytes at `p` that are above 127 or (where none is) 0.
uint64_t special(const unsigned char* p) {
    constexpr uint64_t kOnes = 0x0101010101010101, kHighs = 0x8080808080808080;
    uint64_t word;
    std::memcpy(&word, p, 8);
    return (word | ((word - kOnes) & ~word)) & kHighs;
}

const iconv_t kNoConversion = reinterpret_cast<iconv_t>(-1);

// Whether every character of the set is one byte: iconv reads each byte alone, as a character
// or as one it does not know, and none as the start of a longer one.
bool singleBytes(const std::string& set) {
    iconv_t cd = iconv_open("UTF-8", set.c_str());
    if (cd == kNoConversion) return false;
    bool single = true;
    for (int b = 0; b < 256 && single; ++b) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        char in = static_cast<char>(b), buf[16];
        char *from = &in, *to = buf;
        size_t fromLeft = 1, toLeft = sizeof buf;
        if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1) && errno != EILSEQ)
            single = false;
    }
    iconv_close(cd);
    return single;
}

// The code point of one well-formed UTF-8 sequence.
char32_t codePoint(std::string_view utf8) {
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    if (utf8.size() == 1) return p[0];
    char32_t c = p[0] & (0x7F >> utf8.size());
    for (size_t i = 1; i < utf8.size(); ++i) c = c << 6 | (p[i] & 0x3F);
    return c;
}

// Runs `cd` over the whole of `in`, appending to `out`. At a character it cannot take, appends
// `question` and steps over `skip(at)` bytes. Returns the number of such characters.
template <class Skip>
uint64_t runIconv(iconv_t cd, std::string_view in, std::string& out, const std::string& question,
                  Skip skip) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    uint64_t replaced = 0;
    char* from = const_cast<char*>(in.data());
    size_t fromLeft = in.size();
    size_t used = out.size();
    out.resize(used + fromLeft + fromLeft / 2 + 16);
    while (fromLeft > 0) {
        char* to = out.data() + used;
        size_t toLeft = out.size() - used;
        size_t r = iconv(cd, &from, &fromLeft, &to, &toLeft);
        used = static_cast<size_t>(to - out.data());
        if (r != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2 + 16);
            continue;
        }
        // EILSEQ, or EINVAL for a character cut off by the end of the text.
        size_t n = errno == EINVAL ? fromLeft : std::min(fromLeft, skip(from, fromLeft));
        from += n;
        fromLeft -= n;
        out.resize(std::max(out.size(), used + question.size() + fromLeft * 2 + 16));
        std::memcpy(out.data() + used, question.data(), question.size());
        used += question.size();
        ++replaced;
    }
    // Ends an output set with shift states in its initial state.
    char* to = out.data() + used;
    size_t toLeft = out.size() - used;
    if (iconv(cd, nullptr, nullptr, &to, &toLeft) != static_cast<size_t>(-1))
        used = static_cast<size_t>(to - out.data());
    out.resize(used);
    return replaced;
}

}  // namespace

bool codeSetKnown(const std::string& name, bool output) {
    if (name.empty()) return false;
    if (canonical(name) == kLics) return !output;
    iconv_t in = iconv_open("UTF-8", name.c_str());
    if (in == kNoConversion) return false;
    iconv_close(in);
    iconv_t out = iconv_open(name.c_str(), "UTF-8");
    if (out == kNoConversion) return false;
    iconv_close(out);
    return true;
}

const char* commonCodeSets() {
    return "utf-8, cp1252 (Windows), cp850 (DOS, the host's), cp437, latin1, utf-16";
}

bool sameCodeSet(const std::string& a, const std::string& b) {
    return canonical(a) == canonical(b);
}

bool wideCodeSet(const std::string& name) {
    std::string f = canonical(name);
    return f.find("16") != std::string::npos || f.find("32") != std::string::npos ||
           f.find("UCS") != std::string::npos;
}

std::string codeSetName(const std::string& name) {
    std::string shown;
    for (char c : name) shown += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return shown;
}

bool holdsHighBytes(std::span<const unsigned char> text) {
    const unsigned char* p = text.data();
    const size_t n = text.size();
    auto word = [p](size_t at) {
        uint64_t w;
        std::memcpy(&w, p + at, sizeof w);
        return w;
    };
    // The high bits of four words at a time gathered, one test for 32 bytes.
    size_t i = 0;
    uint64_t highs = 0;
    for (; n - i >= 32; i += 32) {
        highs |= word(i) | word(i + 8) | word(i + 16) | word(i + 24);
        if (highs & 0x8080808080808080) return true;
    }
    for (; i < n; ++i) highs |= p[i];
    return (highs & 0x8080808080808080) != 0;
}

CharacterScan scanCharacters(std::span<const unsigned char> text) {
    CharacterScan scan;
    const unsigned char* p = text.data();
    const size_t n = text.size();
    scan.utf8Mark = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
    scan.utf16 = (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) ||
                 zeroInEveryOtherByte(text);
    size_t i = 0;
    while (i < n) {
        // Four words at a time while none holds a byte above 127 or a zero byte.
        if (n - i >= 32 && !special(p + i) && !special(p + i + 8) && !special(p + i + 16) &&
            !special(p + i + 24)) {
            i += 32;
            continue;
        }
        if (n - i >= 8 && !special(p + i)) {
            i += 8;
            continue;
        }
        if (p[i] == 0) {
            scan.zeroByte = true;
            break;
        }
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        scan.highBytes = true;
        size_t length = 1;
        if (scan.validUtf8) {
            length = utf8Length(p + i, n - i);
            if (length == 0) {
                scan.validUtf8 = false;
                length = 1;
            }
        }
        // Counted for every byte of the sequence, so that the counts hold for the whole text
        // whether or not it turns out to be UTF-8.
        for (size_t end = i + length; i < end; ++i) {
            if (p[i] < 0x80) continue;
            if ((i > 0 && isAsciiLetter(p[i - 1])) || (i + 1 < n && isAsciiLetter(p[i + 1]))) {
                scan.lettersAs1252 += isLetter(kLetters1252, p[i]);
                scan.lettersAs850 += isLetter(kLetters850, p[i]);
            }
        }
    }
    scan.length = std::min(i, n);
    return scan;
}

std::string guessedCodeSet(const CharacterScan& scan) {
    if (!scan.highBytes) return "";
    if (scan.validUtf8) return kUtf8;
    return scan.lettersAs850 > scan.lettersAs1252 ? kCp850 : kCp1252;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

Recoder::Recoder(const std::string& from, const std::string& to) {
    fromUtf8_ = sameCodeSet(from, kUtf8);
    fromLics_ = sameCodeSet(from, kLics);
    toUtf8_ = sameCodeSet(to, kUtf8);
    std::string f = canonical(from);
    inputUnit_ = !wideCodeSet(from) ? 1 : f.find("16") != std::string::npos ? 2 : 4;
    if (!fromUtf8_ && !fromLics_) {
        decoder_ = iconv_open("UTF-8", from.c_str());
        ready_ = decoder_ != kNoConversion;
    }
    if (!toUtf8_) {
        encoder_ = iconv_open(to.c_str(), "UTF-8");
        ready_ = ready_ && encoder_ != kNoConversion;
    }
    if (encoder_ != kNoConversion) {
        // The second of two: a set that writes a byte-order mark first writes it before the first.
        std::string one, two;
        auto all = [](const char*, size_t left) { return left; };
        runIconv(encoder_, "?", one, "", all);
        runIconv(encoder_, "??", two, "", all);
        if (two.size() > one.size()) question_ = two.substr(one.size());
    }
    if (question_.empty()) question_.push_back('?');
    if (!ready_) return;
    std::string ascii, back;
    for (char c = ' '; c < 0x7F; ++c) ascii += c;
    ascii += "\t\r\n";
    recode(ascii, back);
    keepsAscii_ = back == ascii;
    // A decoder of UTF-16 or UTF-32 takes its byte order from the first text's mark. musl's
    // iconv (WebAssembly's C library) keeps it through a reset, so the one the ASCII above set
    // would hold for every text: the decoder starts afresh.
    if (decoder_ != kNoConversion && wideCodeSet(from)) {
        iconv_close(decoder_);
        decoder_ = iconv_open("UTF-8", from.c_str());
        ready_ = decoder_ != kNoConversion;
        if (!ready_) return;
    }
    makeTables(from, to);
}

Recoder::~Recoder() {
    if (decoder_ != kNoConversion) iconv_close(decoder_);
    if (encoder_ != kNoConversion) iconv_close(encoder_);
}

uint64_t Recoder::decode(std::string_view text, std::string& utf8) {
    uint64_t replaced = 0;
    if (fromLics_) {
        utf8.reserve(utf8.size() + text.size());
        for (char ch : text) {
            auto b = static_cast<unsigned char>(ch);
            char32_t c = b < 0x80 ? b : kLicsTable[b - 0x80];
            if (c == 0 && b != 0) {
                c = '?';
                ++replaced;
            }
            appendUtf8(utf8, c);
        }
        return replaced;
    }
    if (fromUtf8_) {
        // Taken as it is, but for broken sequences, which would break whatever reads it next.
        auto p = reinterpret_cast<const unsigned char*>(text.data());
        size_t n = text.size(), from = 0;
        for (size_t i = 0; i < n;) {
            if (p[i] < 0x80) {
                ++i;
                continue;
            }
            size_t length = utf8Length(p + i, n - i);
            if (length) {
                i += length;
                continue;
            }
            utf8.append(text.data() + from, i - from);
            utf8 += '?';
            ++replaced;
            from = ++i;
        }
        utf8.append(text.data() + from, n - from);
        return replaced;
    }
    size_t unit = inputUnit_;
    return runIconv(decoder_, text, utf8, "?", [unit](const char*, size_t) { return unit; });
}

uint64_t Recoder::encode(std::string_view utf8, std::string& out) {
    return runIconv(encoder_, utf8, out, question_, [](const char* at, size_t left) {
        size_t length = utf8Length(reinterpret_cast<const unsigned char*>(at), left);
        return length ? length : 1;
    });
}

uint64_t Recoder::throughIconv(std::string_view text, std::string& out) {
    if (toUtf8_) return decode(text, out);
    middle_.clear();
    uint64_t unread = decode(text, middle_);
    return unread + encode(middle_, out);
}

uint64_t Recoder::recode(std::string_view text, std::string& out) {
    if (!ready_) return 0;
    if (!byteTable_.empty()) return byBytes(text, out);
    if (!codePointTable_.empty()) return fromUtf8ByCodePoints(text, out);
    return throughIconv(text, out);
}

void Recoder::makeTables(const std::string& from, const std::string& to) {
    if (!keepsAscii_) return;
    bool toBytes = singleBytes(to);
    if (fromUtf8_) {
        if (!toBytes) return;
        // The characters above 127 of the output set, each kept where iconv writes it back as
        // the byte it came from.
        Recoder reader(to, kUtf8);
        std::string utf8, back;
        for (int b = 0x80; b <= 0xFF; ++b) {
            utf8.clear();
            back.clear();
            if (reader.throughIconv(std::string(1, static_cast<char>(b)), utf8) ||
                throughIconv(utf8, back) || back.size() != 1 || back[0] != static_cast<char>(b))
                continue;
            size_t length =
                utf8Length(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
            if (length != utf8.size()) continue;
            codePointTable_.emplace_back(codePoint(utf8), static_cast<char>(b));
        }
        std::sort(codePointTable_.begin(), codePointTable_.end());
        // A set with no character above 127 (ASCII) still needs a table, or iconv runs again.
        if (codePointTable_.empty()) codePointTable_.emplace_back(0, '?');
        return;
    }
    if (!fromLics_ && !singleBytes(from)) return;
    if (!toUtf8_ && !toBytes) return;
    std::vector<Mapped> table(256);
    std::string piece;
    for (int b = 0; b < 256; ++b) {
        piece.clear();
        uint64_t replaced = throughIconv(std::string(1, static_cast<char>(b)), piece);
        if (piece.size() > sizeof table[b].bytes) return;
        std::memcpy(table[b].bytes, piece.data(), piece.size());
        table[b].length = static_cast<uint8_t>(piece.size());
        table[b].replaced = static_cast<uint8_t>(replaced);
    }
    byteTable_ = std::move(table);
}

uint64_t Recoder::byBytes(std::string_view text, std::string& out) const {
    uint64_t replaced = 0;
    size_t used = out.size();
    // Room for the output and no more: a page set aside is a page the kernel clears.
    size_t longest = 1, total = text.size();
    for (const Mapped& m : byteTable_) longest = std::max<size_t>(longest, m.length);
    if (longest > 1) {
        total = 0;
        for (char ch : text) total += byteTable_[static_cast<unsigned char>(ch)].length;
    }
    out.resize(used + total);
    char* to = out.data() + used;
    for (char ch : text) {
        const Mapped& m = byteTable_[static_cast<unsigned char>(ch)];
        if (m.length == 1) {
            *to++ = m.bytes[0];
        } else {
            to = std::copy(m.bytes, m.bytes + m.length, to);
        }
        replaced += m.replaced;
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return replaced;
}

uint64_t Recoder::fromUtf8ByCodePoints(std::string_view text, std::string& out) const {
    uint64_t replaced = 0;
    size_t used = out.size();
    out.resize(used + text.size());
    char* to = out.data() + used;
    auto p = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (p[i] < 0x80) {
            *to++ = static_cast<char>(p[i++]);
            continue;
        }
        size_t length = utf8Length(p + i, n - i);
        if (length == 0) {  // a broken sequence: one byte of it at a time
            *to++ = '?';
            ++replaced;
            ++i;
            continue;
        }
        char32_t c = codePoint({text.data() + i, length});
        i += length;
        auto at = std::lower_bound(
            codePointTable_.begin(), codePointTable_.end(), c,
            [](const std::pair<char32_t, char>& entry, char32_t key) { return entry.first < key; });
        if (at != codePointTable_.end() && at->first == c) {
            *to++ = at->second;
        } else {
            *to++ = '?';
            ++replaced;
        }
    }
    out.resize(static_cast<size_t>(to - out.data()));
    return replaced;
}

}  // namespace vornhost
