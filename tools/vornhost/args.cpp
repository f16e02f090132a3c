#include "tools/vornhost/args.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "tools/vornhost/charset.h"
#include "tools/vornhost/direction.h"
#include "tools/vornhost/files.h"

namespace vornhost {

namespace {

using Problem = std::optional<std::string>;

template <std::string Args::*field>
Problem text(Args& args, std::string_view, const std::string& value) {
    args.*field = value;
    return std::nullopt;
}

template <bool Args::*field>
Problem flag(Args& args, std::string_view, const std::string&) {
    args.*field = true;
    return std::nullopt;
}

Problem jobs(Args& args, std::string_view spelled, const std::string& n) {
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), args.jobs);
    if (ec != std::errc() || end != n.data() + n.size() || args.jobs < 1 || args.jobs > kMaxJobs)
        return std::string(spelled) + " needs a number from 1 to " + std::to_string(kMaxJobs) +
               ", not '" + n + "'";
    return std::nullopt;
}

// --skip-rows: the lines before a CSV's table.
Problem skipRows(Args& args, std::string_view spelled, const std::string& n) {
    constexpr int64_t kMost = INT32_MAX;
    int64_t& rows = args.csvFormat.skipRows;
    auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), rows);
    if (ec != std::errc() || end != n.data() + n.size() || rows < 0 || rows > kMost) {
        rows = -1;
        return std::string(spelled) + " needs a number of lines from 0 to " +
               std::to_string(kMost) + ", not '" + n + "'";
    }
    return std::nullopt;
}

// A CSV option's value: one of `names`, each standing for its character (0: guessed or the
// default).
struct Mark {
    std::string_view name;
    char mark;
};

template <char CsvFormat::*field, const auto& names>
Problem csvMark(Args& args, std::string_view spelled, const std::string& value) {
    std::string listed;
    for (const Mark& m : names) {
        if (value == m.name) {
            args.csvFormat.*field = m.mark;
            return std::nullopt;
        }
        if (m.name == "\t") continue;  // a tab typed as it is; the help names "tab"
        // Piece by piece: a literal plus a temporary trips a false -Wrestrict of g++ 12 at -O3.
        if (!listed.empty()) listed += &m == &names.back() ? " or " : ", ";
        if (m.name.size() == 1) listed += '\'';
        listed += m.name;
        if (m.name.size() == 1) listed += '\'';
    }
    return std::string(spelled) + " takes " + listed + ", not '" + value + "'";
}

constexpr std::array<Mark, 6> kSeparators = {
    {{",", ','}, {";", ';'}, {"tab", '\t'}, {"\t", '\t'}, {"|", '|'}, {"auto", 0}}};
constexpr std::array<Mark, 3> kDecimalMarks = {{{".", '.'}, {",", ','}, {"auto", 0}}};
constexpr std::array<Mark, 2> kThousands = {{{".", '.'}, {",", ','}}};

// A character set's name, which iconv must know.
template <std::string Args::*field>
Problem codeSet(Args& args, std::string_view spelled, const std::string& name) {
    bool output = field == &Args::toCode;
    if (output && sameCodeSet(name, kLics))
        return std::string(spelled) + ": LICS, 1-2-3's own set, is read but not written";
    if (!codeSetKnown(name, output))
        return std::string(spelled) + ": no character set '" + name +
               "' is known; common ones: " + commonCodeSets() + " ('iconv -l' lists every name)";
    args.*field = name;
    return std::nullopt;
}

