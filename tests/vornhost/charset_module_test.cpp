// Character sets through vornhost: text inputs in UTF-8, Windows-1252, cp437 and cp850, named
// or found out, come out right in each output: UTF-8 in CSV, cp850 in sheet streams (as they
// declare), Windows-1252 or the named set in DIF; what a set lacks becomes '?' with a note.
#include <iconv.h>

#include <string>
#include <vector>

#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::Outcome;
using hostrun::SheetStream;
using hostrun::vornhost;

// The words of the table, each set's bytes for them.
struct Words {
    const char* set;  // as --from-code names it
    std::vector<std::string> words;
    const char* guessed;  // the note when the set is not named, or "" for none
};

const std::vector<std::string> kUtf8Words = {"caf\xC3\xA9",
                                             "na\xC3\xAFve",
                                             "M\xC3\xBCller",
                                             "\xC3\x85ngstr\xC3\xB6m",
                                             "se\xC3\xB1or",
                                             "Stra\xC3\x9F"
                                             "e"};
const std::vector<std::string> kCp850Words = {"caf\x82",
                                              "na\x8Bve",
                                              "M\x81ller",
                                              "\x8Fngstr\x94m",
                                              "se\xA4or",
                                              "Stra\xE1"
                                              "e"};
const std::vector<std::string> kCp1252Words = {"caf\xE9",
                                               "na\xEFve",
                                               "M\xFCller",
                                               "\xC5ngstr\xF6m",
                                               "se\xF1or",
                                               "Stra\xDF"
                                               "e"};

const Words kSets[] = {
    {"utf-8", kUtf8Words, ""},
    {"cp1252", kCp1252Words,
     "read as cp1252, guessed from its characters; name another with --from-code"},
    // cp437 and cp850 agree on the accented letters of western European words.
    {"cp437", kCp850Words,
     "read as cp850, guessed from its characters; name another with --from-code"},
    {"cp850", kCp850Words,
     "read as cp850, guessed from its characters; name another with --from-code"},
};

// A DIF of one column, a word a row.
std::string difOf(const std::vector<std::string>& words) {
    std::string s = "TABLE\r\n0,1\r\n\"Words\"\r\nVECTORS\r\n0,1\r\n\"\"\r\nTUPLES\r\n0," +
                    std::to_string(words.size()) + "\r\n\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";
    for (const std::string& w : words) s += "-1,0\r\nBOT\r\n1,0\r\n\"" + w + "\"\r\n";
    return s + "-1,0\r\nEOD\r\n";
}

// What a CSV of one column of these words is.
std::string csvOf(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += w + "\r\n";
    return s;
}

// The cells of a sheet stream of one column of these words, as the import writes them.
std::string cellsOf(const std::vector<std::string>& words) {
    std::string s;
    for (size_t row = 0; row < words.size(); ++row)
        s +=
            SheetStream::cellPayload(0, static_cast<int>(row), 1, SheetStream::counted(words[row]));
    return s;
}

std::string withoutRecordFraming(const std::string& stream) {
    // The cell records' payloads, back to back: type 3, a length, the payload.
    std::string cells;
    for (size_t at = 8; at + 3 <= stream.size();) {
        auto type = static_cast<unsigned char>(stream[at]);
        size_t length = static_cast<unsigned char>(stream[at + 1]) |
                        static_cast<size_t>(static_cast<unsigned char>(stream[at + 2])) << 8;
        if (type == 3) cells += stream.substr(at + 3, length - 2);
        at += 1 + length;
    }
    return cells;
}

class Charset : public hostrun::ScratchTest {};

// `utf8` in `set`, as iconv writes it.
std::string inSet(const std::string& utf8, const char* set) {
    iconv_t cd = iconv_open(set, "UTF-8");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1)) << set;
    std::string out(utf8.size() * 4 + 16, '\0');
    char* from = const_cast<char*>(utf8.data());
    char* to = out.data();
    size_t fromLeft = utf8.size(), toLeft = out.size();
    EXPECT_NE(iconv(cd, &from, &fromLeft, &to, &toLeft), static_cast<size_t>(-1)) << set;
    iconv_close(cd);
    out.resize(out.size() - toLeft);
    return out;
}

