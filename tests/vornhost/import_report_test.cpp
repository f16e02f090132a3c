// The import report's second reading, read directly: the module's own code with a policy that
// counts must give the module's stream byte for byte, whatever the text.
#include "tools/vornhost/import_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/vorncore.h"
#include "import/dif_import.h"

namespace {

std::vector<unsigned char> moduleStream(const std::string& text) {
    int length = 0;
    void* stream = vorn::importDif(reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int>(text.size()), length);
    std::vector<unsigned char> bytes;
    if (stream) {
        const auto* b = static_cast<const unsigned char*>(stream);
        bytes.assign(b, b + length);
        MFree(stream);
    }
    return bytes;
}

TEST(CountedReading, GivesTheModulesStreamForEveryCorpusFile) {
    int files = 0;
    for (const auto& e :
         std::filesystem::recursive_directory_iterator(std::string(VORNDIF_CORPUS_DIR))) {
        if (e.path().extension() != ".dif") continue;
        std::ifstream in(e.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(vornhost::countedReading(text, true).stream, moduleStream(text)) << e.path();
        ++files;
    }
    EXPECT_GT(files, 20);
}

// What the counts find, and that a number read well, with blanks after it, is not counted.
TEST(CountedReading, CountsNumberTextAndCellsLeftOut) {
    std::string text =
        "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n0,1.5  \nV\n0,7 kg\nV\n"
        "0,\nV\n0,-\nV\n0,1e\nV\n";
    vornhost::CountedReading r = vornhost::countedReading(text, true);
    EXPECT_EQ(r.stream, moduleStream(text));
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(r.lines[0],
              "read 2 numbers from number text with more after the number, which was passed "
              "over (10/11/14 reads as 10): at offsets " +
                  std::to_string(text.find("7 kg")) + ", " + std::to_string(text.find("1e")));
    EXPECT_EQ(r.lines[1],
              "read 2 numbers as 0 from number text that holds no number (TRUE reads as 0): at "
              "offsets " +
                  std::to_string(text.find("0,\nV") + 2) + ", " +
                  std::to_string(text.find("-\nV")));
}

}  // namespace
