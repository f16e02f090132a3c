#include "tools/vornhost/charset.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "tools/vornhost/code_page_850.h"
#include "tools/vornhost/workers.h"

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

// What a byte is in a guessed set, for the guess: its kind in the low four bits, then whether
// it is an upper-case letter and whether a vowel, and in the top two bits a mark of a Latin
// letter the guess weighs.
enum Kind : uint8_t {
    kOther,       // an ASCII byte that is not a letter
    kLatin,       // a Latin letter
    kCyrillic,    // a Cyrillic letter
    kQuote,       // ‘ “ ” ‹ › « », at either end of a word
    kDash,        // – —
    kEllipsis,    // …
    kMoney,       // € £ ¥ ¢
    kOtherMoney,  // ¤ ₧ ƒ
    kBox,         // box drawing, blocks and shades
    kSymbol,      // any other sign: ° ± ² ª µ, a Greek letter of cp437's mathematics, ...
    kOpening,     // ¿ ¡
    kSpace,       // the no-break space
    kControl,     // a C1 control, or a byte the set leaves undefined
    kEuroOrI,     // cp850's 0xD5: the euro sign beside no letter, else the dotless i
    kApostrophe,  // ’
    kLowQuote,    // ‚ „, which open a quotation
};
constexpr uint8_t kUpper = 0x10, kVowel = 0x20;
enum Mark : uint8_t { kNoMark, kAcute, kGrave, kSharpS };  // acute or circumflex on a, e, o

constexpr Kind kindOf(uint8_t c) {
    return static_cast<Kind>(c & 0x0F);
}

constexpr bool isLetterClass(uint8_t c) {
    return kindOf(c) == kLatin || kindOf(c) == kCyrillic;
}

