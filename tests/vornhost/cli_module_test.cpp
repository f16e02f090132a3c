// vornhost's command line: help that shows how each command is used, and usage errors that
// exit 2 and say what was wrong.
#include <regex>
#include <set>

#include "tests/vornhost/host_run.h"

namespace {

using hostrun::contains;
using hostrun::Outcome;
using hostrun::vornhost;

TEST(Help, GeneralHelpListsEveryCommandWithExamplesAndExitCodes) {
    for (const char* flag : {"--help", "-h"}) {
        Outcome r = vornhost({flag});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: vornhost [--module PATH] COMMAND", 0), 0u) << r.out;
        for (const char* part : {"  info ", "  import ", "  export ", "  convert ", "  dump ",
                                 "Examples:\n", "Exit status: 0 success; 1 ", "man vornhost"})
            EXPECT_TRUE(contains(r.out, part)) << part;
    }
}

TEST(Help, EachCommandHasItsOwnUsageAndExample) {
    struct Case {
        const char* command;
        std::vector<const char*> mentions;
    } cases[] = {
        {"info", {}},
        {"import", {"-o OUT", "--csv", "-d OUTDIR", "-j N", "--sep SEP", "--decimal MARK"}},
        {"export",
         {"-o OUT", "--verbose", "-d OUTDIR", "-j N", ".wk1", "sales.vorn", ".csv", "--csv",
          "0.000000", "--sep SEP", "--decimal MARK", "--thousands MARK", "name;amount\n",
          "Weber;12,5", "12.5"}},
        {"convert",
         {"--to TYPE", "-d OUTDIR", "-j N", "dif -> vorn", "vorn -> csv", "budget.wk1 budget.dif",
          "table.csv table.dif", "sales.vorn sales.csv", "table.tsv table.dif", "--sep SEP"}},
        {"dump", {"--records", "--csv", "-o OUT", "--sep SEP", "--decimal MARK"}},
    };
    for (const Case& c : cases) {
        Outcome r = vornhost({c.command, "--help"});
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_TRUE(contains(
            r.out, std::string("usage: vornhost ") +
                       (std::string(c.command) == "info" ? "[--module PATH] " : "") + c.command))
            << r.out;
        EXPECT_TRUE(contains(r.out, "Example")) << r.out;
        for (const char* m : c.mentions) EXPECT_TRUE(contains(r.out, m)) << c.command << ": " << m;
    }
}

TEST(Help, VersionIsShown) {
    Outcome r = vornhost({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("vornhost ", 0), 0u) << r.out;
}

TEST(Usage, MistakesExitTwoAndSayWhat) {
    struct Case {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{}, "no command given"},
        {{"transmogrify", "x"}, "unknown command transmogrify"},
        {{"import", "--fast", "x.dif"}, "unknown option --fast"},
        {{"dump", "--verbose", "x.vorn"}, "dump does not take --verbose"},
        {{"import", "--to", "csv", "x.dif"}, "import does not take --to"},
        {{"import"}, "import needs an input file"},
        {{"dump", "a", "b"}, "dump takes one file"},
        {{"dump", "--csv", "--records", "a"}, "choose one of --records and --csv"},
        {{"import", "x.dif", "-o"}, "-o needs a file name"},
        {{"info", "x"}, "info takes no files"},
        {{"export", "--sep", "x", "a.csv"}, "--sep takes ',', ';', tab, '|' or auto, not 'x'"},
        {{"export", "--decimal", ";", "a.csv"}, "--decimal takes '.', ',' or auto, not ';'"},
        {{"export", "--thousands", " ", "a.csv"}, "--thousands takes '.' or ',', not ' '"},
        {{"import", "--thousands", ".", "--csv", "a.dif"}, "import does not take --thousands"},
        {{"import", "--sep", ";", "a.dif"}, "import writes CSV only with --csv"},
        {{"dump", "--decimal", ",", "a.vorn"}, "dump writes CSV only with --csv"},
        {{"export", "--decimal", ",", "--thousands", ",", "a.csv"},
         "--decimal and --thousands both give ','"},
        {{"export", "--sep", ",", "--decimal", ",", "a.csv"},
         "CSV fields separated by ',' cannot have it in their numbers too: give another --sep "
         "(';' or tab)"},
        {{"export", "--sep", ",", "--thousands", ".", "a.csv"},
         "CSV fields separated by ',' cannot have it in their numbers too: give another --sep "
         "(';' or tab)"},
        {{"export", "--skip-rows", "-1", "a.csv"},
         "--skip-rows needs a number of lines from 0 to 2147483647, not '-1'"},
        {{"export", "--skip-rows", "2x", "a.csv"},
         "--skip-rows needs a number of lines from 0 to 2147483647, not '2x'"},
        {{"import", "--skip-rows", "2", "--csv", "a.dif"}, "import does not take --skip-rows"},
        {{"convert", "a.dif", "b.csv", "--skip-rows", "2"}, "--skip-rows goes with a CSV input"},
        {{"import", "--csv", "--decimal", ",", "a.dif"},
         "CSV fields separated by ',' cannot have it in their numbers too: give another --sep "
         "(';' or tab)"},
        {{"convert", "a.dif", "b.csv", "--decimal", ","},
         "CSV fields separated by ',' cannot have it in their numbers too: give another --sep "
         "(';' or tab)"},
        // A word of the command line is quoted as it would be shown in a file name.
        {{"convert", "a\033[2J.txt", "b.dif"},
         "cannot convert 'a\\x1b[2J.txt' to dif: convert does dif->vorn, dif->csv, dif->tsv, "
         "vorn->dif, csv->dif, tsv->dif, wk1->dif, wks->dif, vorn->csv and vorn->tsv (the "
         "input's type comes from its first bytes or its name, the output's from its name)"},
    };
    for (const Case& c : cases) {
        Outcome r = vornhost(c.args);
        EXPECT_EQ(r.status, 2) << c.says;
        EXPECT_EQ(r.err, std::string("vornhost: ") + c.says + "\n(try 'vornhost --help')\n");
    }
}

// Whether `word` stands in `text` as a word of its own: "-o" in "-o OUT", not in "--output".
bool namesWord(const std::string& text, const std::string& word) {
    auto isWordChar = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
    };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        bool before = at == 0 || !isWordChar(text[at - 1]);
        size_t end = at + word.size();
        bool after = end == text.size() || !isWordChar(text[end]);
        if (before && after) return true;
    }
    return false;
}