const Option kOptions[] = {
    {"--module", "", "--module PATH", "a path", true,
     "load this filter module in place of the default one (the libvorndif.so\n"
     "beside vornhost, or installed, lib/vorndif/libvorndif.so)",
     text<&Args::modulePath>},
    {"--help", "-h", "--help, -h", "", true,
     "this text; --version  the versions of vornhost and of the module", flag<&Args::help>},
    // Answered before anything else is looked at; the line of --help tells of it.
    {"--version", "", "--version", "", true, "", flag<&Args::version>},
    {"--output", "-o", "-o OUT", "a file name", false, "", text<&Args::output>},
    {"--output-dir", "-d", "-d OUTDIR", "a directory", false, "", text<&Args::outputDir>},
    {"--to", "", "--to TYPE", "a type", false, "", text<&Args::to>},
    {"--jobs", "-j", "-j N", "a number", false, "", jobs},
    {"--verbose", "-v", "--verbose", "", false, "", flag<&Args::verbose>},
    {"--raw", "", "--raw", "", false, "", flag<&Args::raw>},
    {"--records", "", "--records", "", false, "", flag<&Args::records>},
    {"--csv", "", "--csv", "", false, "", flag<&Args::csv>},
    {"--from-code", "", "--from-code SET", "a character set", false, "", codeSet<&Args::fromCode>},
    {"--to-code", "", "--to-code SET", "a character set", false, "", codeSet<&Args::toCode>},
    {"--bom", "", "--bom", "", false, "", flag<&Args::bom>},
    {"--force", "", "--force", "", false, "", flag<&Args::force>},
    {"--allow-loss", "", "--allow-loss", "", false, "", flag<&Args::allowLoss>},
    {"--sep", "", "--sep SEP", "a separator", false, "",
     csvMark<&CsvFormat::separator, kSeparators>},
    {"--decimal", "", "--decimal MARK", "a decimal mark", false, "",
     csvMark<&CsvFormat::decimal, kDecimalMarks>},
    {"--thousands", "", "--thousands MARK", "a thousands separator", false, "",
     csvMark<&CsvFormat::thousands, kThousands>},
    {"--skip-rows", "", "--skip-rows N", "a number", false, "", skipRows},
};

// The lines of --from-code, --to-code and --bom where the output may be CSV.
constexpr std::string_view kFromCodeLine =
    "the character set of IN, any name iconv knows (utf-8, cp1252, cp850,\n"
    "cp437, latin1, utf-16, ...); default: UTF-8 when IN reads as UTF-8 (a\n"
    "byte-order mark is dropped), else guessed among cp1252, cp850, cp437,\n"
    "latin9, cp1251 and koi8-r by how each reads its words (standard error\n"
    "says which; not for a DIF vornhost wrote, read as the cp1252 it wrote)";
constexpr std::string_view kBomLine = "begin a CSV output with a byte-order mark (for Excel)";

// The lines of the CSV options, for the commands that read CSV and those that write it.
constexpr std::string_view kReadSeparatorLine =
    "the separator of CSV fields: ',', ';', tab or '|'; default auto, the one of\n"
    "',' ';' tab and '|' that splits the first lines most evenly (said when not ',',\n"
    "or when another splits them as evenly), tab for a .tsv name";
constexpr std::string_view kReadDecimalLine =
    "the decimal mark of CSV numbers, '.' or ','; default auto: the comma between\n"
    "';' fields, where only digits, one comma and digits (12,5, -0,25) are one;\n"
    "between tab or '|' fields the one more of its numbers show";
constexpr std::string_view kThousandsLine =
    "read MARK ('.' or ',') between groups of three digits as a thousands\n"
    "separator (1.234,5 is 1234.5 with --thousands .); guessed only in a comma\n"
    "file, for a quoted \"1,234.50\" (said when met)";
constexpr std::string_view kSkipRowsLine =
    "the number of lines before the table, which are not read; default: the lines\n"
    "before the first that splits as the table's rows do (said when some are)";
constexpr std::string_view kEitherWayLine =
    "as for export when reading CSV, as for import --csv when writing it";
constexpr std::string_view kWrittenSeparatorLine =
    "with --csv, the separator to write: ',' (the default; tab for a .tsv name),\n"
    "';', tab or '|'";
constexpr std::string_view kWrittenDecimalLine =
    "with --csv, the decimal mark of numbers: '.' or ','; default ',' with --sep ';'\n"
    "(what a spreadsheet saving ';' files reads as numbers), else '.'";

// The line of -j in the help of every command that converts several files.
constexpr std::string_view kJobsLine =
    "run on N threads (default: one for each CPU it may run on): with -d, N files at\n"
    "a time; a DIF export's blocks of 32768 rows, or a DIF's pieces to CSV, N at a time";
// The line of --allow-loss in the help of every command that writes DIF.
constexpr std::string_view kAllowLossLine =
    "take a DIF that leaves cells out (beyond column 32768, or past what the filter\n"
    "writes of one row) for success: exit 0, not 1; the report names them all the same";
// The line of --force in the help of every command that writes files.
constexpr std::string_view kForceLine =
    "replace an output file even where you may not write it (read-only, or\n"
    "another's), as a rename in its directory can; without it such a file is refused";

