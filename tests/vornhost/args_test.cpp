// vornhost's command line read directly: what each spelling sets, the usage problems and their
// words, and the help laid out from the command table.
#include "tools/vornhost/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/vornhost/help.h"

namespace vornhost {
namespace {

Args parsed(std::vector<std::string> words) {
    words.insert(words.begin(), "vornhost");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    Args args;
    parseArgs(static_cast<int>(argv.size()), argv.data(), args);
    return args;
}

// The usage problem of a command line, or "" when it has none.
std::string problemOf(std::vector<std::string> words) {
    Args args = parsed(std::move(words));
    return usageProblem(args).value_or("");
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST(ParseArgs, LongAndShortSpellingsSetTheSameField) {
    for (const auto& [longForm, shortForm] : std::vector<std::pair<std::string, std::string>>{
             {"--output", "-o"}, {"--output-dir", "-d"}, {"--jobs", "-j"}}) {
        Args a = parsed({"import", "x.dif", longForm, "7"});
        Args b = parsed({"import", "x.dif", shortForm, "7"});
        EXPECT_EQ(a.output, b.output) << longForm;
        EXPECT_EQ(a.outputDir, b.outputDir) << longForm;
        EXPECT_EQ(a.jobs, b.jobs) << longForm;
        EXPECT_TRUE(a.error.empty() && b.error.empty()) << a.error << b.error;
    }
    Args a = parsed({"import", "x.dif", "-o", "out.vorn", "-d", "dir", "-j", "3"});
    EXPECT_EQ(a.output, "out.vorn");
    EXPECT_EQ(a.outputDir, "dir");
    EXPECT_EQ(a.jobs, 3u);
    EXPECT_TRUE(parsed({"export", "x", "-v"}).verbose);
    EXPECT_TRUE(parsed({"export", "x", "--verbose"}).verbose);
    EXPECT_TRUE(parsed({"-h"}).help);
    EXPECT_TRUE(parsed({"--help"}).help);
}

TEST(ParseArgs, EveryFlagAndValueLandsInItsField) {
    Args a = parsed({"--module", "m.so", "export", "in.csv", "--csv", "--raw", "--records", "--to",
                     "dif", "--version", "--force"});
    EXPECT_EQ(a.modulePath, "m.so");
    EXPECT_EQ(a.command, "export");
    EXPECT_EQ(a.inputs, std::vector<std::string>{"in.csv"});
    EXPECT_EQ(a.to, "dif");
    EXPECT_TRUE(a.csv && a.raw && a.records && a.version && a.force);
    EXPECT_FALSE(a.verbose || a.help);
    EXPECT_TRUE(a.error.empty()) << a.error;
    EXPECT_EQ(a.options, (std::vector<std::string>{"--module", "--csv", "--raw", "--records",
                                                   "--to", "--version", "--force"}));
}

TEST(ParseArgs, OperandsAreTheCommandThenTheFiles) {
    Args a = parsed({"import", "-", "a.dif", "", "--", "-o", "--csv"});
    EXPECT_EQ(a.command, "import");
    // "-" is standard input, "" a (bad) name, and after "--" nothing is an option.
    EXPECT_EQ(a.inputs, (std::vector<std::string>{"-", "a.dif", "", "-o", "--csv"}));
    EXPECT_TRUE(a.output.empty());
    EXPECT_FALSE(a.csv);
    EXPECT_TRUE(a.options.empty());
}

TEST(ParseArgs, AValueIsTheNextWordEvenWhenItLooksLikeAnOption) {
    Args a = parsed({"import", "x.dif", "-o", "--csv"});
    EXPECT_EQ(a.output, "--csv");
    EXPECT_FALSE(a.csv);
    EXPECT_TRUE(a.error.empty()) << a.error;
}

TEST(ParseArgs, TheFirstProblemIsKept) {
    struct Case {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"import", "--fast", "--slow"}, "unknown option --fast"},
        {{"import", "x.dif", "-o"}, "-o needs a file name"},
        {{"import", "x.dif", "--output"}, "--output needs a file name"},
        {{"--module"}, "--module needs a path"},
        {{"import", "-d"}, "-d needs a directory"},
        {{"convert", "--to"}, "--to needs a type"},
        {{"import", "-j"}, "-j needs a number"},
        {{"import", "-j", "0"}, "-j needs a number from 1 to 1024, not '0'"},
        {{"import", "--jobs", "1025"}, "--jobs needs a number from 1 to 1024, not '1025'"},
        {{"import", "-j", "4x"}, "-j needs a number from 1 to 1024, not '4x'"},
        {{"import", "-j", "-3"}, "-j needs a number from 1 to 1024, not '-3'"},
        {{"import", "-j", "abc", "--fast"}, "-j needs a number from 1 to 1024, not 'abc'"},
        // An unset variable in a script ('-d "$OUTDIR"') used to mean the default place.
        {{"import", "x.dif", "-o", ""}, "-o needs a file name, not an empty word"},
        {{"import", "x.dif", "-d", ""}, "-d needs a directory, not an empty word"},
        {{"--module", "", "info"}, "--module needs a path, not an empty word"},
        {{"convert", "a.dif", "b", "--to", ""}, "--to needs a type, not an empty word"},
        {{"import", "-j", ""}, "-j needs a number, not an empty word"},
        {{"import", "-j", "1024"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(parsed(c.words).error, c.error) << c.error;
}

TEST(Usage, ProblemsAreFoundInOrderAndNamed) {
    struct Case {
        std::vector<std::string> words;
        const char* problem;
    } cases[] = {
        {{}, "no command given"},
        {{"--csv"}, "no command given"},
        {{"transmogrify", "x"}, "unknown command transmogrify"},
        {{"transmogrify", "--fast"}, "unknown option --fast"},
        {{"dump", "--verbose", "x.vorn"}, "dump does not take --verbose"},
        {{"dump", "-v", "x.vorn"}, "dump does not take -v"},
        {{"info", "-o", "x"}, "info does not take -o"},
        {{"import", "--to", "csv", "x.dif"}, "import does not take --to"},
        {{"import", "--raw", "x.dif"}, "import does not take --raw"},
        {{"import", "--records", "x.dif"}, "import does not take --records"},
        {{"convert", "--csv", "a.dif", "b.vorn"}, "convert does not take --csv"},
        {{"info", "x"}, "info takes no files"},
        {{"import"}, "import needs an input file"},
        {{"dump", "--csv", "--records", "a"}, "choose one of --records and --csv"},
        {{"import", "a.dif", "-o", "x", "-d", "y"},
         "-o names one output file; with -d every output is named after its input"},
        {{"dump", "a", "b"}, "dump takes one file"},
        {{"import", "a.dif", "b.dif"}, "several input files need -d OUTDIR"},
        {{"convert", "a.dif", "b.dif", "c.dif"}, "several input files need -d OUTDIR"},
        {{"import", "-", "-d", "o"}, "standard input has no name to give an output in OUTDIR"},
        {{"convert", "a.dif"}, "convert takes IN OUT, or IN... -d OUTDIR --to TYPE"},
        {{"convert", "a.dif", "b.csv", "--to", "xyz"},
         "--to takes dif, csv, tsv or vorn, not 'xyz'"},
        {{"convert", "a.dif", "-d", "o"}, "-d OUTDIR needs --to TYPE, the type of the outputs"},
        {{"convert", "a.dif", "b.vorn", "--to", "csv"},
         "the output b.vorn is named as vorn but --to says csv"},
        {{"convert", "a.txt", "b.dif"},
         "cannot convert 'a.txt' to dif: convert does dif->vorn, dif->csv, dif->tsv, vorn->dif, "
         "csv->dif, tsv->dif, wk1->dif, wks->dif, vorn->csv and vorn->tsv (the input's type "
         "comes from its first bytes or its name, the output's from its name)"},
        {{"convert", "a.csv", "-d", "o", "--to", "vorn"},
         "cannot convert csv to vorn: convert does dif->vorn, dif->csv, dif->tsv, vorn->dif, "
         "csv->dif, tsv->dif, wk1->dif, wks->dif, vorn->csv and vorn->tsv (the input's type "
         "comes from its first bytes or its name, the output's from --to)"},
        {{"import", "a.dif", "-j", "4"}, ""},
        {{"convert", "a.csv", "b.dif", "-j", "2"}, ""},
        {{"info", "--force"}, "info does not take --force"},
        {{"info"}, ""},
        {{"--module", "m.so", "info"}, ""},
        {{"import", "a.dif", "-o", "-"}, ""},
        {{"export", "-d", "o", "-j", "2", "-v", "--raw", "a.wk1", "b.csv"}, ""},
        {{"dump", "-", "--records"}, ""},
        {{"dump", "-", "--force", "-o", "x"}, ""},
        {{"convert", "a.dif", "b.csv", "--force"}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(problemOf(c.words), c.problem) << c.problem;
}

TEST(Usage, ConvertIsMadePlain) {
    Args args = parsed({"convert", "a.DIF", "b.CSV"});
    ASSERT_FALSE(usageProblem(args)) << *usageProblem(args);
    EXPECT_EQ(args.inputs, std::vector<std::string>{"a.DIF"});
    EXPECT_EQ(args.output, "b.CSV");
    EXPECT_EQ(args.to, "csv");
}

// Every help line names an option the parser knows, and the command takes it: a row mistyped
// in the table would otherwise show no label, or list an option that the command refuses.
TEST(CommandTable, EveryHelpLineNamesAnOptionTheCommandTakes) {
    for (const Command& c : commands()) {
        std::string help = helpFor(std::string(c.name));
        EXPECT_EQ(help.find("usage: vornhost "), 0u) << c.name;
        for (const HelpLine& line : c.lines) {
            if (line.option.empty()) {
                EXPECT_FALSE(line.operand.empty()) << c.name;
                continue;
            }
            const Option* o = findOption(line.option);
            ASSERT_NE(o, nullptr) << c.name << ": " << line.option;
            EXPECT_FALSE(o->everyCommand) << line.option;
            EXPECT_TRUE(optionFits(c.name, o->name)) << c.name << ": " << o->name;
            if (!o->alias.empty()) {
                EXPECT_TRUE(optionFits(c.name, o->alias)) << o->alias;
            }
            EXPECT_TRUE(contains(help, "\n  " + std::string(o->label) + "  "))
                << c.name << ": " << o->label;
        }
        for (const Option& o : options()) {
            if (o.everyCommand) {
                EXPECT_TRUE(optionFits(c.name, o.name)) << c.name << o.name;
            }
        }
    }
    EXPECT_FALSE(optionFits("import", "--fast"));
    EXPECT_FALSE(optionFits("transmogrify", "--csv"));
}

TEST(Help, TextBrokenOverLinesStaysUnderItsFirstLine) {
    // A column two spaces wider than the longest label; later lines of a text under its first.
    EXPECT_TRUE(contains(helpFor("import"),
                         "\n  -o OUT           the output file; default IN with its extension "
                         "replaced by .vorn (.csv with\n                   --csv). '-' as IN"));
    EXPECT_TRUE(
        contains(helpFor("dump"), "\n  FILE '-'        read standard input\n\nExamples:\n"));
    const std::string general = helpFor("");
    EXPECT_EQ(helpFor("transmogrify"), general);
    EXPECT_TRUE(
        contains(general, "\nCommands:\n  info     what the filter module says about itself\n"));
    EXPECT_TRUE(contains(general,
                         "  export   a Lotus .wk1/.wks file, a sheet stream, a CSV or a worksheet "
                         "record stream to\n           DIF text"));
    EXPECT_TRUE(contains(general,
                         "\n  --module PATH  load this filter module in place of the default one "
                         "(the libvorndif.so\n                 beside vornhost"));
    EXPECT_TRUE(contains(general, "\n  --help, -h     this text; --version  the versions"));
    // The info command takes no options, and its help has no block of them.
    EXPECT_TRUE(contains(helpFor("info"), "interface.\n\nExample:\n"));
}

}  // namespace
}  // namespace vornhost
