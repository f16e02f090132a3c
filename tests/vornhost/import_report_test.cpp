// The import report's second reading, read directly: the module's own code with a policy that
// counts must give the module's stream byte for byte, whatever the text.
#include "tools/vornhost/import_report.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "import/dif_import.h"
#include "tools/vornhost/input_scan.h"
#include "vorndif/vorncore.h"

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
        EXPECT_EQ(vornhost::countedReading(text, true, true).stream, moduleStream(text))
            << e.path();
        ++files;
    }
    EXPECT_GT(files, 20);
}

// What the counts find: number texts read as booleans, decimal commas and strings, and not a
// number read whole, with blanks after it, nor an empty one. Without verbose the same lines
// without their cells.
TEST(CountedReading, CountsNumberTextsReadInOtherForms) {
    std::string text =
        "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n0,1.5  \nV\n0,7 kg\nV\n"
        "0,\nV\n0,-\nV\n0,1e\nV\n0,TRUE\nV\n0,1234,5\nV\n0,false\nV\n";
    vornhost::CountedReading r = vornhost::countedReading(text, true, true);
    EXPECT_EQ(r.stream, moduleStream(text));
    const std::vector<std::string> named = {
        "read 2 booleans (TRUE, FALSE) as the numbers 1 and 0: F1, H1",
        "read 1 number written with a decimal comma (1234,5 as 1234.5): G1",
        "kept 3 number texts that are no numbers as strings, as written (2024-01-15, 2/19/14): "
        "B1, D1, E1"};
    EXPECT_EQ(r.lines, named);
    std::vector<std::string> plain = named;
    for (std::string& line : plain) line.erase(line.rfind(": "));
    EXPECT_EQ(vornhost::countedReading(text, false).lines, plain);
}

// The report says the number texts read in other forms without --verbose; a table of plain
// decimals says nothing, nor does one whose numbers have exponents, which is read again.
TEST(ImportReportLines, SayNumberTextsReadInOtherFormsAlways) {
    auto report = [](const std::string& data) {
        std::string text = "TABLE\n0,1\n\"\"\nDATA\n0,0\n\"\"\n-1,0\nBOT\n" + data + "-1,0\nEOD\n";
        std::vector<unsigned char> stream = moduleStream(text);
        vornhost::InputFacts facts =
            vornhost::scanInput({reinterpret_cast<const unsigned char*>(text.data()), text.size()});
        return vornhost::importReport(facts, text.size(), text, stream, false);
    };
    EXPECT_EQ(report("0,1.5\nV\n0,-2\nV\n0,.5\nV\n"), std::vector<std::string>{});
    EXPECT_EQ(report("0,1e5\nV\n0,+2\nV\n0,INF\nV\n"), std::vector<std::string>{});
    EXPECT_EQ(report("0,1.5\nV\n  0,2024-01-15\nV\n"),
              std::vector<std::string>{"kept 1 number text that is no number as a string, as "
                                       "written (2024-01-15, 2/19/14)"});
}

}  // namespace