const std::vector<Command> kCommands = {
    {Verb::Info,
     "info",
     "what the filter module says about itself",
     "usage: vornhost [--module PATH] info\n"
     "\n"
     "Loads the filter module as the host does and shows its name, description and version\n"
     "(from its identity notes), its path, and what it answers through its interface.\n",
     {},
     "Example:\n"
     "  vornhost --module build/libvorndif.so info\n",
     0},

    {Verb::Import,
     "import",
     "DIF text to a sheet stream, or to CSV with --csv",
     "usage: vornhost import IN.dif [-o OUT] [--csv] [--verbose] [--allow-loss]\n"
     "       vornhost import IN.dif... -d OUTDIR [--csv] [-j N] [--verbose]\n"
     "\n"
     "Hands the text of a DIF file to the filter module and writes the sheet stream it returns\n"
     "or, with --csv, the stream's cells as CSV. Output files appear complete or not at all;\n"
     "devices, FIFOs and /dev/stdout are written through, links followed.\n",
     {
         {"--output",
          "the output file; default IN with its extension replaced by .vorn (.csv with\n"
          "--csv). '-' as IN reads standard input, '-' as OUT (the default for IN '-')\n"
          "writes standard output"},
         {"--csv", "write CSV (RFC 4180, CR LF line ends, UTF-8) in place of the sheet stream"},
         {"--sep", kWrittenSeparatorLine},
         {"--decimal", kWrittenDecimalLine},
         {"--from-code", kFromCodeLine},
         {"--to-code", "with --csv: the set of the CSV (default UTF-8)"},
         {"--bom", kBomLine},
         {"--allow-loss",
          "take an import that leaves cells out (beyond column 32768, which a sheet\n"
          "stream cannot hold) for success: exit 0, not 1; the report names them all the\n"
          "same"},
         {"--output-dir",
          "convert every IN into OUTDIR (created if missing), each named after its\n"
          "input: a/x.dif becomes OUTDIR/x.vorn (OUTDIR/x.csv with --csv)"},
         {"--jobs", kJobsLine},
         {"--verbose",
          "name the cells (A1) of each line of the report of what the import read\n"
          "otherwise than the text stands, and read the text a second time with the\n"
          "module's own code whatever the text (it runs without --verbose only where a\n"
          "row may pass column 32768 or a number text may not be just a number)"},
         {"--force", kForceLine},
     },
     "Examples:\n"
     "  vornhost import examples/sales.dif -o sales.vorn\n"
     "  vornhost import examples/sales.dif --csv -o -\n"
     "  vornhost import dos-table.dif --from-code cp437 --csv --bom -o table.csv\n"
     "  vornhost import examples/sales.dif --csv --sep ';' -o sales.csv\n"
     "  vornhost import examples/sales.dif -o - | vornhost dump - --csv\n"
     "  vornhost import -d out -j 4 data/*.dif\n",
     1,
     true},

    {Verb::Export,
     "export",
     "a Lotus .wk1/.wks file, a sheet stream, a CSV or a worksheet record stream to\n"
     "DIF text, saying what DIF cannot carry",
     "usage: vornhost export IN [-o OUT.dif] [--csv] [--verbose] [--raw]\n"
     "       vornhost export IN... -d OUTDIR [-j N] [--verbose] [--raw]\n"
     "\n"
     "Hands a sheet to the filter module as a worksheet record stream and writes the DIF text\n"
     "it returns. IN is read by what it holds:\n"
     "  - a Lotus 1-2-3 release 1 or 2 worksheet (.wks, .wk1), read as the host loads it: its\n"
     "    number, integer, label and formula cells go in row-major order (later generations,\n"
     "    .wk3 and after, and Works 3 files are refused);\n"
     "  - a sheet stream (what 'vornhost import' writes): numbers, strings as labels, ERROR\n"
     "    values as DIF error values, NA values as the label #N/A;\n"
     "  - CSV, any text (a .txt too, with a note), a .csv or .tsv name, or with --csv: fields\n"
     "    that read as numbers become numbers, the others labels; a cell beyond column 32768\n"
     "    refuses the file. The separator is guessed among ',' ';' tab and '|', lines before\n"
     "    the table skipped; a semicolon file as many European spreadsheets save it reads\n"
     "    with a decimal comma, without options:\n"
     "        name;amount\n"
     "        Weber;12,5        gives the label Weber and the number 12.5\n"
     "  - anything else, taken as a worksheet record stream and handed over as it is, if its\n"
     "    records walk to an end record; anything else is refused, DIF text with the command\n"
     "    that converts it.\n"
     "A sheet or CSV of more than 32768 rows goes to the module in blocks of 32768 rows, -j N\n"
     "at a time, whose texts are joined into one DIF of every row.\n"
     "Every export says on standard error what DIF text cannot carry, one line for each kind\n"
     "with a count: numbers written as 0.000000 or rounded to six decimals, infinities and\n"
     "NaNs, line breaks written as spaces, cells left out, texts cut. The exit status stays 0,\n"
     "unless cells were left out: then the DIF of the rest is written and the status is 1\n"
     "(--allow-loss makes it 0).\n",
     {
         {"--output",
          "the output file; default IN with its extension replaced by .dif; '-' as IN\n"
          "reads standard input, '-' as OUT (the default for IN '-') writes standard output"},
         {"--csv", "read IN as CSV whatever its name (for standard input)"},
         {"--sep", kReadSeparatorLine},
         {"--decimal", kReadDecimalLine},
         {"--thousands", kThousandsLine},
         {"--skip-rows", kSkipRowsLine},
         {"--from-code",
          "the set of a CSV IN, defaulting as for import, or of a Lotus file's labels\n"
          "(default: 1-2-3's own international set, LICS)"},
         {"--to-code", "the set of the DIF text (default cp1252, what spreadsheets assume)"},
         {"--verbose",
          "also name the cells of each report (A1, B7, ...) and count the cells carried"},
         {"--raw",
          "hand an IN that is no Lotus worksheet to the module as it is, even when its\n"
          "records do not walk to an end record (a warning says where they break)"},
         {"--allow-loss", kAllowLossLine},
         {"--output-dir",
          "convert every IN into OUTDIR (created if missing): a/x.wk1 becomes OUTDIR/x.dif"},
         {"--jobs", kJobsLine},
         {"--force", kForceLine},
     },
     "Examples:\n"
     "  vornhost export examples/budget.wk1 -o budget.dif --verbose\n"
     "  vornhost export sales.vorn -o sales.dif\n"
     "  vornhost export table.csv -o table.dif\n"
     "  vornhost export table.csv --to-code utf-8 -o table.dif\n"
     "  some-program | vornhost export - --csv -o table.dif\n"
     "  vornhost export prices.csv --sep ';' --decimal , --thousands . -o prices.dif\n"
     "  vornhost export examples/budget.wk1 -o - | vornhost import - --csv -o -\n"
     "  vornhost export -d dif sheets/*.wk1\n"},

    {Verb::Convert,
     "convert",
     "IN to OUT, the direction from what IN holds and OUT's extension (.dif .csv .tsv\n"
     ".vorn .wk1 .wks)",
     "usage: vornhost convert IN OUT [--to TYPE] [--verbose]\n"
     "       vornhost convert IN... -d OUTDIR --to TYPE [-j N] [--verbose]\n"
     "\n"
     "Converts IN into OUT the way import, export or dump --csv would, the direction taken from\n"
     "what IN holds (its first bytes: DIF text, a sheet stream, a Lotus file, other text as\n"
     "CSV; else its name) and OUT's extension (.dif .csv .tsv .vorn .wk1 .wks, in any case):\n"
     "  dif -> vorn, dif -> csv/tsv                 as import (and import --csv)\n"
     "  vorn -> dif, csv/tsv -> dif, wk1/wks -> dif as export, with its report\n"
     "  vorn -> csv/tsv                             as dump --csv, without the module\n"
     "A .tsv is CSV with tabs between fields.\n"
     "Any other pair is a usage error; to make a sheet stream of a CSV or a Lotus file,\n"
     "convert it to DIF first. Outputs appear complete or not at all.\n",
     {
         {"--to", "the type to write: dif, csv, tsv or vorn; needed with -d, and for OUT '-'"},
         {"--output-dir",
          "convert every IN into OUTDIR (created if missing), each named after its\n"
          "input with TYPE as its extension"},
         {"--jobs", kJobsLine},
         {"--verbose", "as for export"},
         {"--allow-loss", "as for export"},
         {"--sep", kEitherWayLine},
         {"--decimal", kEitherWayLine},
         {"--thousands", "as for export"},
         {"--skip-rows", "as for export"},
         {"--from-code", "the set of a DIF, CSV or Lotus IN, as for import and export"},
         {"--to-code",
          "the set of a DIF or CSV OUT (default cp1252 for DIF, UTF-8 for CSV); a sheet\n"
          "stream is always in cp850"},
         {"--bom", kBomLine},
         {"--force", kForceLine},
     },
     "Examples:\n"
     "  vornhost convert examples/sales.dif sales.vorn\n"
     "  vornhost convert examples/sales.dif sales.csv\n"
     "  vornhost convert sales.vorn sales.dif\n"
     "  vornhost convert sales.vorn sales.csv\n"
     "  vornhost convert table.csv table.dif\n"
     "  vornhost convert table.tsv table.dif\n"
     "  vornhost convert examples/sales.dif sales.tsv\n"
     "  vornhost convert old-mac.dif table.csv --from-code macintosh --to-code cp1252\n"
     "  vornhost convert examples/budget.wk1 budget.dif\n"
     "  vornhost convert examples/sales.dif - --to csv\n"
     "  vornhost convert -d dif --to dif sheets/*.wk1 tables/*.csv\n",
     2},

    {Verb::Dump,
     "dump",
     "a sheet stream shown as a grid, as a list of records, or as CSV",
     "usage: vornhost dump FILE [--records | --csv] [-o OUT]\n"
     "\n"
     "Reads a sheet stream (what 'vornhost import' writes) and shows its title, its size and\n"
     "its cells as a grid of the rows and columns that hold cells (at most 100 rows and 12\n"
     "columns: --csv writes all). A broken stream is reported with the offset where it breaks.\n",
     {
         {"--records", "list every record: offset, type, length and fields"},
         {"--csv",
          "write every cell as CSV (RFC 4180, CR LF line ends; NA as #N/A, ERROR as\n"
          "#ERROR), rows 1 to the last used one and columns A to the last used one"},
         {"--sep", kWrittenSeparatorLine},
         {"--decimal", kWrittenDecimalLine},
         {"--output",
          "write to OUT in place of standard output; a broken stream leaves a file\n"
          "OUT as it was (its listing goes only to a terminal, pipe or device)"},
         {"--force", kForceLine},
         {"", "read standard input", "FILE '-'"},
     },
     "Examples:\n"
     "  vornhost dump sales.vorn\n"
     "  vornhost dump sales.vorn --records\n"
     "  vornhost import examples/sales.dif -o - | vornhost dump - --csv\n",
     1,
     true},
};

