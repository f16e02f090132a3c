// A DIF text read in pieces gives what it gives read whole: on every file of the corpus, on
// generated tables, and on the texts where a cut could go wrong (a value over several lines,
// empty rows, rows without cells, an EOD before the end), in pieces as small as one byte.
#include "tools/vornhost/dif_pieces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tests/support/piece_checks.h"
#include "tools/vornhost/import_report.h"
#include "tools/vornhost/input_scan.h"

namespace {

const std::string kHeader =
    "TABLE\r\n0,1\r\n\"t\"\r\nVECTORS\r\n0,3\r\n\"\"\r\nTUPLES\r\n0,4\r\n"
    "\"\"\r\nDATA\r\n0,0\r\n\"\"\r\n";

// A DIF text of the header and the entries, each "TYPE|VALUE", their lines ended by `eol`.
std::string dif(const std::vector<std::string>& entries, const std::string& eol = "\n") {
    std::string text = kHeader;
    for (const std::string& entry : entries) {
        size_t bar = entry.find('|');
        text += entry.substr(0, bar) + eol + entry.substr(bar + 1) + eol;
    }
    return text;
}

const std::vector<size_t> kPieceSizes = {1, 2, 5, 13, 64, 1000};

void expectSameInPieces(const std::string& text, const std::string& what) {
    for (size_t bytes : kPieceSizes)
        for (unsigned jobs : {1u, 3u})
            EXPECT_EQ(piececheck::piecesDiffer(text, bytes, jobs), "")
                << what << ", pieces of " << bytes << " bytes on " << jobs << " threads";
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DifPieces, EveryFileOfTheCorpusReadsAsItDoesWhole) {
    size_t files = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(VORNDIF_CORPUS_DIR))) {
        std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".dif" && ext != ".DIF")) continue;
        ++files;
        std::string text = readFile(entry.path());
        expectSameInPieces(text, entry.path().string());
        // Joined, the pieces' streams are the module's stream of the whole text, byte for byte.
        vorn::HostBlock whole;
        whole.data = piececheck::importWhole(reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size()), whole.length);
        std::vector<unsigned char> joined;
        std::string error;
        bool read = piececheck::importInPieces(text, piececheck::importWhole, 2, joined, error);
        ASSERT_EQ(read, whole.data != nullptr) << entry.path() << ": " << error;
        if (read) {
            EXPECT_TRUE(std::ranges::equal(joined, whole.bytes())) << entry.path();
        }
    }
    EXPECT_GT(files, 10u);
}

// The import report of a text read in pieces: its facts gathered piece by piece, as the CSV's
// conversion gathers them (`verbose`: from the streams, its cells named).
std::vector<std::string> reportInPieces(const std::string& text, bool verbose) {
    vornhost::PieceOptions options;
    options.pieceBytes = 64;
    std::map<size_t, vornhost::PieceFacts> facts;
    vornhost::StreamFacts whole;
    std::string error;
    vornhost::readInPieces(
        text, piececheck::importWhole, options,
        [&](vornhost::DifPiece& piece) {
            if (!verbose) facts[piece.index] = vornhost::pieceFacts(piece.stream.bytes());
        },
        [&](vornhost::DifPiece& piece) {
            vornhost::addPiece(whole, piece.index == 0, piece.stream.bytes(), piece.firstRow,
                               verbose ? nullptr : &facts[piece.index], verbose);
            return true;
        },
        error);
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    vornhost::InputFacts input = vornhost::scanInput({bytes, text.size()});
    return vornhost::importReport(input, text.size(), text, whole, verbose);
}

TEST(DifPieces, TheImportReportOfTheCorpusIsThatOfTheWholeStream) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(std::string(VORNDIF_CORPUS_DIR))) {
        std::string ext = entry.path().extension().string();
        if (!entry.is_regular_file() || (ext != ".dif" && ext != ".DIF")) continue;
        std::string text = readFile(entry.path());
        vorn::HostBlock stream;
        stream.data = piececheck::importWhole(reinterpret_cast<const unsigned char*>(text.data()),
                                              static_cast<int>(text.size()), stream.length);
        if (!stream.data) continue;
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
        vornhost::InputFacts input = vornhost::scanInput({bytes, text.size()});
        for (bool verbose : {false, true})
            EXPECT_EQ(reportInPieces(text, verbose),
                      vornhost::importReport(input, text.size(), text, stream.bytes(), verbose))
                << entry.path() << (verbose ? " --verbose" : "");
    }
}