std::string guessNote(const std::string& file, const char* set) {
    return "vornhost: " + file + ": read as " + set +
           ", guessed from its characters; name another with --from-code\n";
}

// A DIF in each guessed set, with and without typographic punctuation, written by iconv: each
// reads right with no option, and the note names the set guessed and the option that names
// another (where two sets read every byte of a file alike, the first of them).
TEST_F(Charset, EachSetsDifReadsRightUnnamedWithANoteOfTheGuess) {
    struct Case {
        const char* set;
        std::vector<std::string> words;  // UTF-8
        const char* guessed;
    } cases[] = {
        {"cp1252", kUtf8Words, "cp1252"},
        {"cp1252",
         {"it\xE2\x80\x99s",
          "\xE2\x80\x9E"
          "Zitat\xE2\x80\x9C",
          "caf\xC3\xA9 \xE2\x80\x93 M\xC3\xBCller", "na\xC3\xAFve\xE2\x80\xA6", "5 \xE2\x82\xAC"},
         "cp1252"},
        {"cp850", kUtf8Words, "cp850"},
        {"cp850",
         {"\xC2\xAB"
          "caf\xC3\xA9\xC2\xBB",
          "M\xC3\xBCller"},
         "cp850"},
        {"cp850",
         {"Stra\xC3\x9F"
          "e",
          "gro\xC3\x9F", "S\xC3\xA3o", "n\xC3\xA3o", "\xC3\x93scar"},
         "cp850"},
        {"cp858", {"5 \xE2\x82\xAC", "\xE2\x82\xAC 10", "caf\xC3\xA9"}, "cp850"},
        {"cp437",
         {"\xE2\x95\x92\xE2\x95\x90\xE2\x95\x90\xE2\x95\x95",
          "\xE2\x95\x98\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9B"},
         "cp437"},
        // « » are cp437's and cp850's typographic quotes, as Latin-9's.
        {"cp437",
         {"\xC2\xAB"
          "Gr\xC3\xB6\xC3\x9F"
          "e\xC2\xBB \xE2\x89\xA4 5 \xCF\x80",
          "\xE2\x95\x92\xE2\x95\x90\xE2\x95\x90\xE2\x95\x95"},
         "cp437"},
        {"iso-8859-15",
         {"\xC2\xAB \xC5\x92uvre \xC2\xBB co\xC3\xBBte 5 \xE2\x82\xAC"},
         "iso-8859-15"},
        {"iso-8859-15",
         {"5 \xE2\x82\xAC", "\xC5\xA0imon",
          "\xC5\xBD"
          "abo"},
         "iso-8859-15"},
        {"cp1251",
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBC\xD0\xB8\xD1\x80",
          "\xC2\xAB\xD1\x82\xD0\xB5\xD1\x81\xD1\x82\xC2\xBB \xE2\x80\x94 \xD0\xB4\xD0\xB0"},
         "cp1251"},
        {"koi8-r",
         {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", "\xD0\xBC\xD0\xB8\xD1\x80",
          "\xD1\x8D\xD1\x82\xD0\xBE \xD1\x82\xD0\xB5\xD1\x81\xD1\x82"},
         "koi8-r"},
    };
    for (const Case& c : cases) {
        hostrun::writeFile(path("in.dif"), inSet(difOf(c.words), c.set));
        Outcome r = vornhost({"import", path("in.dif"), "--csv", "-o", "-"});
        EXPECT_EQ(r.status, 0) << c.set << r.err;
        EXPECT_EQ(r.out, csvOf(c.words)) << c.set;
        EXPECT_EQ(r.err, guessNote(path("in.dif"), c.guessed)) << c.set;
    }
}

