// Which set a text is in, and text from one set into another, read directly.
#include "tools/vornhost/charset.h"

#include <gtest/gtest.h>

#include <span>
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

std::string recode(const char* from, const char* to, const std::string& text, uint64_t& n) {
    Recoder r(from, to);
    EXPECT_TRUE(r.ready());
    std::string out;
    n = r.recode(text, out);
    return out;
}

// ASCII needs no set and valid UTF-8 is UTF-8, whatever else its bytes could be.
TEST(CharacterScan, AsciiNeedsNoSetAndUtf8IsUtf8) {
    EXPECT_EQ(guess("plain ASCII\r\n"), "");
    EXPECT_EQ(guess("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"), "UTF-8");
    EXPECT_EQ(guess(std::string(40, 'a') + "\xC3\xA9" + std::string(40, 'b')), "UTF-8");
    // Broken, overlong, surrogate and past U+10FFFF: not UTF-8, so a set of single bytes.
    for (const char* text : {"caf\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"})
        EXPECT_NE(guess(text), "UTF-8") << text;
}

// Texts in each guessed set, written by iconv from UTF-8, with and without typographic
// punctuation: each is guessed to be in a set that reads it as it was written (where two sets
// agree on every byte of a text, the first of them is named), and the guess is to be said.
TEST(CharacterScan, GuessesASetThatReadsTheTextAsWritten) {
    struct Case {
        const char* set;   // the text is written in
        std::string text;  // UTF-8
        const char* guessed;
    } cases[] = {
        {"cp1252", "Le caf\xC3\xA9 est ferm\xC3\xA9 \xC3\xA0 midi, tr\xC3\xA8s bien.", "CP1252"},
        {"cp1252",
         "M\xC3\xBCller a\xC3\x9F gro\xC3\x9F"
         "e \xC3\x84pfel",
         "CP1252"},
        {"cp1252",
         "it\xE2\x80\x99s \xE2\x80\x9E"
         "Zitat\xE2\x80\x9C \xE2\x80\x93 caf\xC3\xA9 \xE2\x80\xA6",
         "CP1252"},
        {"cp1252",
         "5 \xE2\x82\xAC und \xC2\xA3"
         "10",
         "CP1252"},
        {"cp1252", "caf\xC3\xA9", "CP1252"},
        {"cp850", "Le caf\xC3\xA9 est ferm\xC3\xA9 \xC3\xA0 midi, tr\xC3\xA8s bien.", "CP850"},
        {"cp850",
         "M\xC3\xBCller \xC2\xAB"
         "Zitat\xC2\xBB gr\xC3\xB6\xC3\x9F"
         "er",
         "CP850"},
        {"cp850", "caf\xC3\xA9", "CP850"},
        // Accents that read as letters in Windows-1252 too: ß, ã, Ó.
        {"cp850",
         "Die Stra\xC3\x9F"
         "e ist gro\xC3\x9F, hei\xC3\x9Ft das Ma\xC3\x9F?",
         "CP850"},
        {"cp850", "S\xC3\xA3o Paulo n\xC3\xA3o \xC3\xA9 Jo\xC3\xA3o", "CP850"},
        {"cp850",
         "\xC3\x93scar \xC3\x93"
         "bidos",
         "CP850"},
        // The euro at 0xD5, as cp858 and LibreOffice write it.
        {"cp858", "Preis: 5 \xE2\x82\xAC und 10 \xE2\x82\xAC", "CP850"},
        {"cp437", "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97 M\xC3\xBCller caf\xC3\xA9",
         "CP850"},
        // Lines that cp850 draws otherwise (its letters and signs at 0xB5-0xDE).
        {"cp437",
         "\xE2\x95\x92\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x95\n"
         "\xE2\x95\x98\xE2\x95\x90\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9B",
         "CP437"},
        {"iso-8859-15",
         "Preis: 5 \xE2\x82\xAC, \xC5\xA0imon \xC5\xBD"
         "abo",
         "ISO-8859-15"},
        {"iso-8859-15", "S\xC3\xB8ren \xC3\x85se", "CP1252"},
        {"cp1251",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
         "\xD1\x8D\xD1\x82\xD0\xBE \xD1\x82\xD0\xB5\xD1\x81\xD1\x82",
         "CP1251"},
        {"cp1251",
         "\xC2\xAB\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82\xC2\xBB \xE2\x80\x94 "
         "\xD1\x82\xD0\xB5\xD1\x81\xD1\x82\xE2\x80\xA6",
         "CP1251"},
        {"koi8-r",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80, "
         "\xD1\x8D\xD1\x82\xD0\xBE \xD1\x82\xD0\xB5\xD1\x81\xD1\x82",
         "KOI8-R"},
    };
    for (const Case& c : cases) {
        uint64_t lacked = 0;
        std::string bytes = recode("utf-8", c.set, c.text, lacked);
        ASSERT_EQ(lacked, 0u) << c.set << ": " << c.text;
        CharacterScan s = scan(bytes);
        std::string set = vornhost::guessedCodeSet(s);
        EXPECT_EQ(set, c.guessed) << c.set << ": " << c.text;
        EXPECT_TRUE(vornhost::guessToBeSaid(s)) << c.text;
        uint64_t unread = 0;
        EXPECT_EQ(recode(vornhost::textCodeSet(set, bytes).c_str(), "utf-8", bytes, unread), c.text)
            << c.set;
    }
}

