// What a text input becomes before a reader takes it: the set it is read in, the part of it the
// filter reads, its recoding, and the refusals each host words with its own way to name a set.
#include "tools/vornhost/input_preparation.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "tools/vornhost/charset.h"
#include "tools/vornhost/messages.h"

namespace {

using vornhost::PreparedText;

std::span<const unsigned char> bytes(const std::string& s) {
    return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

constexpr vornhost::SetNaming kPackage{"encoding=\"utf-16\"", "encoding="};

struct Case {
    const char* name;
    std::string input;
    std::string named;  // "" to guess
    const char* target;
    std::string text;     // what the reader is handed
    std::string set;      // as messages name it ("" for ASCII)
    std::string guessed;  // the line said of a guess
    uint64_t replaced = 0;
};

const std::string kGuessedTail = ", guessed from its characters; name another with encoding=";

TEST(PrepareText, HandsEachReaderTheTextInItsSet) {
    const Case cases[] = {
        {"ascii stays as it is", "TABLE\n0,1\n", "", vornhost::kCp850, "TABLE\n0,1\n", "", "", 0},
        {"utf-8 mark dropped", "\xEF\xBB\xBFTABLE \xC3\xA9", "", vornhost::kUtf8, "TABLE \xC3\xA9",
         "utf-8", "", 0},
        {"mark dropped where another set is named",
         "\xEF\xBB\xBF"
         "caf\xE9",
         "cp1252", vornhost::kUtf8, "caf\xC3\xA9", "cp1252", "", 0},
        {"cp1252 guessed and said", "caf\xE9 cr\xE8me", "", vornhost::kUtf8,
         "caf\xC3\xA9 cr\xC3\xA8me", "cp1252", "read as cp1252" + kGuessedTail, 0},
        {"utf-8 to the host's cp850", "caf\xC3\xA9", "", vornhost::kCp850, "caf\x82", "utf-8", "",
         0},
        {"what the set does not read becomes ?", "a\x81z", "cp1252", vornhost::kUtf8, "a?z",
         "cp1252", "", 1},
        {"cp850's euro at D5", "5 \xD5", "cp850", vornhost::kUtf8, "5 \xE2\x82\xAC", "cp850", "",
         0},
        {"the filter stops at the first zero byte", std::string("TABLE\0rest", 10), "",
         vornhost::kUtf8, "TABLE", "", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string converted;
        PreparedText p =
            vornhost::prepareText(bytes(c.input), c.named, c.target, kPackage, converted);
        ASSERT_EQ(p.set.refused, "");
        EXPECT_EQ(std::string(p.text), c.text);
        EXPECT_EQ(p.set.set.empty() ? "" : vornhost::codeSetName(p.set.set), c.set);
        EXPECT_EQ(p.set.guessed, c.guessed);
        EXPECT_EQ(p.replaced, c.replaced);
        EXPECT_EQ(p.scanned, c.input.size());
        // What is not recoded is the input itself, never a copy.
        if (c.text == std::string(p.read)) {
            EXPECT_EQ(p.text.data(), p.read.data());
        }
    }
}

// A wide text holds zeros throughout: it is read whole, not to its first zero, and the report's
// facts are of its UTF-8, which is what the filter reads.
TEST(PrepareText, WideTextIsReadWholeAndScannedAgain) {
    const std::string utf16("\xFF\xFET\0A\0B\0\n\0\xE9\0", 12);
    std::string converted;
    PreparedText p =
        vornhost::prepareText(bytes(utf16), "UTF-16", vornhost::kUtf8, kPackage, converted);
    ASSERT_EQ(p.set.refused, "");
    EXPECT_EQ(std::string(p.text), "TAB\n\xC3\xA9");
    EXPECT_EQ(p.scanned, p.text.size());
    EXPECT_EQ(p.facts.textLength, p.text.size());
    EXPECT_FALSE(p.facts.zeroByte);
}

TEST(PrepareText, RefusalsNameTheHostsWayToNameASet) {
    const std::string utf16("\xFF\xFET\0A\0", 6);
    std::string converted;
    PreparedText p = vornhost::prepareText(bytes(utf16), "", vornhost::kUtf8, kPackage, converted);
    EXPECT_EQ(p.set.refused,
              "UTF-16 text (a UTF-16 byte-order mark, or a zero in every other byte); name it "
              "with encoding=\"utf-16\", or save it as UTF-8");
    p = vornhost::prepareText(bytes(utf16), "", vornhost::kUtf8, vornhost::kCommandLineNaming,
                              converted);
    EXPECT_NE(p.set.refused.find("name it with --from-code utf-16"), std::string::npos)
        << p.set.refused;

    p = vornhost::prepareText(bytes("TABLE"), "klingon", vornhost::kUtf8, kPackage, converted);
    EXPECT_EQ(p.set.refused.rfind("no character set 'klingon' is known; common ones: ", 0), 0u)
        << p.set.refused;
}

TEST(PrepareText, NotesWordWhatASetDidNotRead) {
    EXPECT_EQ(vornhost::unreadCharactersNote(1, "CP1252"),
              "1 character that cp1252 does not read became ?");
    EXPECT_EQ(vornhost::unreadCharactersNote(3, vornhost::kUtf8),
              "3 characters that utf-8 does not read became ?");
    EXPECT_EQ(vornhost::tooLargeForFilter(3000000000u),
              "too large: its text as the filter is to read it is 3000000000 bytes, past the "
              "2 GiB the filter takes");
}

}  // namespace
