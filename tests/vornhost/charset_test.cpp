// Which set a text is in, and text from one set into another, read directly.
#include "tools/vornhost/charset.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using vornhost::CharacterScan;
using vornhost::Recoder;

CharacterScan scan(const std::string& text) {
    return vornhost::scanCharacters(
        {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
}

std::string guess(const std::string& text) {
    return vornhost::guessedCodeSet(scan(text));
}

// The rule: ASCII needs no set, valid UTF-8 is UTF-8, else the single-byte set that reads more
// bytes next to a letter as letters, Windows-1252 on a tie.
TEST(CharacterScan, GuessesBySetsAndLettersNextToLetters) {
    struct Case {
        std::string text, set;
    } cases[] = {
        {"plain ASCII\r\n", ""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "UTF-8"},
        {"caf\xE9 na\xEFve M\xFCller", "CP1252"},  // cp1252: each a letter; cp850: Ú, ´, ³
        {"caf\x82 M\x81ller se\xA4or", "CP850"},   // cp1252: a quote mark, nothing, a currency
        {"\xE9 \xE9", "CP1252"},                   // no letter beside: a tie
        {"caf\xC3", "CP1252"},                     // a sequence cut by the end
        {"\xC0\xAF", "CP1252"},                    // overlong
        {"\xED\xA0\x80", "CP1252"},                // a surrogate
        {"\xF4\x90\x80\x80", "CP1252"},            // past U+10FFFF
        {std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b'), "UTF-8"},
        {std::string(40, 'a') + "\x82" + std::string(40, 'b'), "CP850"},
    };
    for (const Case& c : cases) EXPECT_EQ(guess(c.text), c.set) << c.text;
}

TEST(CharacterScan, StopsAtTheFirstZeroByteAndSeesUtf16AndMarks) {
    CharacterScan s = scan(std::string("ab\0c\xE9", 5));
    EXPECT_TRUE(s.zeroByte);
    EXPECT_EQ(s.length, 2u);
    EXPECT_FALSE(s.highBytes);
    s = scan(std::string(100, 'x') + std::string(1, '\0'));
    EXPECT_TRUE(s.zeroByte);
    EXPECT_EQ(s.length, 100u);
    EXPECT_TRUE(scan(std::string("T\0A\0B\0L\0E\0", 10)).utf16);
    EXPECT_TRUE(scan(std::string("\0T\0A\0B\0L", 8)).utf16);
    EXPECT_TRUE(scan("\xFF\xFEx").utf16);
    EXPECT_FALSE(scan("TABLE").utf16);
    EXPECT_TRUE(scan("\xEF\xBB\xBFTABLE").utf8Mark);
}

// The words, the tail after them and every place in both: one byte above 127 anywhere is seen,
// and a text of ASCII only (zero bytes included) has none, whatever its length.
TEST(HighBytes, OneAnywhereIsSeen) {
    auto holds = [](const std::string& text) {
        return vornhost::holdsHighBytes(
            {reinterpret_cast<const unsigned char*>(text.data()), text.size()});
    };
    for (size_t length : {0, 1, 7, 8, 31, 32, 33, 64, 70}) {
        std::string ascii(length, 'a');
        if (length > 2) ascii[length / 2] = '\0';
        EXPECT_FALSE(holds(ascii)) << length;
        for (size_t at = 0; at < length; ++at) {
            std::string high = ascii;
            high[at] = static_cast<char>(0x80);
            EXPECT_TRUE(holds(high)) << length << " " << at;
        }
    }
}

std::string recode(const char* from, const char* to, const std::string& text, uint64_t& n) {
    Recoder r(from, to);
    EXPECT_TRUE(r.ready());
    std::string out;
    n = r.recode(text, out);
    return out;
}

TEST(Recoder, WritesAQuestionMarkForEachCharacterTheSetLacksOrCannotRead) {
    struct Case {
        const char *from, *to;
        std::string text, out;
        uint64_t replaced;
    } cases[] = {
        {"utf-8", "cp850", "caf\xC3\xA9 \xE2\x82\xAC\xE6\x97\xA5.", "caf\x82 ??.", 2},
        {"utf-8", "cp1252", "\xE2\x82\xAC\xE2\x80\x9C", "\x80\x93", 0},
        {"utf-8", "utf-8", "a\xC3(b\xE9", "a?(b?", 2},  // broken UTF-8 is mended, not passed on
        {"cp1252", "utf-8", "\x81\xE9", "?\xC3\xA9", 1},
        {"cp850", "cp1252", "\x82\xB0", "\xE9?", 1},  // a box drawing has no place in cp1252
        {"LICS", "utf-8", "\xD7\xE9\xFF", "\xC5\x92\xC3\xA9?", 1},
        {"utf-8", "utf-16le", "a\xE6\x97\xA5", std::string("a\0\xE5\x65", 4), 0},
        {"utf-16le", "utf-8", std::string("a\0\x00\xD8", 4), "a?", 1},  // a lone surrogate
        {"utf-8", "utf-16le", "\xF0\x9F\x98\x80", std::string("\x3D\xD8\x00\xDE", 4), 0},
        {"utf-8", "latin1", "\xF0\x9F\x98\x80x", "?x", 1},
    };
    for (const Case& c : cases) {
        uint64_t n = 0;
        EXPECT_EQ(recode(c.from, c.to, c.text, n), c.out) << c.from << " to " << c.to;
        EXPECT_EQ(n, c.replaced) << c.from << " to " << c.to;
    }
    EXPECT_TRUE(Recoder("cp850", "cp1252").keepsAscii());
    EXPECT_FALSE(Recoder("utf-8", "utf-16le").keepsAscii());
    EXPECT_FALSE(Recoder("utf-8", "no-such-set").ready());
}

// Between sets of single bytes and UTF-8 text goes by tables: every byte there and back.
TEST(Recoder, EveryByteOfASetOfSingleBytesGoesToUtf8AndBack) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    for (const char* set : {"cp1252", "cp850", "cp437", "latin1"}) {
        uint64_t unread = 0, lacked = 0;
        std::string utf8 = recode(set, "utf-8", all, unread);
        std::string back = recode("utf-8", set, utf8, lacked);
        ASSERT_EQ(back.size(), all.size()) << set;
        uint64_t marks = 0;
        for (size_t b = 0; b < all.size(); ++b) {
            if (back[b] == all[b]) continue;
            EXPECT_EQ(back[b], '?') << set << " byte " << b;
            ++marks;
        }
        EXPECT_EQ(marks, unread) << set;
        if (std::string(set) == "cp1252") {
            EXPECT_EQ(unread, 5u);  // 81 8D 8F 90 9D
        }
        EXPECT_EQ(lacked, 0u) << set;
        std::string utf8Again;
        EXPECT_EQ(Recoder(set, "utf-8").recode(all, utf8Again), unread);
        EXPECT_EQ(utf8Again, utf8);
    }
}

TEST(CodeSetNames, AreKnownByIconvAndTheirUsualOtherNames) {
    EXPECT_TRUE(vornhost::codeSetKnown("cp437"));
    EXPECT_TRUE(vornhost::codeSetKnown("LICS"));
    EXPECT_FALSE(vornhost::codeSetKnown("LICS", true));  // read, never written
    EXPECT_FALSE(vornhost::codeSetKnown("klingon"));
    EXPECT_FALSE(vornhost::codeSetKnown(""));
    EXPECT_TRUE(vornhost::sameCodeSet("utf8", "UTF-8"));
    EXPECT_TRUE(vornhost::sameCodeSet("Windows-1252", "cp1252"));
    EXPECT_TRUE(vornhost::sameCodeSet("IBM850", "cp850"));
    EXPECT_FALSE(vornhost::sameCodeSet("cp437", "cp850"));
}

// Which sets are wide is known by their exact names: a name that holds "16" or "32" is not
// enough (iso-8859-16 and cp932 have characters of one byte, or of one and two).
TEST(CodeSetNames, WideSetsAreKnownByExactNames) {
    struct Case {
        const char* name;
        size_t unit;
    } cases[] = {{"UTF-16LE", 2}, {"utf16", 2},       {"UCS-2", 2},
                 {"utf-32be", 4}, {"UCS-4", 4},       {"utf-16//TRANSLIT", 2},
                 {"utf-8", 1},    {"iso-8859-16", 1}, {"cp932", 1},
                 {"IBM-1132", 1}, {"latin1", 1},      {"koi8-r", 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(vornhost::codeUnitBytes(c.name), c.unit) << c.name;
        EXPECT_EQ(vornhost::wideCodeSet(c.name), c.unit > 1) << c.name;
    }
    // A byte a set of one (or one and two) bytes cannot read is one '?', the text after it kept.
    uint64_t n = 0;
    EXPECT_EQ(recode("cp932", "utf-8",
                     "\xFF"
                     "abc",
                     n),
              "?abc");
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(recode("utf-16le", "utf-8",
                     std::string("\x00\xDC"
                                 "a\0",
                                 4),
                     n),
              "?a");
}

// A character the output set lacks is replaced before iconv sees it, so that iconv never stops
// at one: into a set of one or more bytes per character, from UTF-8 and from UTF-16, with text
// of characters it has and lacks by turns.
TEST(Recoder, ReplacesWhatTheOutputSetLacksWhateverTheInputSet) {
    std::string utf8, utf16, expected;
    for (int i = 0; i < 200; ++i) {
        utf8 += "a\xC3\xA9\xE6\x97\xA5";  // a, e acute (cp932 lacks it), a CJK character
        utf16 += std::string("a\0\xE9\0\xE5\x65", 6);
        expected += "a?\x93\xFA";
    }
    uint64_t n = 0;
    EXPECT_EQ(recode("utf-8", "cp932", utf8, n), expected);
    EXPECT_EQ(n, 200u);
    EXPECT_EQ(recode("utf-16le", "cp932", utf16, n), expected);
    EXPECT_EQ(n, 200u);
    // UCS-2 lacks what lies beyond U+FFFF; ISO-2022-JP shifts in and out around what it has.
    EXPECT_EQ(recode("utf-8", "ucs-2le",
                     "a\xF0\x9F\x98\x80"
                     "b",
                     n),
              std::string("a\0?\0b\0", 6));
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(recode("utf-8", "iso-2022-jp", "\xE6\x97\xA5\xC3\xA9\xE6\x97\xA5", n),
              "\x1B$BF|\x1B(B?\x1B$BF|\x1B(B");
    EXPECT_EQ(n, 1u);
}

}  // namespace