// CSV options that clash, or that import or dump are given without --csv.
Problem csvProblem(const Args& args) {
    const CsvFormat& f = args.csvFormat;
    const std::string& c = args.command;
    const Verb v = args.verb;
    bool shapesCsv = std::any_of(args.options.begin(), args.options.end(), [](const auto& o) {
        return o == "--sep" || o == "--decimal" || o == "--thousands";
    });
    if (f.skipRows >= 0 && v == Verb::Convert &&
        std::none_of(args.inputs.begin(), args.inputs.end(), [](const std::string& in) {
            return fileType(in) == "csv" || fileType(in) == "tsv";
        }))
        return "--skip-rows goes with a CSV input";
    if (!shapesCsv) return std::nullopt;
    if (findCommand(c)->csvNeedsFlag && !args.csv) return c + " writes CSV only with --csv";
    if (f.thousands && f.thousands == f.decimal)
        return std::string("--decimal and --thousands both give '") + f.decimal + "'";
    // The separator of what is written, or of what is read when given; a guess keeps clear of
    // the marks.
    bool writes = v == Verb::Convert ? args.to == "csv" || args.to == "tsv" : v != Verb::Export;
    char separator = f.separator;
    if (!separator && writes)
        separator = (v == Verb::Convert ? args.to : fileType(args.output)) == "tsv" ? '\t' : ',';
    // Commas between groups of three digits can stand beside commas between fields, in the
    // quoted fields of a CSV read; a decimal comma, or commas written unquoted, cannot.
    bool quotedThousands = v != Verb::Import && v != Verb::Dump && !writes && separator == ',';
    if (separator &&
        (decimalMark(f, separator) == separator || (f.thousands == separator && !quotedThousands)))
        return "CSV fields separated by " + separatorName(separator) +
               " cannot have it in their numbers too: give another --sep (';' or tab)";
    return std::nullopt;
}