// Rows of numbers, strings, empty strings, NA values and empty rows, as a writer lays them out.
std::string generatedTable(unsigned seed, int rows, const std::string& eol) {
    std::mt19937 random(seed);
    std::vector<std::string> entries;
    for (int r = 0; r < rows; ++r) {
        entries.push_back("-1,0|BOT");
        int cells = static_cast<int>(random() % 5);  // rows without cells among them
        for (int c = 0; c < cells; ++c) {
            switch (random() % 6) {
                case 0:
                    entries.push_back("1,0|\"\"");
                    break;
                case 1:
                    entries.push_back("1,0|\"text " + std::to_string(random() % 100) + "\"");
                    break;
                case 2:
                    entries.push_back("0,0|NA");
                    break;
                case 3:
                    entries.push_back("1,0|\"say \"\"hi\"\"\"");
                    break;
                default:
                    entries.push_back("0," + std::to_string(random() % 100000) + ".5|V");
            }
        }
    }
    entries.push_back("-1,0|EOD");
    return dif(entries, eol);
}

TEST(DifPieces, GeneratedTablesReadAsTheyDoWhole) {
    for (unsigned seed = 0; seed < 4; ++seed)
        for (const char* eol : {"\n", "\r\n", "\r"})
            expectSameInPieces(generatedTable(seed, 60, eol), "seed " + std::to_string(seed));
}

// The texts where a piece's end could fall inside what the module reads as one entry, or
// between rows it numbers otherwise than the pieces would.
struct Case {
    const char* name;
    std::vector<std::string> entries;
};

const Case kCases[] = {
    {"a value over several lines, its lines BOT entries",
     {"-1,0|BOT", "1,0|\"x", "-1,0\nBOT\n0,1\nV\n-1,0\nBOT\nend\"", "0,2|V", "-1,0|BOT", "0,3|V"}},
    {"a value whose first line ends with a doubled quote",
     {"-1,0|BOT", "1,0|\"He said \"\"yes\"\"", "then left\"", "-1,0|BOT", "0,3|V", "-1,0|BOT",
      "1,0|\"x\"\"", "-1,0\nBOT\ny\"", "-1,0|BOT", "0,4|V"}},
    {"quotes in undoubled values",
     {"-1,0|BOT", "1,0|\"say \"hi\"\"", "-1,0|BOT", "1,0|\"\"The Lodge\"", "Hill Road\"",
      "-1,0|BOT", "0,1|V"}},
    {"a value that is never closed",
     {"-1,0|BOT", "1,0|\"open", "-1,0|BOT", "0,1|V", "-1,0|BOT", "0,2|V", "-1,0|BOT", "0,3|V"}},
    {"empty values, which open none",
     {"-1,0|BOT", "1,0|\"\"", "-1,0|BOT", "1,0|\"\"", "0,1|V", "-1,0|BOT", "1,0|\"\"\"\""}},
    {"empty rows at the ends of pieces",
     {"-1,0|BOT", "-1,0|BOT", "-1,0|BOT", "0,1|V", "-1,0|BOT", "-1,0|BOT", "-1,0|BOT"}},
    {"rows without cells and empty strings only",
     {"-1,0|BOT", "1,0|\"\"", "1,0|\"\"", "-1,0|BOT", "-1,0|BOT", "1,0|\"\"", "0,5|V"}},
    {"an EOD before the end, and rows after it",
     {"-1,0|BOT", "0,1|V", "-1,0|EOD", "-1,0|BOT", "0,2|V", "-1,0|BOT", "0,3|V"}},
    {"values before the first BOT", {"0,1|V", "1,0|\"a\"", "-1,0|BOT", "0,2|V", "-1,0|BOT"}},
    {"entries of unknown types, which shift the lines",
     {"-1,0|BOT", "2,0|x", "-1,0|BOT", "0,1|V", "7|-1,0", "BOT|0,2", "V|-1,0", "BOT|0,3",
      "-1,0|BOT", "0,4|V"}},
    {"a numeric entry whose type line is a lone 0",
     {"-1,0|BOT", "0|-1,0", "BOT|V", "-1,0|BOT", "0,1|V", "-1,0|BOT", "0,2|V"}},
    {"a value holding what marks the end of a piece",
     {"-1,0|BOT", "1,0|\"\x7fpiece end 0\x7f\"", "-1,0|BOT", "1,0|\"\x7fpiece end 1\x7f\"",
      "-1,0|BOT", "0,1|V"}},
    {"BOT lines with blanks", {"-1,0|BOT ", " -1,0| BOT", "0,1|V", "-1,0|BOT", "0,2|V"}},
};