// Bytes 0x80-0xFF of each guessed set, made from the sets' Unicode tables.
struct GuessedSet {
    const char* name;  // as iconv names it
    uint8_t classes[128];
};
constexpr GuessedSet kSets[kGuessedSets] = {
    {"CP1252",
     {0x06, 0x0c, 0x0f, 0x07, 0x0f, 0x05, 0x09, 0x09, 0x09, 0x09, 0x11, 0x03, 0x31, 0x0c, 0x11,
      0x0c, 0x0c, 0x03, 0x0e, 0x03, 0x03, 0x09, 0x04, 0x04, 0x09, 0x09, 0x01, 0x03, 0x21, 0x0c,
      0x01, 0x31, 0x0b, 0x0a, 0x06, 0x06, 0x07, 0x06, 0x09, 0x09, 0x09, 0x09, 0x09, 0x03, 0x09,
      0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x03,
      0x09, 0x09, 0x09, 0x0a, 0xb1, 0x71, 0x71, 0x31, 0x31, 0x31, 0x31, 0x11, 0xb1, 0x71, 0x71,
      0x31, 0x31, 0x31, 0x31, 0x31, 0x11, 0x11, 0xb1, 0x71, 0x71, 0x31, 0x31, 0x09, 0x31, 0x31,
      0x31, 0x31, 0x31, 0x31, 0x11, 0xc1, 0xa1, 0x61, 0x61, 0x21, 0x21, 0x21, 0x21, 0x01, 0xa1,
      0x61, 0x61, 0x21, 0x21, 0x21, 0x21, 0x21, 0x01, 0x01, 0xa1, 0x61, 0x61, 0x21, 0x21, 0x09,
      0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x01, 0x21}},
    {"CP850",
     {0x11, 0x21, 0x61, 0x61, 0x21, 0xa1, 0x21, 0x01, 0x61, 0x21, 0xa1, 0x21, 0x21, 0x21, 0x31,
      0x31, 0x71, 0x21, 0x31, 0x61, 0x21, 0xa1, 0x21, 0x21, 0x21, 0x31, 0x31, 0x21, 0x06, 0x31,
      0x09, 0x07, 0x61, 0x21, 0x61, 0x21, 0x01, 0x11, 0x09, 0x09, 0x0a, 0x09, 0x09, 0x09, 0x09,
      0x0a, 0x03, 0x03, 0x08, 0x08, 0x08, 0x08, 0x08, 0x71, 0x71, 0xb1, 0x09, 0x08, 0x08, 0x08,
      0x08, 0x06, 0x06, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x21, 0x31, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x08, 0x07, 0x01, 0x11, 0x71, 0x31, 0xb1, 0x0d, 0x31, 0x31, 0x31, 0x08,
      0x08, 0x08, 0x08, 0x09, 0x31, 0x08, 0x71, 0xc1, 0x71, 0xb1, 0x21, 0x31, 0x09, 0x01, 0x11,
      0x31, 0x31, 0x31, 0x21, 0x31, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09,
      0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x08, 0x0b}},
    {"CP437",
     {0x11, 0x21, 0x61, 0x61, 0x21, 0xa1, 0x21, 0x01, 0x61, 0x21, 0xa1, 0x21, 0x21, 0x21, 0x31,
      0x31, 0x71, 0x21, 0x31, 0x61, 0x21, 0xa1, 0x21, 0x21, 0x21, 0x31, 0x31, 0x06, 0x06, 0x06,
      0x07, 0x07, 0x61, 0x21, 0x61, 0x21, 0x01, 0x11, 0x09, 0x09, 0x0a, 0x09, 0x09, 0x09, 0x09,
      0x0a, 0x03, 0x03, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x09, 0xc1, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09,
      0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09,
      0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x08, 0x0b}},
    {"ISO-8859-15",
     {0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c,
      0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c, 0x0c,
      0x0c, 0x0c, 0x0b, 0x0a, 0x06, 0x06, 0x06, 0x06, 0x11, 0x09, 0x01, 0x09, 0x09, 0x03, 0x09,
      0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x11, 0x09, 0x09, 0x09, 0x01, 0x09, 0x09, 0x03,
      0x31, 0x21, 0x31, 0x0a, 0xb1, 0x71, 0x71, 0x31, 0x31, 0x31, 0x31, 0x11, 0xb1, 0x71, 0x71,
      0x31, 0x31, 0x31, 0x31, 0x31, 0x11, 0x11, 0xb1, 0x71, 0x71, 0x31, 0x31, 0x09, 0x31, 0x31,
      0x31, 0x31, 0x31, 0x31, 0x11, 0xc1, 0xa1, 0x61, 0x61, 0x21, 0x21, 0x21, 0x21, 0x01, 0xa1,
      0x61, 0x61, 0x21, 0x21, 0x21, 0x21, 0x21, 0x01, 0x01, 0xa1, 0x61, 0x61, 0x21, 0x21, 0x09,
      0x21, 0x21, 0x21, 0x21, 0x21, 0x21, 0x01, 0x21}},
    {"CP1251",
     {0x12, 0x12, 0x0f, 0x02, 0x0f, 0x05, 0x09, 0x09, 0x06, 0x09, 0x12, 0x03, 0x12, 0x12, 0x12,
      0x12, 0x02, 0x03, 0x0e, 0x03, 0x03, 0x09, 0x04, 0x04, 0x0c, 0x09, 0x02, 0x03, 0x02, 0x02,
      0x02, 0x02, 0x0b, 0x12, 0x02, 0x12, 0x07, 0x12, 0x09, 0x09, 0x12, 0x09, 0x12, 0x03, 0x09,
      0x09, 0x09, 0x12, 0x09, 0x09, 0x12, 0x02, 0x02, 0x09, 0x09, 0x09, 0x02, 0x09, 0x02, 0x03,
      0x02, 0x12, 0x02, 0x02, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
      0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
      0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
      0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
      0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02}},
    {"KOI8-R",
     {0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x08, 0x09, 0x08, 0x09, 0x09, 0x09, 0x09, 0x09, 0x0b, 0x09, 0x09, 0x09,
      0x09, 0x09, 0x08, 0x08, 0x08, 0x02, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x12, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
      0x08, 0x08, 0x08, 0x09, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
      0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x02,
      0x02, 0x02, 0x02, 0x02, 0x02, 0x02, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
      0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12,
      0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12, 0x12}},
};
constexpr size_t kCp1252At = 0, kCp850At = 1;