// The options a help text names: words of one or two dashes and a letter.
std::set<std::string> optionsNamed(const std::string& help) {
    std::set<std::string> found;
    static const std::regex option(R"((^|[^A-Za-z0-9-])(--?[A-Za-z][A-Za-z0-9-]*))");
    for (auto m = std::sregex_iterator(help.begin(), help.end(), option);
         m != std::sregex_iterator(); ++m)
        found.insert((*m)[2]);
    return found;
}

// The manual page is installed as man vornhost: it must keep up with what --help offers.
TEST(Help, TheManualPageNamesEveryCommandAndOptionOfTheHelp) {
    std::string page = hostrun::readFile(std::string(VORNDIF_SOURCE_DIR) + "/docs/vornhost.1");
    ASSERT_FALSE(page.empty());
    // As man shows it: roff's \- is a dash, and font changes are not text.
    page = std::regex_replace(page, std::regex(R"(\\-)"), "-");
    page = std::regex_replace(page, std::regex(R"(\\f[BIRP])"), "");
    std::string general = vornhost({"--help"}).out;
    std::vector<std::string> commands;
    static const std::regex commandLine(R"(\n  ([a-z]+)  )");
    for (auto m = std::sregex_iterator(general.begin(), general.end(), commandLine);
         m != std::sregex_iterator(); ++m)
        commands.push_back((*m)[1]);
    EXPECT_EQ(commands.size(), 5u) << general;
    std::set<std::string> options = optionsNamed(general);
    for (const std::string& command : commands) {
        EXPECT_TRUE(contains(page, ".B " + command + "\n")) << command;
        std::set<std::string> more = optionsNamed(vornhost({command, "--help"}).out);
        options.insert(more.begin(), more.end());
    }
    EXPECT_TRUE(options.count("--force") && options.count("-j")) << "too few options found";
    for (const std::string& option : options)
        EXPECT_TRUE(namesWord(page, option)) << option << " is not in docs/vornhost.1";
}

}  // namespace
