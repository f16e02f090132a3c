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
// cp850 as the DIF and CSV files that name it hold it: 0xD5 is the euro sign where no letter
// stands beside it (LibreOffice writes the euro so, cp858's code), and the dotless i of cp850
// where one does. Shown as cp850; iconv never sees the name.
inline constexpr const char* kCp850Text = "CP850 TEXT";

// The sets a text nobody named may be guessed to be in, besides UTF-8, in the order that breaks
// a tie: Windows-1252 (what spreadsheets assume of DIF), cp850 (the host's), cp437, Latin-9,
// Windows-1251 and KOI8-R (Cyrillic).
inline constexpr size_t kGuessedSets = 6;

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

// The set a text input in `set` is read in: kCp850Text for cp850 where the text holds a byte
// 0xD5, `set` itself otherwise.
std::string textCodeSet(const std::string& set, std::string_view text);

// What one pass over a text found out about its characters, up to its first zero byte.
struct CharacterScan {
    size_t length = 0;       // the bytes before the first zero byte, or all of them
    bool zeroByte = false;   // whether a zero byte ends the text before the input's end
    bool highBytes = false;  // any byte above 127
    bool validUtf8 = true;   // as UTF-8, no broken or overlong sequence, surrogate or > U+10FFFF
    bool utf8Mark = false;   // it begins with the UTF-8 byte-order mark EF BB BF
    bool utf16 = false;      // it begins with a UTF-16 byte-order mark, or every other byte is 0
    // It begins as every DIF text the module writes does, so that vornhost (or the Python
    // package) wrote it, in Windows-1252 unless told otherwise.
    bool ownDif = false;
    // Of a text that is not UTF-8: how well the words that hold its bytes above 127 read in each
    // guessed set (higher is likelier), and how many of those bytes were judged.
    int64_t scores[kGuessedSets] = {};
    uint64_t judged = 0;
};

// The characters of `text`, in one pass that steps over ASCII eight bytes at a time and stops
// at the first zero byte, where the text ends for the filter. Once the text proves not to be
// UTF-8, each word that holds bytes above 127 (a run of ASCII letters and such bytes) is
// judged as each guessed set reads it: a letter's case against its neighbours (`cafÚ` and
// `itÆs` are unlikely), letters of one script through a word (a word of accented Latin letters
// alone, or of Cyrillic mixed with ASCII, is unlikely), punctuation where punctuation stands
// (’ inside a word, “ ” „ … at its ends, – alone), currency signs beside digits, box drawing
// never in a word, control codes never; and, for Latin words, ß after vowels and an accented
// a, e or o after none. The first 16384 such bytes decide.
CharacterScan scanCharacters(std::span<const unsigned char> text);
// The same, the test of whether the text is all ASCII shared out over `threads`.
CharacterScan scanCharacters(std::span<const unsigned char> text, unsigned threads);

// Whether any byte of `text` is above 127: for a text that only needs to know whether it is
// ASCII, a quarter of scanCharacters's work.
bool holdsHighBytes(std::span<const unsigned char> text);

// The set a text nobody named is read in: "" for ASCII (nothing to convert), UTF-8 for valid
// UTF-8, otherwise the guessed set whose reading of the text's words scores best (see
// scanCharacters), and Windows-1252 for a DIF that vornhost wrote unless another set reads it
// far better.
std::string guessedCodeSet(const CharacterScan& scan);

// Whether that set is a guess to be said: not for ASCII, UTF-8, or vornhost's own DIF read as
// written.
bool guessToBeSaid(const CharacterScan& scan);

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
    bool euroAtD5_ = false;                            // reading kCp850Text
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
    bool lackedMet_ = false;     // a character the set lacks was met: each is asked from then on
    std::string filtered_;
};

// Appends a Unicode code point to `out` as UTF-8.
void appendUtf8(std::string& out, char32_t c);

}  // namespace vornhost