// vornhost's own DIF (Windows-1252 unless --to-code names another) reads back as written, and
// without a note; one written in cp850 reads back as cp850, said.
TEST_F(Charset, OwnDifReadsBackAsWrittenWithoutANote) {
    const std::vector<std::string> words = {
        "Stra\xC3\x9F"
        "e",
        "caf\xC3\xA9",
        "\xE2\x80\x9Cquoted\xE2\x80\x9D",
        "M\xC3\x9CLLER",
        "5 \xE2\x82\xAC",
        "25 \xC2\xB0"
        "C"};
    hostrun::writeFile(path("in.csv"), csvOf(words));
    Outcome r = vornhost({"convert", path("in.csv"), path("own.dif")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vornhost({"import", path("own.dif"), "--csv", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, csvOf(words));
    EXPECT_EQ(r.err, "");
    r = vornhost({"convert", path("own.dif"), path("own.vorn")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(contains(r.err, "read as")) << r.err;

    const std::vector<std::string> cp850 = {"caf\xC3\xA9", "M\xC3\xBCller", "gar\xC3\xA7on"};
    hostrun::writeFile(path("in.csv"), csvOf(cp850));
    r = vornhost({"export", path("in.csv"), "-o", path("own850.dif"), "--to-code", "cp850"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = vornhost({"import", path("own850.dif"), "--csv", "-o", "-"});
    EXPECT_EQ(r.out, csvOf(cp850));
    EXPECT_EQ(r.err, guessNote(path("own850.dif"), "cp850"));
}

// cp850's 0xD5 is the euro sign beside no letter (as LibreOffice writes it), named or not; a
// sheet stream, in the host's cp850 that lacks it, holds '?' for it, said.
TEST_F(Charset, Cp850EuroAtD5ReadsAsTheEuroNamedOrNot) {
    hostrun::writeFile(path("in.dif"), difOf({"5 \xD5",
                                              "\xD5"
                                              "10",
                                              "K\xD5z"}));
    const std::string expected = csvOf({"5 \xE2\x82\xAC",
                                        "\xE2\x82\xAC"
                                        "10",
                                        "K\xC4\xB1z"});
    Outcome r = vornhost({"import", path("in.dif"), "--csv", "-o", "-", "--from-code", "cp850"});
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
    r = vornhost({"import", path("in.dif"), "-o", path("in.vorn"), "--from-code", "cp850"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutRecordFraming(hostrun::readFile(path("in.vorn"))),
              cellsOf({"5 ?", "?10", "K\xD5z"}));
    EXPECT_TRUE(contains(r.err, "2 characters that cp850 lacks became ?, the first in A1"))
        << r.err;
}

// The four sets, named and not: import --csv gives the words in UTF-8, the sheet stream holds
// them in cp850 and dump shows them in UTF-8 again.
TEST_F(Charset, FourSetsComeBackRightInEveryOutputNamedOrNot) {
    for (const Words& w : kSets) {
        for (bool named : {false, true}) {
            std::string what = std::string(w.set) + (named ? " named" : " found out");
            hostrun::writeFile(path("in.dif"), difOf(w.words));
            std::vector<std::string> from;
            if (named) from = {"--from-code", w.set};
            std::string note =
                named || !*w.guessed ? "" : "vornhost: " + path("in.dif") + ": " + w.guessed + "\n";

            std::vector<std::string> csv = {"import", path("in.dif"), "--csv", "-o", "-"};
            csv.insert(csv.end(), from.begin(), from.end());
            Outcome r = vornhost(csv);
            EXPECT_EQ(r.status, 0) << what << r.err;
            EXPECT_EQ(r.out, csvOf(kUtf8Words)) << what;
            EXPECT_EQ(r.err, note) << what;

            std::vector<std::string> stream = {"import", path("in.dif"), "-o", path("in.vorn")};
            stream.insert(stream.end(), from.begin(), from.end());
            r = vornhost(stream);
            EXPECT_EQ(r.status, 0) << what << r.err;
            EXPECT_EQ(r.err, note) << what;
            EXPECT_EQ(withoutRecordFraming(hostrun::readFile(path("in.vorn"))),
                      cellsOf(kCp850Words))
                << what;
            r = vornhost({"dump", path("in.vorn")});
            for (const std::string& word : kUtf8Words)
                EXPECT_TRUE(contains(r.out, "  " + word + "\n")) << what << ": " << word;
            r = vornhost({"convert", path("in.vorn"), path("out.csv")});
            EXPECT_EQ(hostrun::readFile(path("out.csv")), csvOf(kUtf8Words)) << what;
        }
    }
}

// DIF text is written in Windows-1252, what spreadsheets assume of DIF, or the set named.
TEST_F(Charset, DifIsWrittenInWindows1252OrTheSetNamed) {
    SheetStream s("Words", 6, 1);
    for (size_t row = 0; row < kCp850Words.size(); ++row)
        s.text(0, static_cast<int>(row), kCp850Words[row]);
    hostrun::writeFile(path("in.vorn"), s.end().bytes());
    hostrun::writeFile(path("in.csv"), csvOf(kUtf8Words));
    for (const Words& w : kSets) {
        for (const char* in : {"in.vorn", "in.csv"}) {
            std::vector<std::string> args = {"export", path(in), "-o", "-"};
            if (w.set != std::string("cp1252")) args.insert(args.end(), {"--to-code", w.set});
            Outcome r = vornhost(args);
            EXPECT_EQ(r.status, 0) << r.err;
            for (const std::string& word : w.words)
                EXPECT_TRUE(contains(r.out, "1,0\n\"" + word + "\"\n"))
                    << in << " to " << w.set << ": " << word;
        }
    }
    Outcome r = vornhost({"convert", path("in.csv"), path("out.dif")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hostrun::readFile(path("out.dif")),
              vornhost({"export", path("in.csv"), "-o", "-"}).out);
    EXPECT_TRUE(contains(hostrun::readFile(path("out.dif")), "\"caf\xE9\""));
}

// The euro sign, curly quotes and Japanese: UTF-8 carries them through import --csv; a sheet
// stream (cp850) and a DIF (cp1252 has the euro and the quotes) hold '?' where the set lacks
// them, said once with the first cell, or with --verbose for the first few.
TEST_F(Charset, CharactersASetLacksBecomeQuestionMarksWithANote) {
    const std::vector<std::string> words = {"5 \xE2\x82\xAC", "ok",
                                            "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
                                            "\xE2\x80\x9Cquoted\xE2\x80\x9D"};
    hostrun::writeFile(path("in.dif"), difOf(words));
    Outcome r = vornhost({"import", path("in.dif"), "--csv", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, csvOf(words));
    EXPECT_EQ(r.err, "");

    r = vornhost({"import", path("in.dif"), "-o", path("in.vorn")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutRecordFraming(hostrun::readFile(path("in.vorn"))),
              cellsOf({"5 ?", "ok", "???", "?quoted?"}));
    EXPECT_EQ(r.err, "vornhost: " + path("in.dif") +
                         ": 6 characters that cp850 lacks became ?, the first in A1 (--verbose "
                         "names more cells)\n");

    hostrun::writeFile(path("in.csv"), csvOf(words));
    r = vornhost({"export", path("in.csv"), "-o", "-", "--verbose"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"5 \x80\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"???\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"\x93quoted\x94\"\n")) << r.out;
    EXPECT_TRUE(contains(r.err, ": 3 characters that cp1252 lacks became ? in 1 cell:\n")) << r.err;
    EXPECT_TRUE(contains(r.err, ":   A3\n")) << r.err;

    r = vornhost({"import", path("in.dif"), "--csv", "--to-code", "latin1", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, csvOf({"5 ?", "ok", "???", "?quoted?"}));
    EXPECT_TRUE(contains(r.err, "6 characters that latin1 lacks became ?, the first in A1"))
        << r.err;
}

// A Lotus file's labels are in 1-2-3's international set (LICS): Latin-1 in its letters but for
// a few, such as the ligature at 0xD7 where Latin-1 has the multiplication sign.
TEST_F(Charset, LotusLabelsAreReadInLotusInternationalSet) {
    hostrun::LotusFile f;
    f.label(0, 0, "caf\xE9");
    f.label(0, 1, "\xD7uvre");
    hostrun::writeFile(path("in.wk1"), f.file());
    Outcome r = vornhost({"export", path("in.wk1"), "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"caf\xE9\"\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"\x8Cuvre\"\n")) << r.out;  // cp1252's OE ligature
    r = vornhost({"export", path("in.wk1"), "-o", "-", "--to-code", "utf-8"});
    EXPECT_TRUE(contains(r.out, "\"\xC5\x92uvre\"\n")) << r.out;
    r = vornhost(
        {"export", path("in.wk1"), "-o", "-", "--from-code", "cp850", "--to-code", "utf-8"});
    EXPECT_TRUE(contains(r.out, "\"caf\xC3\x9A\"\n")) << r.out;  // 0xE9 is cp850's U acute
}

// A UTF-8 byte-order mark before TABLE or at a CSV's start is dropped and means UTF-8; --bom
// writes one first in a CSV.
TEST_F(Charset, ByteOrderMarksAreDroppedFromInputsAndWrittenWithBom) {
    hostrun::writeFile(path("in.dif"), "\xEF\xBB\xBF" + difOf(kUtf8Words));
    Outcome r = vornhost({"import", path("in.dif"), "--csv", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, csvOf(kUtf8Words));
    r = vornhost({"import", path("in.dif"), "--csv", "--bom", "-o", "-"});
    EXPECT_EQ(r.out, "\xEF\xBB\xBF" + csvOf(kUtf8Words));
    r = vornhost({"import", path("in.dif"), "-o", path("in.vorn")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(withoutRecordFraming(hostrun::readFile(path("in.vorn"))), cellsOf(kCp850Words));
    r = vornhost({"convert", path("in.vorn"), path("out.csv"), "--bom", "--to-code", "utf-16le"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hostrun::readFile(path("out.csv")).substr(0, 6), std::string("\xFF\xFE"
                                                                           "c\0a\0",
                                                                           6));

    // iconv marks utf-16 itself: one mark, not two.
    r = vornhost({"convert", path("in.vorn"), path("out.csv"), "--bom", "--to-code", "utf-16"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string marked = hostrun::readFile(path("out.csv"));
    EXPECT_TRUE(marked.substr(2, 2) != "\xFF\xFE" && marked.substr(2, 2) != "\xFE\xFF") << marked;

    // Never text, even where a set of single bytes is named.
    hostrun::writeFile(path("in.csv"), "\xEF\xBB\xBF\xE9t\xE9\n");
    r = vornhost({"export", path("in.csv"), "-o", "-", "--from-code", "cp1252"});
    EXPECT_TRUE(contains(r.out, "1,0\n\"\xE9t\xE9\"\n")) << r.out;
    hostrun::writeFile(path("in.dif"), "\xEF\xBB\xBF" + difOf(kCp1252Words));
    r = vornhost({"import", path("in.dif"), "--csv", "-o", "-", "--from-code", "cp1252"});
    EXPECT_EQ(r.out, csvOf(kUtf8Words));
}

// UTF-16, with its mark or without (a zero in every other byte), is converted when named and
// A set of single bytes whose name holds "16" or "32" is read as one: the text ends at its first
// zero byte, as the filter reads it, and each byte is a character.
TEST_F(Charset, SetsOfSingleBytesNamedWith16Or32KeepTheZeroByteCut) {
    std::string dif = difOf({"\xE9t\xE9", "after"});
    dif.insert(dif.find("after") - 1, std::string(1, '\0'));
    hostrun::writeFile(path("in.dif"), dif);
    Outcome latin1 =
        vornhost({"import", path("in.dif"), "--csv", "-o", "-", "--from-code", "latin1"});
    EXPECT_EQ(latin1.out, csvOf({"\xC3\xA9t\xC3\xA9"}));
    EXPECT_TRUE(contains(latin1.err, "zero byte")) << latin1.err;
    Outcome r =
        vornhost({"import", path("in.dif"), "--csv", "-o", "-", "--from-code", "iso-8859-16"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, latin1.out);
    EXPECT_EQ(r.err, latin1.err);
}

// otherwise refused with a message that says so.
TEST_F(Charset, Utf16IsConvertedWhenNamedAndRefusedOtherwise) {
    std::string dif = difOf(kUtf8Words), little;
    std::string wide;  // UTF-16LE of the DIF, its words' characters all below U+0100
    for (size_t i = 0; i < dif.size(); ++i) {
        auto b = static_cast<unsigned char>(dif[i]);
        unsigned c = b;
        if (b == 0xC3) c = 0xC0 | (static_cast<unsigned char>(dif[++i]) & 0x3F);
        wide += static_cast<char>(c);
        wide += '\0';
    }
    for (const std::string& text : {"\xFF\xFE" + wide, wide}) {
        hostrun::writeFile(path("in.dif"), text);
        Outcome r = vornhost({"import", path("in.dif"), "--csv", "-o", "-"});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(contains(r.err, "not converted: UTF-16 text")) << r.err;
        EXPECT_EQ(r.out, "");
        const char* name = text[0] == '\xFF' ? "utf-16" : "utf-16le";
        r = vornhost({"import", path("in.dif"), "--csv", "-o", "-", "--from-code", name});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, csvOf(kUtf8Words)) << name;
        EXPECT_EQ(r.err, "");
    }
    hostrun::writeFile(path("in.csv"), wide.substr(0, 8));
    Outcome r = vornhost({"export", path("in.csv"), "-o", "-"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, "UTF-16")) << r.err;
}

// Unknown names and options a command cannot use are usage errors, before anything is read.
TEST_F(Charset, UnknownNamesAndMisplacedOptionsAreUsageErrors) {
    hostrun::writeFile(path("in.dif"), difOf(kUtf8Words));
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"import", path("in.dif"), "--from-code", "klingon"},
         "--from-code: no character set 'klingon' is known; common ones: utf-8, cp1252"},
        {{"export", path("in.dif"), "--to-code", "cp99999"}, "no character set 'cp99999'"},
        {{"export", path("in.dif"), "--to-code", "lics"}, "LICS, 1-2-3's own set, is read but not"},
        {{"dump", path("in.vorn"), "--from-code", "cp850"}, "dump does not take --from-code"},
        {{"info", "--from-code", "cp850"}, "info does not take --from-code"},
        {{"import", path("in.dif"), "--to-code", "cp1252"},
         "--to-code names the set of a DIF or CSV output; a sheet stream is always in cp850"},
        {{"convert", path("in.dif"), path("out.vorn"), "--to-code", "utf-8"},
         "a sheet stream is always in cp850"},
        {{"convert", path("in.vorn"), path("out.dif"), "--from-code", "cp437"},
         "is always in cp850"},
        {{"export", path("in.vorn"), "--from-code", "cp437"}, "is always in cp850"},
        {{"import", path("in.dif"), "--bom"}, "--bom goes with a CSV output"},
        {{"export", path("in.dif"), "--bom"}, "export does not take --bom"},
        {{"import", path("in.dif"), "--csv", "--bom", "--to-code", "cp1252"},
         "--bom marks Unicode text"},
        // Their names hold "16" and "32", and neither is a Unicode set: no '?' for a mark.
        {{"import", path("in.dif"), "--csv", "--bom", "--to-code", "iso-8859-16"},
         "--bom marks Unicode text"},
        {{"import", path("in.dif"), "--csv", "--bom", "--to-code", "cp932"},
         "--bom marks Unicode text"},
    };
    for (const Case& c : cases) {
        Outcome r = vornhost(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_TRUE(contains(r.err, c.says)) << r.err;
    }
    EXPECT_EQ(entries(dir), std::vector<std::string>{"in.dif"});
}

// The names go to every file of a batch.
TEST_F(Charset, BatchesTakeTheNamedSets) {
    std::filesystem::create_directory(dir / "in");
    hostrun::writeFile(dir / "in" / "a.dif", difOf(kCp1252Words));
    hostrun::writeFile(dir / "in" / "b.dif", difOf({"\xC3\xA9t\xC3\xA9"}));  // "été" in UTF-8
    Outcome r = vornhost({"convert", path("in/a.dif"), path("in/b.dif"), "-d", path("out"), "--to",
                          "csv", "--from-code", "cp1252"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(hostrun::readFile(dir / "out" / "a.csv"), csvOf(kUtf8Words));
    // Named cp1252, the UTF-8 bytes are read as cp1252 letters, as asked.
    EXPECT_EQ(hostrun::readFile(dir / "out" / "b.csv"), "\xC3\x83\xC2\xA9t\xC3\x83\xC2\xA9\r\n");
}

// Old Mac files end their lines with CR alone: each is a row.
TEST_F(Charset, CsvWithCarriageReturnsAloneHasARowForEachLine) {
    hostrun::writeFile(path("old.csv"), "name,count\r\"a\rb\",2\rx,3\r");
    Outcome r = vornhost({"export", path("old.csv"), "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "TUPLES\n0,3\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"a\rb\"") || contains(r.out, "\"a b\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "-1,0\nBOT\n1,0\n\"x\"\n0,3")) << r.out;
    EXPECT_TRUE(
        contains(r.err, "its lines end with CR alone (as on old Macs): each is read as a row"))
        << r.err;
}

}  // namespace
