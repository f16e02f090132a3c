// The command line: the table of vornhost's commands and options, and the reading of argv by
// it. Parsing, the check of which command takes which option, the help and the usage errors
// all come from the two tables in args.cpp; a new option is a row there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/vornhost/csv_format.h"

namespace vornhost {

// The commands, as the code tells them apart; the command table's rows give their names, their
// help and what each takes.
enum class Verb : uint8_t { None, Info, Import, Export, Convert, Dump };

struct Args {
    std::string modulePath;
    std::string command;     // as given, for messages
    Verb verb = Verb::None;  // the command's, once parseArgs has found it in the table
    std::vector<std::string> inputs;
    std::string output, outputDir;
    std::string to;                // convert: the type of the outputs
    std::string fromCode, toCode;  // the character sets of text inputs and outputs
    bool bom = false;
    unsigned jobs = 0;
    CsvFormat csvFormat;  // --sep, --decimal, --thousands
    bool verbose = false, raw = false, csv = false, records = false, help = false, version = false,
         force = false, allowLoss = false;
    std::vector<std::string> options;  // as given, to check them against the command
    std::string error;                 // the first usage problem met
};

struct Option {
    std::string_view name;   // "--output"
    std::string_view alias;  // "-o", or empty
    std::string_view label;  // as the help shows it: "-o OUT"
    std::string_view needs;  // what its value is, for "-o needs a file name"; empty for a flag
    bool everyCommand;       // taken by every command (--module, --help, --version)
    std::string_view help;   // for an option of every command: its line in vornhost's help
    // Stores the value (or sets the flag); returns the problem with the value, if any.
    // `spelled` is the option as given.
    std::optional<std::string> (*store)(Args& args, std::string_view spelled,
                                        const std::string& value);
};

// One line of a command's help: about one of its options, or about an operand.
struct HelpLine {
    std::string_view option;        // the option's name; empty for an operand's line
    std::string_view text;          // its lines, as they are broken, without the indent
    std::string_view operand = {};  // for an operand's line: the operand as shown
};

struct Command {
    Verb verb;
    std::string_view name;
    std::string_view summary;     // its line in vornhost's help, as it is broken
    std::string_view usage;       // the head of its help: the usage lines and what it does
    std::vector<HelpLine> lines;  // the options it takes, in the order its help lists them
    std::string_view examples;    // the end of its help
    // What it takes, as the check of a command line reads it:
    size_t filesWithoutDir = 1;  // input files without -d: none for info, IN and OUT for convert
    bool csvNeedsFlag = false;   // writes CSV only with --csv, which the CSV options then need
};

std::span<const Option> options();
std::span<const Command> commands();

// The option spelled `spelled` (by its name or its alias), or null.
const Option* findOption(std::string_view spelled);
// The command named `name`, or null.
const Command* findCommand(std::string_view name);

// Reads argv into `args`; the first usage problem met is kept in `args.error`.
void parseArgs(int argc, char** argv, Args& args);

// Whether `command` takes `option` (--module and --help go with every command).
bool optionFits(std::string_view command, std::string_view option);

// The usage problem of a read command line, if any; the first of `args.error`, an unknown
// command or option, and files that do not fit the command. convert's command line is made
// plain on the way (see checkConvertArgs).
std::optional<std::string> usageProblem(Args& args);

}  // namespace vornhost
