// vornhost's sheet stream walker reads the cells the import writes at their fixed offsets, and
// every other record field by field. The two readings must agree on any bytes: the same records
// and the same break, checked here on imported streams and every one-byte change of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/import/unit_import.h"
#include "tests/support/byte_changes.h"
#include "tools/vornhost/sheet_reader.h"

namespace vornhost {
namespace {

struct Walked {
    std::vector<SheetRecord> records;
    std::string broken;
};

Walked walk(std::span<const unsigned char> bytes, bool plainCells) {
    Walked w;
    SheetWalker walker(bytes, plainCells);
    for (SheetRecord r; walker.next(r);) w.records.push_back(r);
    if (walker.broken()) w.broken = walker.broken()->message();
    return w;
}

void expectSameWalks(std::span<const unsigned char> bytes, const std::string& what) {
    Walked fast = walk(bytes, true), general = walk(bytes, false);
    EXPECT_EQ(fast.broken, general.broken) << what;
    ASSERT_EQ(fast.records.size(), general.records.size()) << what;
    for (size_t i = 0; i < fast.records.size(); ++i)
        EXPECT_TRUE(fast.records[i] == general.records[i]) << what << ", record " << i;
}

TEST(SheetWalker, FastCellsReadAsTheGeneralPathReadsThem) {
    const std::string tables[] = {
        difHeader() + "-1,0\nBOT\n0,1.5\nV\n1,0\n\"abc\"\n0,0\nNA\n0,0\nERROR\n-1,0\nEOD\n",
        difHeader("\"a title\"", "0,40000", "0,1") + "-1,0\nBOT\n1,0\n\"\"\n1,0\n\"" +
            std::string(300, 'x') + "\"\n0,-0\nV\n0,1e308\nV\n-1,0\nEOD\n",
    };
    for (const std::string& table : tables) {
        sheetstream::Imported imported = importText(table);
        ASSERT_FALSE(imported.isNull);
        ASSERT_EQ(imported.problem, "");
        std::vector<unsigned char> bytes = imported.bytes;
        Walked sound = walk(bytes, true);
        EXPECT_EQ(sound.broken, "");
        expectSameWalks(bytes, "as imported");
        testbytes::forEachChange(bytes, expectSameWalks);
    }
}

}  // namespace
}  // namespace vornhost