// --to-code and --bom where the output cannot take them.
Problem codeSetProblem(const Args& args) {
    const Verb v = args.verb;
    bool csvOut = (v == Verb::Import && args.csv) ||
                  (v == Verb::Convert && (args.to == "csv" || args.to == "tsv"));
    bool streamOut = (v == Verb::Import && !args.csv) || (v == Verb::Convert && args.to == "vorn");
    if (!args.toCode.empty() && streamOut)
        return "--to-code names the set of a DIF or CSV output; a sheet stream is always in "
               "cp850";
    if (args.bom && !csvOut) return "--bom goes with a CSV output";
    if (args.bom && !args.toCode.empty() && !wideCodeSet(args.toCode) &&
        !sameCodeSet(args.toCode, kUtf8))
        return "--bom marks Unicode text: it goes with utf-8 (the default), utf-16 or utf-32, "
               "not " +
               args.toCode;
    return std::nullopt;
}

}  // namespace

std::span<const Option> options() {
    return kOptions;
}

std::span<const Command> commands() {
    return kCommands;
}

const Option* findOption(std::string_view spelled) {
    for (const Option& o : kOptions)
        if (spelled == o.name || (!o.alias.empty() && spelled == o.alias)) return &o;
    return nullptr;
}

const Command* findCommand(std::string_view name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

void parseArgs(int argc, char** argv, Args& args) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto problem = [&](const std::string& text) {
            if (args.error.empty()) args.error = text;
        };
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            (args.command.empty() ? args.command : args.inputs.emplace_back()) = a;
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        args.options.push_back(a);
        const Option* option = findOption(a);
        if (!option) {
            problem("unknown option " + a);
            continue;
        }
        std::string value;
        if (!option->needs.empty()) {
            if (i + 1 >= argc) {
                problem(a + " needs " + std::string(option->needs));
                continue;
            }
            value = argv[++i];
            // An unset variable ('-d "$OUTDIR"') must not fall back to the default place.
            if (value.empty()) {
                problem(a + " needs " + std::string(option->needs) + ", not an empty word");
                continue;
            }
        }
        if (auto p = option->store(args, a, value)) problem(*p);
    }
    if (const Command* command = findCommand(args.command)) args.verb = command->verb;
}