bool isAsciiLetter(unsigned char b) {
    return (b | 0x20) >= 'a' && (b | 0x20) <= 'z';
}

bool isDigit(unsigned char b) {
    return b >= '0' && b <= '9';
}

// A byte of a word: an ASCII letter or a byte above 127.
bool inWord(unsigned char b) {
    return b >= 0x80 || isAsciiLetter(b);
}

uint8_t asciiClass(unsigned char b) {
    if (!isAsciiLetter(b)) return kOther;
    auto lower = static_cast<unsigned char>(b | 0x20);
    bool vowel = lower == 'a' || lower == 'e' || lower == 'i' || lower == 'o' || lower == 'u' ||
                 lower == 'y';
    return static_cast<uint8_t>(kLatin | (b < 'a' ? kUpper : 0) | (vowel ? kVowel : 0));
}

// Whether cp850 reads the byte as a letter.
bool letterInCp850(unsigned char b) {
    return b < 0x80 ? isAsciiLetter(b) : kindOf(kSets[kCp850At].classes[b - 0x80]) == kLatin;
}

// Whether cp850's 0xD5 at `at` of the `n` bytes at `p` is the euro sign: no letter stands
// beside it (see kCp850Text).
bool euroInCp850(const unsigned char* p, size_t n, size_t at) {
    return !(at > 0 && letterInCp850(p[at - 1])) && !(at + 1 < n && letterInCp850(p[at + 1]));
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
// `question` and steps over `skip(at)` bytes, or stops where `skip` gives 0, with `*stoppedAt`
// the bytes of `in` it took. Returns the number of characters it could not take.
template <class Skip>
uint64_t runIconv(iconv_t cd, std::string_view in, std::string& out, const std::string& question,
                  Skip skip, size_t* stoppedAt = nullptr) {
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
        if (n == 0) break;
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
    if (stoppedAt) *stoppedAt = static_cast<size_t>(from - in.data());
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

size_t codeUnitBytes(const std::string& name) {
    // iconv's names of UTF-16, UTF-32 and their older kin, as folded; a name may end in iconv's
    // "//" suffixes (//TRANSLIT). Any other set has characters of one byte or of a varying
    // number of bytes none of which is zero.
    static const std::pair<const char*, size_t> kWide[] = {{"UTF16", 2},
                                                           {"UTF16LE", 2},
                                                           {"UTF16BE", 2},
                                                           {"UCS2", 2},
                                                           {"UCS2LE", 2},
                                                           {"UCS2BE", 2},
                                                           {"UNICODE", 2},
                                                           {"UNICODELITTLE", 2},
                                                           {"UNICODEBIG", 2},
                                                           {"CSUNICODE", 2},
                                                           {"ISO10646/UCS2", 2},
                                                           {"UTF32", 4},
                                                           {"UTF32LE", 4},
                                                           {"UTF32BE", 4},
                                                           {"UCS4", 4},
                                                           {"UCS4LE", 4},
                                                           {"UCS4BE", 4},
                                                           {"CSUCS4", 4},
                                                           {"ISO10646", 4},
                                                           {"ISO10646/UCS4", 4},
                                                           {"106461:1993", 4},
                                                           {"106461:1993/UCS4", 4},
                                                           {"WCHART", sizeof(wchar_t)}};
    std::string f = folded(name);
    f = f.substr(0, f.find("//"));
    for (const auto& [set, unit] : kWide)
        if (f == set) return unit;
    return 1;
}

bool wideCodeSet(const std::string& name) {
    return codeUnitBytes(name) > 1;
}

std::string codeSetName(const std::string& name) {
    if (name == kCp850Text) return "cp850";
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

namespace {

// The text every DIF the module writes begins with.
constexpr char kOwnDifStart[] = "TABLE\n0,1\n\"Sheet1\"\nVECTORS\n0,";
constexpr uint64_t kJudgedBytes = 16384;

// How likely a letter of class `c` is between `before` and `after` (kOther for none) in a
// word of `letters` letters, `ascii` of them ASCII, in one set's reading.
int64_t judgeLetter(uint8_t c, uint8_t before, uint8_t after, bool asciiAfter, size_t letters,
                    size_t ascii, bool digitBeside) {
    const bool upper = c & kUpper, letterBefore = isLetterClass(before),
               letterAfter = isLetterClass(after);
    if (kindOf(c) == kCyrillic) {
        if (ascii > 0) return -3;  // a Cyrillic letter in a word of Latin ones
    } else if (ascii == 0 && letters >= 3) {
        return -1;  // Latin words hold ASCII letters beside their accented ones
    }
    if (!letterBefore && !letterAfter) return digitBeside || upper ? 0 : 2;  // à, è, é as words
    int64_t score = upper ? 2 : 3;  // most letters of a text are small
    if (upper && letterBefore && !(before & kUpper)) score -= 4;  // cafÚ, itÆs
    if (upper && letterBefore && (before & kUpper) && letterAfter && !(after & kUpper))
        score -= 3;                                                           // SÆo
    if (!upper && letterAfter && (after & kUpper) && asciiAfter) score -= 4;  // äZitat
    const bool vowelBefore = letterBefore && (before & kVowel),
               vowelAfter = letterAfter && (after & kVowel);
    switch (c >> 6) {
        case kSharpS:  // after a vowel; never at a word's start, seldom after a consonant
            score += !letterBefore ? -3 : vowelBefore ? 1 : -1;
            break;
        case kAcute:  // á é ó (â ê ô): seldom after a vowel, less still between two
            score -= vowelBefore ? (vowelAfter ? 2 : 1) : 0;
            break;
        case kGrave:  // à è ò end words or stand alone, and hardly begin one
            score -= (!letterBefore && letters >= 3 ? 3 : 0) + (vowelBefore ? 1 : 0);
            break;
        default:
            break;
    }
    return score;
}

// How likely one set's reading of the word `w` of `m` bytes is; `digitBeside` when a digit
// stands next to it, or a space and then a digit.
int64_t judgeWord(const GuessedSet& set, const unsigned char* w, size_t m, bool digitBeside) {
    auto classAt = [&](size_t k) -> uint8_t {
        if (k >= m) return kOther;
        if (w[k] < 0x80) return asciiClass(w[k]);
        uint8_t c = set.classes[w[k] - 0x80];
        if (kindOf(c) != kEuroOrI) return c;
        return euroInCp850(w, m, k) ? kMoney : kLatin;
    };
    size_t letters = 0, ascii = 0, boxes = 0;
    for (size_t k = 0; k < m; ++k) {
        uint8_t c = classAt(k);
        letters += isLetterClass(c);
        ascii += w[k] < 0x80;  // every ASCII byte of a word is a letter
        boxes += kindOf(c) == kBox;
    }
    int64_t score = 0;
    size_t lettersBefore = 0;
    for (size_t k = 0; k < m; ++k) {
        const uint8_t c = classAt(k);
        const size_t lettersAfter = letters - lettersBefore - isLetterClass(c);
        const bool inside = lettersBefore > 0 && lettersAfter > 0;
        const bool atStart = lettersBefore == 0 && lettersAfter > 0,
                   atEnd = lettersBefore > 0 && lettersAfter == 0;
        lettersBefore += isLetterClass(c);
        if (w[k] < 0x80) continue;
        const uint8_t before = k > 0 ? classAt(k - 1) : uint8_t{kOther}, after = classAt(k + 1);
        switch (kindOf(c)) {
            case kLatin:
            case kCyrillic:
                // A byte thrice over is a line of box drawing or a rule, not three letters.
                if (k > 0 && k + 1 < m && w[k - 1] == w[k] && w[k + 1] == w[k]) {
                    score -= 3;
                    break;
                }
                score += judgeLetter(c, before, after, k + 1 < m && w[k + 1] < 0x80, letters, ascii,
                                     digitBeside);
                break;
            case kApostrophe:
                score += inside || atStart || atEnd ? 3 : 1;
                break;
            case kQuote:
                score += inside ? -2 : atStart || atEnd ? 3 : 1;
                break;
            case kLowQuote:
                score += atStart ? 3 : inside || atEnd ? -2 : 1;
                break;
            case kDash:
                score += m == 1 ? 2 : 1;
                break;
            case kEllipsis:
                score += inside ? -2 : atEnd ? 3 : 1;
                break;
            case kOpening:
                score += atStart ? 2 : -1;
                break;
            case kMoney:
                score += inside ? -3 : digitBeside ? 3 : atStart || atEnd ? -1 : 2;
                break;
            case kOtherMoney:
                score += inside ? -3 : digitBeside ? 1 : 0;
                break;
            case kBox:
                score += letters > 0 ? -4 : boxes >= 2 ? 2 : 0;  // lines of them, never in words
                break;
            case kSymbol:
                score += inside ? -3 : atStart || atEnd ? -1 : 0;
                break;
            case kSpace:
                score += inside ? -2 : 0;
                break;
            case kControl:
                score -= 6;
                break;
            default:
                break;
        }
    }
    return score;
}

// Judges the word around the byte above 127 at `at` in every guessed set; returns its end.
size_t judgeWordAt(const unsigned char* p, size_t n, size_t at, CharacterScan& scan) {
    size_t begin = at, end = at + 1;
    while (begin > 0 && inWord(p[begin - 1])) --begin;
    while (end < n && inWord(p[end])) ++end;
    auto digit = [&](size_t i) { return i < n && isDigit(p[i]); };
    bool digitBeside = (begin >= 1 && digit(begin - 1)) ||
                       (begin >= 2 && p[begin - 1] == ' ' && digit(begin - 2)) || digit(end) ||
                       (end < n && p[end] == ' ' && digit(end + 1));
    // A word's first bytes tell its set; a long run of them (no text has) is not judged whole.
    size_t judged = std::min<size_t>(end - begin, 64);
    for (size_t s = 0; s < kGuessedSets; ++s)
        scan.scores[s] += judgeWord(kSets[s], p + begin, judged, digitBeside);
    for (size_t i = begin; i < begin + judged; ++i) scan.judged += p[i] >= 0x80;
    return end;
}

size_t bestGuess(const CharacterScan& scan) {
    size_t best = 0;
    for (size_t s = 1; s < kGuessedSets; ++s)
        if (scan.scores[s] > scan.scores[best]) best = s;
    return best;
}

// A DIF vornhost wrote is read as the Windows-1252 it writes, unless that reads it badly and
// another set well (one written with --to-code).
bool ownDifAsWritten(const CharacterScan& scan) {
    return scan.ownDif && !(scan.scores[kCp1252At] < 0 && scan.scores[bestGuess(scan)] > 0);
}

}  // namespace

CharacterScan scanCharacters(std::span<const unsigned char> text) {
    CharacterScan scan;
    const unsigned char* p = text.data();
    const size_t n = text.size();
    scan.utf8Mark = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF;
    scan.utf16 = (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) ||
                 zeroInEveryOtherByte(text);
    scan.ownDif =
        n >= sizeof kOwnDifStart - 1 && std::memcmp(p, kOwnDifStart, sizeof kOwnDifStart - 1) == 0;
    size_t i = 0;
    size_t judgedTo = 0;  // the words before this are judged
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
        if (scan.validUtf8) {
            if (size_t length = utf8Length(p + i, n - i)) {
                i += length;
                continue;
            }
            // Not UTF-8: its words are judged from its start, those passed over included.
            scan.validUtf8 = false;
            i = 0;
            continue;
        }
        if (i >= judgedTo && scan.judged < kJudgedBytes) judgedTo = judgeWordAt(p, n, i, scan);
        ++i;
    }
    scan.length = std::min(i, n);
    return scan;
}

CharacterScan scanCharacters(std::span<const unsigned char> text, unsigned threads) {
    // Most tables are ASCII: that is tested on the threads, a share of the text each, and only
    // a text that holds a byte above 127 or a zero byte is scanned as above.
    constexpr size_t kShare = size_t{4} << 20;
    const size_t n = text.size();
    if (threads <= 1 || n < 2 * kShare) return scanCharacters(text);
    const size_t shares = (n + kShare - 1) / kShare;
    std::atomic<bool> plain{true};
    runOnThreads(shares, threads, [&](size_t k) {
        const unsigned char* p = text.data() + k * kShare;
        const unsigned char* end = text.data() + std::min(n, (k + 1) * kShare);
        uint64_t found = 0;
        for (; end - p >= 32 && plain.load(std::memory_order_relaxed); p += 32)
            found |= special(p) | special(p + 8) | special(p + 16) | special(p + 24);
        for (; p < end; ++p) found |= *p == 0 || *p >= 0x80;
        if (found) plain = false;
    });
    if (!plain) return scanCharacters(text);
    CharacterScan scan = scanCharacters(text.first(64));  // what the text's start tells
    scan.length = n;
    return scan;
}

std::string guessedCodeSet(const CharacterScan& scan) {
    if (!scan.highBytes) return "";
    if (scan.validUtf8) return kUtf8;
    return kSets[ownDifAsWritten(scan) ? kCp1252At : bestGuess(scan)].name;
}

bool guessToBeSaid(const CharacterScan& scan) {
    return scan.highBytes && !scan.validUtf8 && !ownDifAsWritten(scan);
}

std::string textCodeSet(const std::string& set, std::string_view text) {
    bool euro = sameCodeSet(set, kCp850) && text.find('\xD5') != std::string_view::npos;
    return euro ? kCp850Text : set;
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
    euroAtD5_ = from == kCp850Text;
    toUtf8_ = sameCodeSet(to, kUtf8);
    inputUnit_ = codeUnitBytes(from);
    if (!fromUtf8_ && !fromLics_ && !euroAtD5_) {
        decoder_ = iconv_open("UTF-8", from.c_str());
        ready_ = decoder_ != kNoConversion;
    }
    if (!toUtf8_) {
        encoder_ = iconv_open(to.c_str(), "UTF-8");
        ready_ = ready_ && encoder_ != kNoConversion;
        // The UTFs, UTF-32's kin and GB18030 write every character of valid UTF-8.
        std::string f = folded(to);
        if (f.rfind("UTF", 0) != 0 && codeUnitBytes(to) != 4 && f.rfind("GB18030", 0) != 0)
            prober_ = iconv_open(to.c_str(), "UTF-8");
    }
    if (prober_ != kNoConversion) {
        std::string ascii, out;
        for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
        asciiWritten_ =
            runIconv(prober_, ascii, out, "", [](const char*, size_t) { return size_t{1}; }) == 0;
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
    if (prober_ != kNoConversion) iconv_close(prober_);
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
    if (euroAtD5_) {
        auto p = reinterpret_cast<const unsigned char*>(text.data());
        const size_t n = text.size();
        utf8.reserve(utf8.size() + n + n / 2);
        for (size_t i = 0; i < n; ++i) {
            if (p[i] < 0x80) {
                utf8 += static_cast<char>(p[i]);
            } else if (p[i] == 0xD5 && euroInCp850(p, n, i)) {
                appendUtf8(utf8, 0x20AC);
            } else {
                appendCodePage850AsUtf8(utf8, p[i]);
            }
        }
        return 0;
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

bool Recoder::lacks(char32_t c) {
    if (c < 0x80 && asciiWritten_) return false;
    size_t plane = c >> 16, at = (c & 0xFFFF) >> 2, shift = (c & 3) * 2;
    if (answers_.size() <= plane) answers_.resize(plane + 1);
    std::vector<uint8_t>& answers = answers_[plane];
    if (answers.empty()) answers.resize(0x10000 / 4);
    unsigned answer = answers[at] >> shift & 3;
    if (answer == 0) {
        std::string utf8, out;
        appendUtf8(utf8, c);
        bool written =
            runIconv(prober_, utf8, out, "", [](const char*, size_t left) { return left; }) == 0;
        answer = written ? 1 : 2;
        answers[at] = static_cast<uint8_t>(answers[at] | answer << shift);
    }
    return answer == 2;
}

std::string_view Recoder::withoutLacked(std::string_view utf8, uint64_t& replaced) {
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    bool copying = false;
    size_t kept = 0;  // the bytes before this not yet copied to filtered_
    for (size_t i = 0; i < n;) {
        if (asciiWritten_ && n - i >= 8 && !special(p + i)) {
            i += 8;
            continue;
        }
        size_t length = p[i] < 0x80 ? 1 : utf8Length(p + i, n - i);
        if (length != 0 && !lacks(length == 1 ? p[i] : codePoint(utf8.substr(i, length)))) {
            i += length;
            continue;
        }
        if (!copying) filtered_.clear();
        copying = true;
        filtered_.append(utf8.data() + kept, i - kept);
        filtered_ += '?';
        ++replaced;
        i += length ? length : 1;  // a broken sequence, a byte at a time
        kept = i;
    }
    if (!copying) return utf8;
    filtered_.append(utf8.data() + kept, n - kept);
    return filtered_;
}

uint64_t Recoder::encode(std::string_view utf8, std::string& out) {
    if (!codePointTable_.empty()) return fromUtf8ByCodePoints(utf8, out);
    if (prober_ != kNoConversion && !lackedMet_) {
        // Until the set first lacks a character, iconv takes the text as it comes: asking after
        // each character would cost more than iconv's own work.
        size_t taken = 0;
        runIconv(
            encoder_, utf8, out, question_, [](const char*, size_t) { return size_t{0}; }, &taken);
        if (taken == utf8.size()) return 0;
        lackedMet_ = true;
        utf8.remove_prefix(taken);
    }
    uint64_t replaced = 0;
    std::string_view had = prober_ == kNoConversion ? utf8 : withoutLacked(utf8, replaced);
    return replaced + runIconv(encoder_, had, out, question_, [](const char* at, size_t left) {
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
    if (fromUtf8_ && !codePointTable_.empty()) return fromUtf8ByCodePoints(text, out);
    return throughIconv(text, out);
}

void Recoder::makeTables(const std::string& from, const std::string& to) {
    const bool toBytes = !toUtf8_ && singleBytes(to);
    const bool fromBytes = !fromUtf8_ && !euroAtD5_ && (fromLics_ || singleBytes(from));
    if (keepsAscii_ && fromBytes && (toUtf8_ || toBytes)) {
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
        return;
    }
    if (!toBytes) return;
    // The UTF-8 between the steps goes into a set of single bytes by a table where the set
    // writes ASCII as it is: the characters above 127 of the set, each kept where iconv writes
    // it back as the byte it came from.
    std::string ascii, back;
    for (int c = 1; c < 0x80; ++c) ascii += static_cast<char>(c);
    if (encode(ascii, back) != 0 || back != ascii) return;
    Recoder reader(to, kUtf8);
    std::string utf8;
    std::vector<std::pair<char32_t, char>> table;  // encode takes it only once it is whole
    for (int b = 0x80; b <= 0xFF; ++b) {
        utf8.clear();
        back.clear();
        if (reader.throughIconv(std::string(1, static_cast<char>(b)), utf8) || encode(utf8, back) ||
            back.size() != 1 || back[0] != static_cast<char>(b))
            continue;
        size_t length =
            utf8Length(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
        if (length != utf8.size()) continue;
        table.emplace_back(codePoint(utf8), static_cast<char>(b));
    }
    std::sort(table.begin(), table.end());
    // A set with no character above 127 (ASCII) still needs a table, or iconv runs again.
    if (table.empty()) table.emplace_back(0, '?');
    codePointTable_ = std::move(table);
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
