#include "export/record_walk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/record_stream.h"

using records::Bytes;
using records::Stream;

namespace {

// What the walk hands over, one line per record: "type" or "type@column,row" for value records,
// with the number or "'text'" when the record carries one.
std::string describe(const vorn::Record& r) {
    std::string s = std::to_string(r.type);
    if (!r.isValue) return s;
    s += "@" + std::to_string(r.column) + "," + std::to_string(r.row);
    if (r.type == vorn::kLabelRecord) {
        vorn::LabelText t = r.label();
        s += " '" + std::string(reinterpret_cast<const char*>(t.bytes), t.length) + "'";
    } else {
        s += " " + std::to_string(r.number());
    }
    return s;
}

// Walks an exact-size copy, so reading a byte past the block is a sanitizer error.
std::vector<std::string> walk(const Bytes& bytes) {
    std::unique_ptr<unsigned char[]> block(new unsigned char[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), block.get());
    vorn::RecordWalk w(block.get(), static_cast<int>(bytes.size()));
    std::vector<std::string> seen;
    vorn::Record r;
    int lastAt = -1;
    while (w.next(r)) {
        EXPECT_GT(r.at, lastAt) << "the walk moved backwards";
        EXPECT_LE(r.end, static_cast<int>(bytes.size()));
        lastAt = r.at;
        seen.push_back(describe(r));
    }
    return seen;
}

using Seen = std::vector<std::string>;

TEST(Readers, AreLittleEndianSignExtendedAndUnaligned) {
    const unsigned char bytes[] = {0x55, 0xFF, 0x7F, 0x00, 0x80, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F};
    int cursor = 1;
    EXPECT_EQ(vorn::readInt16(bytes, cursor), 0x7FFF);
    EXPECT_EQ(cursor, 3);
    cursor = 0;
    EXPECT_EQ(vorn::readInt16(bytes, cursor), -171);  // 0xFF55
    cursor = 3;
    EXPECT_EQ(vorn::readInt16(bytes, cursor), -32768);  // 0x8000
    cursor = 5;
    EXPECT_EQ(vorn::readDouble(bytes, cursor), 1.5);
    EXPECT_EQ(cursor, 13);
}

TEST(RecordWalk, HandsOverEveryRecordInOrderAndStopsAtTheEndRecord) {
    Stream s = records::workedExample();
    s.number(5, 5, 9.0);  // after the end record: never read
    EXPECT_EQ(walk(s.bytes),
              (Seen{"0", "14@0,0 1.500000", "15@2,0 'abc'", "12", "16@1,2 3.000000"}));
}

TEST(RecordWalk, EndRecordEndsTheStreamWhateverItsLengthSays) {
    EXPECT_EQ(walk(Stream().raw(1, -1, {}).bytes), Seen{});
    EXPECT_EQ(walk(Stream().raw(1, 30000, {}).bytes), Seen{});
    EXPECT_EQ(walk(Bytes{0x01, 0x00}), Seen{});  // even a cut-off header
}

TEST(RecordWalk, StepsOverOtherTypesByTheirLengthEvenWhenTheyLookLikeCells) {
    Stream s;
    s.record(13, Stream::cell(1, 1));                  // INTEGER: not exported
    s.record(0x800E, Stream().number(0, 0, 1).bytes);  // top bit set: negative, not 14
    s.record(-15 & 0xFFFF, Stream::cell(0, 0));        // likewise
    s.formula(3, 4, 2.0, 300);                         // long formula part
    Bytes surplus = Stream::cell(7, 8);
    records::putDouble(surplus, 4.0);
    surplus.insert(surplus.end(), 20, 0xEE);
    s.record(14, surplus);  // fields first, surplus never read
    s.label(0, 9, "x");
    s.end();
    EXPECT_EQ(walk(s.bytes), (Seen{"13", std::to_string(0x800E - 0x10000), "-15", "16@3,4 2.000000",
                                   "14@7,8 4.000000", "15@0,9 'x'"}));
}

TEST(RecordWalk, NoEndRecordMeansTheEndOfTheBlockEndsTheStream) {
    Stream s;
    s.number(0, 0, 1).label(1, 0, "a");
    EXPECT_EQ(walk(s.bytes), (Seen{"14@0,0 1.000000", "15@1,0 'a'"}));
    EXPECT_EQ(walk(Bytes{}), Seen{});
}

// A record that cannot be framed inside the block ends the stream where it starts; what came
// before it stands.
TEST(RecordWalk, UnframeableRecordEndsTheStreamUnread) {
    struct Case {
        const char* name;
        Bytes tail;
        bool more;  // whether records follow it within the block
    };
    Bytes number = Stream::cell(0, 0);
    records::putDouble(number, 2.0);
    const Case cases[] = {
        {"header cut after 1 byte", {0x0E}, false},
        {"header cut after 3 bytes", {0x0E, 0x00, 0x0D}, false},
        {"payload one byte past the block", Stream().raw(14, 14, number).bytes, false},
        {"length far past the block", Stream().raw(0, 32767, {1, 2, 3}).bytes, true},
        {"negative length", Stream().raw(14, -2, Stream::cell(0, 0)).bytes, true},
        {"length -32768", Stream().raw(0, -32768, {}).bytes, true},
    };
    for (const Case& c : cases) {
        Stream s;
        s.number(0, 0, 1);
        s.bytes.insert(s.bytes.end(), c.tail.begin(), c.tail.end());
        if (c.more) s.number(1, 0, 2).end();
        EXPECT_EQ(walk(s.bytes), Seen{"14@0,0 1.000000"}) << c.name;
    }
}

TEST(RecordWalk, ValueRecordShorterThanItsFieldsIsSteppedOverLikeAnyOtherType) {
    Stream s;
    Bytes number = Stream().number(2, 3, 5.0).bytes;
    s.record(14, Bytes(number.begin() + 4, number.end() - 1));  // 12 of its 13 bytes
    s.record(16, Stream::cell(2, 3));                           // no value at all
    s.record(15, Stream::cell(2, 3));                           // no label prefix
    s.record(15, {});
    s.number(0, 1, 6.0);  // found through the short records' lengths
    s.end();
    EXPECT_EQ(walk(s.bytes), (Seen{"14", "16", "15", "15", "14@0,1 6.000000"}));
}

TEST(RecordWalk, LabelTextEndsAtItsZeroByteOrElseAtTheRecordsEnd) {
    Stream s;
    Bytes prefixOnly = Stream::cell(0, 0);
    prefixOnly.push_back('\'');
    s.record(15, prefixOnly);  // no text and no zero byte
    s.label(1, 0, "");
    Bytes unterminated = Stream::cell(2, 0);
    for (char c : std::string("'abc")) unterminated.push_back(static_cast<unsigned char>(c));
    s.record(15, unterminated);
    Bytes early = Stream::cell(3, 0);
    for (char c : std::string("^de")) early.push_back(static_cast<unsigned char>(c));
    early.push_back(0);
    early.push_back('f');  // after the zero byte: not text
    s.record(15, early);
    // The last record is cut by the block: its text stops at the block's end.
    Bytes last = Stream::cell(4, 0);
    last.push_back('"');
    last.push_back('g');
    s.record(15, last);
    EXPECT_EQ(walk(s.bytes),
              (Seen{"15@0,0 ''", "15@1,0 ''", "15@2,0 'abc'", "15@3,0 'de'", "15@4,0 'g'"}));
}

TEST(RecordWalk, NegativeAndLargePositionsAreHandedOverAsStored) {
    Stream s;
    s.number(-1, 0, 1).label(0, -32768, "n").number(32767, 32767, 2).end();
    EXPECT_EQ(walk(s.bytes),
              (Seen{"14@-1,0 1.000000", "15@0,-32768 'n'", "14@32767,32767 2.000000"}));
}

}  // namespace