// The DIF text the module writes, in Windows-1252 (what vornhost and to_dif write by default),
// reads back as written and unsaid, even where its words alone would suggest another set; one
// written in cp850 still reads as cp850, and is said.
TEST(CharacterScan, OwnDifReadsBackAsWritten) {
    auto dif = [](const std::string& label) {
        return "TABLE\n0,1\n\"Sheet1\"\nVECTORS\n0,1\n\"\"\nTUPLES\n0,1\n\"\"\nDATA\n0,0\n\"\"\n"
               "-1,0\nBOT\n1,0\n\"" +
               label + "\"\n-1,0\nEOD\n";
    };
    for (const char* label : {"Stra\xE1"
                              "e",
                              "caf\xE9", "\xB0", "M\xDCller"}) {
        CharacterScan s = scan(dif(label));
        EXPECT_EQ(vornhost::guessedCodeSet(s), "CP1252") << label;
        EXPECT_FALSE(vornhost::guessToBeSaid(s)) << label;
    }
    CharacterScan s = scan(dif("caf\x82 M\x81ller"));
    EXPECT_EQ(vornhost::guessedCodeSet(s), "CP850");
    EXPECT_TRUE(vornhost::guessToBeSaid(s));
    // The same bytes in a DIF another program wrote: cp850's ß.
    EXPECT_EQ(vornhost::guessedCodeSet(scan("TABLE\r\n0,1\r\n\"Stra\xE1"
                                            "e\"\r\n")),
              "CP850");
}

// cp850 text reads 0xD5 as the euro sign beside no letter and as the dotless i beside one; a
// sheet stream's cp850 (the host's) keeps the dotless i.
TEST(Recoder, Cp850TextReadsTheEuroAtD5BesideNoLetter) {
    const std::string text =
        "5 \xD5, \xD5"
        "5 \"\xD5\" K\xD5z";
    EXPECT_EQ(vornhost::textCodeSet("cp850", text), vornhost::kCp850Text);
    EXPECT_EQ(vornhost::textCodeSet("cp850", "caf\x82"), "cp850");
    EXPECT_EQ(vornhost::codeSetName(vornhost::kCp850Text), "cp850");
    uint64_t n = 0;
    EXPECT_EQ(recode(vornhost::kCp850Text, "utf-8", text, n),
              "5 \xE2\x82\xAC, \xE2\x82\xAC"
              "5 \"\xE2\x82\xAC\" K\xC4\xB1z");
    EXPECT_EQ(recode(vornhost::kCp850Text, "cp1252", text, n),
              "5 \x80, \x80"
              "5 \"\x80\" K?z");
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(recode(vornhost::kCp850Text, "cp850", text, n), "5 ?, ?5 \"?\" K\xD5z");
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(recode("cp850", "utf-8", "5 \xD5", n), "5 \xC4\xB1");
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
    // One recoder, its pieces had until one lacks a character, and after it.
    Recoder r("utf-8", "cp932");
    std::string out;
    EXPECT_EQ(r.recode("\xE6\x97\xA5 ok", out), 0u);
    EXPECT_EQ(r.recode("ab\xC3\xA9\xE6\x97\xA5", out), 1u);
    EXPECT_EQ(r.recode("\xE6\x97\xA5\xC3\xA9", out), 1u);
    EXPECT_EQ(out, "\x93\xFA okab?\x93\xFA\x93\xFA?");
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

// A large text's ASCII test shared out over threads gives the facts of the one scan: for an
// ASCII text, and for texts whose first byte above 127 or zero lies in a later share.
TEST(CharacterScan, OnThreadsGivesTheFactsOfOneScan) {
    std::string text(20 << 20, 'a');
    for (size_t i = 60; i < text.size(); i += 61) text[i] = '\n';
    auto same = [](const std::string& t) {
        std::span<const unsigned char> bytes(reinterpret_cast<const unsigned char*>(t.data()),
                                             t.size());
        CharacterScan one = vornhost::scanCharacters(bytes),
                      shared = vornhost::scanCharacters(bytes, 7);
        EXPECT_EQ(shared.length, one.length);
        EXPECT_EQ(shared.zeroByte, one.zeroByte);
        EXPECT_EQ(shared.highBytes, one.highBytes);
        EXPECT_EQ(shared.validUtf8, one.validUtf8);
        EXPECT_EQ(shared.utf8Mark, one.utf8Mark);
        EXPECT_EQ(shared.utf16, one.utf16);
        EXPECT_EQ(shared.ownDif, one.ownDif);
        EXPECT_EQ(shared.judged, one.judged);
        EXPECT_EQ(vornhost::guessedCodeSet(shared), vornhost::guessedCodeSet(one));
    };
    same(text);
    std::string accented = text;
    accented.replace(15 << 20, 2, "\xC3\xA9");
    same(accented);
    accented[17 << 20] = '\xE9';  // no longer UTF-8
    same(accented);
    std::string zero = text;
    zero[19 << 20] = '\0';
    same(zero);
}

}  // namespace