bool optionFits(std::string_view command, std::string_view option) {
    const Option* o = findOption(option);
    const Command* c = findCommand(command);
    if (!o || !c) return false;
    return o->everyCommand || std::any_of(c->lines.begin(), c->lines.end(),
                                          [&](const HelpLine& l) { return l.option == o->name; });
}

std::optional<std::string> usageProblem(Args& args) {
    const std::string& c = args.command;
    if (!args.error.empty()) return args.error;
    if (c.empty()) return "no command given";
    const Command* command = findCommand(c);
    if (!command) return "unknown command " + c;
    const Verb v = command->verb;
    for (const std::string& option : args.options)
        if (!optionFits(c, option)) return c + " does not take " + option;

    if (command->filesWithoutDir == 0 && !args.inputs.empty()) return c + " takes no files";
    if (command->filesWithoutDir > 0) {
        if (args.inputs.empty()) return c + " needs an input file";
        if (args.records && args.csv) return "choose one of --records and --csv";
        if (!args.outputDir.empty() && !args.output.empty())
            return "-o names one output file; with -d every output is named after its input";
        if (args.outputDir.empty() && args.inputs.size() > command->filesWithoutDir)
            return optionFits(c, "--output-dir") ? "several input files need -d OUTDIR"
                                                 : c + " takes one file";
        if (!args.outputDir.empty() &&
            std::find(args.inputs.begin(), args.inputs.end(), "-") != args.inputs.end())
            return "standard input has no name to give an output in OUTDIR";
    }
    if (v == Verb::Convert)
        if (auto problem = checkConvertArgs(args)) return problem;
    if ((v == Verb::Convert || v == Verb::Export) && !args.fromCode.empty())
        for (const std::string& in : args.inputs)
            if (fileType(in) == "vorn")
                return "--from-code names the set of a DIF, CSV or Lotus input; a sheet stream (" +
                       in + ") is always in cp850";
    if (auto problem = codeSetProblem(args)) return problem;
    return csvProblem(args);
}

}  // namespace vornhost
