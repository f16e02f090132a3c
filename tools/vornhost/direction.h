// Which conversion a command asks of each input file: import and export from their options
// (export reads a .csv or .tsv name as CSV), convert from the types of its input (what its first
// bytes show, else its name) and output.
#pragma once

#include <optional>
#include <string>

#include "tools/vornhost/args.h"
#include "tools/vornhost/convert.h"

namespace vornhost {

// A file's type as convert reads it from the name: its extension in lower case without the
// dot ("dif", "csv", "tsv", "vorn", "wk1", "wks"), or "" for any other.
std::string fileType(const std::string& path);

// The format of a CSV named `path`, `given` the options: tab-separated for a .tsv name when no
// separator is given.
CsvFormat csvFormatFor(CsvFormat given, const std::string& path);

// The conversion of `in` under `args`. For convert, `outType` is the type to write; an
// unsupported pair gives nothing and `error` names the pairs convert does.
std::optional<Conversion> conversionFor(const Args& args, const std::string& in,
                                        const std::string& outType, std::string& error);

// convert's command line made plain: for `convert IN OUT` the output moves to args.output;
// returns the usage problem, if any.
std::optional<std::string> checkConvertArgs(Args& args);

}  // namespace vornhost
