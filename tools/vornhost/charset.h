// Character sets: which one a text is in, and text from one set into another. Sets are named as
// the C library's iconv names them (utf-8, cp1252, cp850, cp437, latin1, ...), and LICS, Lotus
// 1-2-3's own set, which vornhost reads with a table of its own.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vornhost {

// The sets vornhost picks by itself: UTF-8 for what stays in the process, cp850 for sheet
// streams (the host's set, which they declare), Windows-1252 for the DIF text it writes.
inline constexpr const char* kUtf8 = "UTF-8";
inline constexpr const char* kCp850 = "CP850";
inline constexpr const char* kCp1252 = "CP1252";
inline constexpr const char* kLics = "LICS";

// Whether `name` names a set vornhost can read or, with `output`, write (LICS is only read).
bool codeSetKnown(const std::string& name, bool output = false);

// The usual names, for a message about one that is not known.
const char* commonCodeSets();

// Whether two names mean the same set: "utf8" and "UTF-8", "cp1252" and "windows-1252".
bool sameCodeSet(const std::string& a, const std::string& b);

// The bytes of a set's code unit: 2 for UTF-16 (and UCS-2), 4 for UTF-32 (and UCS-4), known by
// an exact table of their names; 1 for every other set. A wide set's text holds zero bytes and
// is not ASCII where its characters are; an unreadable unit of it is skipped whole.
size_t codeUnitBytes(const std::string& name);
bool wideCodeSet(const std::string& name);

// How a set is named to people: "utf-8", "cp850".
std::string codeSetName(const std::string& name);

// What one pass over a text found out about its characters, up to its first zero byte.
struct CharacterScan {
    size_t length = 0;       // the bytes before the first zero byte, or all of them
    bool zeroByte = false;   // whether a zero byte ends the text before the input's end
    bool highBytes = false;  // any byte above 127
    bool validUtf8 = true;   // as UTF-8, no broken or overlong sequence, surrogate or > U+10FFFF
    bool utf8Mark = false;   // it begins with the UTF-8 byte-order mark EF BB BF
    bool utf16 = false;      // it begins with a UTF-16 byte-order mark, or every other byte is 0
    // Bytes above 127 next to an ASCII letter that Windows-1252 and cp850 read as letters.
    uint64_t lettersAs1252 = 0, lettersAs850 = 0;
};

// The characters of `text`, in one pass that steps over ASCII eight bytes at a time and stops
// at the first zero byte, where the text ends for the filter.
CharacterScan scanCharacters(std::span<const unsigned char> text);

// Whether any byte of `text` is above 127: for a text that only needs to know whether it is
// ASCII, a quarter of scanCharacters's work.
bool holdsHighBytes(std::span<const unsigned char> text);

// The set a text nobody named is read in: "" for ASCII (nothing to convert), UTF-8 for valid
// UTF-8, otherwise Windows-1252 or cp850, whichever reads more of its high bytes as letters
// next to letters (Windows-1252 on a tie, as spreadsheets assume for DIF).
std::string guessedCodeSet(const CharacterScan& scan);

// Text from one set into another. A character the output set lacks, or bytes the input set
// does not read, become '?' and are counted. One recoder per thread.
class Recoder {
  public:
    Recoder(const std::string& from, const std::string& to);
    ~Recoder();
    Recoder(const Recoder&) = delete;
    Recoder& operator=(const Recoder&) = delete;

    // False when iconv could not make the conversion (an unknown name).
    bool ready() const { return ready_; }
    // Whether ASCII text comes out as it went in, so that an ASCII text needs no converting.
    bool keepsAscii() const { return keepsAscii_; }
    // Appends `text` in the output set to `out`; returns how many characters became '?'.
    uint64_t recode(std::string_view text, std::string& out);

  private:
    uint64_t decode(std::string_view text, std::string& utf8);
    uint64_t encode(std::string_view utf8, std::string& out);
    uint64_t throughIconv(std::string_view text, std::string& out);
    // Between sets of single bytes, and from one into UTF-8 or back, a character at a time by
    // tables made with iconv once, which is several times faster than iconv on the text.
    void makeTables(const std::string& from, const std::string& to);
    uint64_t byBytes(std::string_view text, std::string& out) const;
    uint64_t fromUtf8ByCodePoints(std::string_view text, std::string& out) const;

    // The text without the characters the output set lacks, each replaced by '?' (`utf8` itself
    // when it has every one, else `filtered_`): iconv, handed a character it cannot write, stops
    // and converts again from where it started, some microseconds a character.
    std::string_view withoutLacked(std::string_view utf8, uint64_t& replaced);
    bool lacks(char32_t c);

    iconv_t decoder_ = reinterpret_cast<iconv_t>(-1);  // input set to UTF-8, unless either is
    iconv_t encoder_ = reinterpret_cast<iconv_t>(-1);  // UTF-8 to the output set, unless it is
    iconv_t prober_ = reinterpret_cast<iconv_t>(-1);   // the same, asked one character at a time
    bool fromUtf8_ = false, fromLics_ = false, toUtf8_ = false, ready_ = true, keepsAscii_ = false;
    size_t inputUnit_ = 1;  // the bytes an unreadable input character is taken to be
    std::string question_;  // '?' in the output set
    std::string middle_;    // the UTF-8 between the two steps
    // Each input byte's output, when the input set has single bytes and ASCII stays ASCII.
    struct Mapped {
        char bytes[4];
        uint8_t length, replaced;
    };
    std::vector<Mapped> byteTable_;
    // From UTF-8 into a set of single bytes: its characters above 127, by code point.
    std::vector<std::pair<char32_t, char>> codePointTable_;
    // Into any other set: what iconv answered of each character asked, two bits a code point
    // (0 not asked, 1 written, 2 lacked), a plane of 65536 at a time as characters of it come.
    std::vector<std::vector<uint8_t>> answers_;
    bool asciiWritten_ = false;  // every ASCII character is written (asked once, all together)
    std::string filtered_;
};

// Appends a Unicode code point to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace vornhost