TEST(DifPieces, TextsWhereACutCouldGoWrongReadAsTheyDoWhole) {
    for (const Case& c : kCases)
        for (const char* eol : {"\n", "\r\n", "\r"})
            expectSameInPieces(dif(c.entries, eol), c.name);
}

TEST(DifPieces, NoCutFallsWhereAValueMayStillBeOpen) {
    // The value opened in the second row may run on over the BOT entries after it.
    std::string text =
        dif({"-1,0|BOT", "0,1|V", "-1,0|BOT", "1,0|\"open", "-1,0|BOT", "0,2|V", "-1,0|BOT"});
    std::vector<size_t> starts = vornhost::pieceStarts(text, 1);
    size_t open = text.find("\"open");
    ASSERT_GE(starts.size(), 2u);
    for (size_t at : starts) EXPECT_FALSE(at > open) << "a cut at " << at;
    // A value closed on a later line, by a quote after its text, lets the next row begin one.
    text = dif({"-1,0|BOT", "1,0|\"two", "lines\"", "-1,0|BOT", "0,2|V"});
    EXPECT_EQ(vornhost::pieceStarts(text, 1).size(), 2u);
    // A closed value lets the next row begin a piece; the first piece begins at the data.
    text = dif({"-1,0|BOT", "1,0|\"closed\"", "-1,0|BOT", "0,2|V"});
    starts = vornhost::pieceStarts(text, 1);
    EXPECT_EQ(starts, (std::vector<size_t>{kHeader.size(), text.rfind("-1,0")}));
}

TEST(DifPieces, ARowsOffsetsCountTheEmptyRowsBeforeIt) {
    std::string text = dif({"-1,0|BOT", "0,1|V", "-1,0|BOT", "-1,0|BOT", "-1,0|BOT", "0,2|V"});
    std::vector<int64_t> firstRows;
    std::string error;
    vornhost::PieceOptions options;
    options.pieceBytes = 1;
    ASSERT_TRUE(vornhost::readInPieces(
        text, piececheck::importWhole, options, [](vornhost::DifPiece&) {},
        [&](vornhost::DifPiece& piece) {
            firstRows.push_back(piece.firstRow);
            return true;
        },
        error))
        << error;
    EXPECT_EQ(firstRows, (std::vector<int64_t>{0, 1, 2, 3}));
}

// Memory running out in a piece's work on a worker thread ended the process (an exception left
// the thread); on the handing thread it destroyed the workers while they ran. Either way it now
// comes out of readInPieces, once every worker has stopped, and a host can report it.
TEST(DifPieces, AnExceptionInAPieceComesOutOnceTheWorkersHaveStopped) {
    std::vector<std::string> entries;
    for (int row = 0; row < 200; ++row) {
        entries.push_back("-1,0|BOT");
        entries.push_back("0," + std::to_string(row) + "|V");
    }
    const std::string text = dif(entries);
    for (bool inWork : {true, false}) {
        vornhost::PieceOptions options;
        options.pieceBytes = 64;
        options.jobs = 4;
        std::string error;
        auto failAt = [](vornhost::DifPiece& piece) {
            if (piece.index == 7) throw std::bad_alloc();
        };
        EXPECT_THROW(vornhost::readInPieces(
                         text, piececheck::importWhole, options,
                         [&](vornhost::DifPiece& piece) {
                             if (inWork) failAt(piece);
                         },
                         [&](vornhost::DifPiece& piece) {
                             if (!inWork) failAt(piece);
                             return true;
                         },
                         error),
                     std::bad_alloc)
            << (inWork ? "in the work" : "in handing on");
    }
}

TEST(DifPieces, TextThatIsNotDifIsRefusedAsWhole) {
    std::string error;
    vornhost::PieceOptions options;
    EXPECT_FALSE(vornhost::readInPieces(
        "no table here", piececheck::importWhole, options, [](vornhost::DifPiece&) {},
        [](vornhost::DifPiece&) { return true; }, error));
    EXPECT_NE(error.find("not a DIF file"), std::string::npos) << error;
}

}  // namespace
