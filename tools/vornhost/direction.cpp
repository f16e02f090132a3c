#include "tools/vornhost/direction.h"

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string_view>
#include <vector>

#include "tools/vornhost/input_kind.h"

namespace vornhost {

namespace {

// The types convert tells by name, in the order its messages list them.
constexpr std::string_view kTypes[] = {"dif", "csv", "tsv", "vorn", "wk1", "wks"};

// The pairs convert does, in the order its messages list them.
struct Pair {
    std::string_view from, to;
    Conversion conversion;
};
constexpr Pair kPairs[] = {
    {"dif", "vorn", Conversion::Import},    {"dif", "csv", Conversion::ImportCsv},
    {"dif", "tsv", Conversion::ImportCsv},  {"vorn", "dif", Conversion::Export},
    {"csv", "dif", Conversion::ExportCsv},  {"tsv", "dif", Conversion::ExportCsv},
    {"wk1", "dif", Conversion::Export},     {"wks", "dif", Conversion::Export},
    {"vorn", "csv", Conversion::StreamCsv}, {"vorn", "tsv", Conversion::StreamCsv},
};

std::string typeOf(const std::string& name) {
    std::string type = name;
    if (!type.empty() && type[0] == '.') type.erase(0, 1);
    for (char& ch : type) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes) ? type : "";
}

// The items as "a, b and c", or with `last` "or" as "a, b or c".
std::string listed(const std::vector<std::string>& items, const char* last) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += i + 1 == items.size() ? std::string(" ") + last + " " : ", ";
        out += items[i];
    }
    return out;
}

std::string supportedPairs() {
    std::vector<std::string> pairs;
    for (const Pair& p : kPairs) pairs.push_back(std::string(p.from) + "->" + std::string(p.to));
    return "convert does " + listed(pairs, "and");
}

// The types convert writes.
std::string outputTypes() {
    std::vector<std::string> types;
    for (std::string_view t : kTypes)
        if (std::any_of(std::begin(kPairs), std::end(kPairs),
                        [&](const Pair& p) { return p.to == t; }))
            types.emplace_back(t);
    return listed(types, "or");
}

}  // namespace

std::string fileType(const std::string& path) {
    size_t dot = extensionAt(path);
    return dot == std::string::npos ? "" : typeOf(path.substr(dot));
}

CsvFormat csvFormatFor(CsvFormat given, const std::string& path) {
    if (!given.separator && fileType(path) == "tsv") given.separator = '\t';
    return given;
}

std::optional<Conversion> conversionFor(const Args& args, const std::string& in,
                                        const std::string& outType, std::string& error) {
    if (args.verb == Verb::Import) return args.csv ? Conversion::ImportCsv : Conversion::Import;
    if (args.verb == Verb::Export)
        return args.csv || fileType(in) == "csv" || fileType(in) == "tsv" ? Conversion::ExportCsv
                                                                          : Conversion::Export;
    // The input's type is what its first bytes show, before what its name says.
    InputKind kind = kindOfFile(in);
    if (kind == InputKind::Directory) {
        error = in + " is a directory: convert takes files (" + in + "/* names those in it)";
        return std::nullopt;
    }
    std::string from = typeOfKind(kind, in);
    for (const Pair& p : kPairs)
        if (p.from == from && p.to == outType) return p.conversion;
    std::string shownFrom = from.empty() ? "'" + in + "'" : from;
    std::string shownTo = outType.empty() ? "an unknown type" : outType;
    error = "cannot convert " + shownFrom + " to " + shownTo + ": " + supportedPairs() +
            " (the input's type comes from its first bytes or its name, the output's from " +
            (args.outputDir.empty() ? "its name)" : "--to)");
    if (kind != InputKind::Other)
        error += "; " + in + " is " + kindName(kind) + ": " + commandFor(kind, in);
    return std::nullopt;
}

std::optional<std::string> checkConvertArgs(Args& args) {
    if (!args.to.empty() && typeOf(args.to).empty())
        return "--to takes " + outputTypes() + ", not '" + args.to + "'";
    if (args.outputDir.empty()) {
        if (args.inputs.size() != 2) return "convert takes IN OUT, or IN... -d OUTDIR --to TYPE";
        args.output = args.inputs[1];
        args.inputs.pop_back();
        std::string named = fileType(args.output);
        if (args.to.empty()) args.to = named;
        if (!named.empty() && named != typeOf(args.to))
            return "the output " + args.output + " is named as " + named + " but --to says " +
                   args.to;
    } else if (args.to.empty()) {
        return "-d OUTDIR needs --to TYPE, the type of the outputs";
    }
    for (const std::string& in : args.inputs)
        if (in == "-")
            return "convert takes the type of its input from the name: for standard input use "
                   "import or export";
    args.to = typeOf(args.to);
    std::string error;
    for (const std::string& in : args.inputs)
        if (!conversionFor(args, in, args.to, error)) return error;
    return std::nullopt;
}

}  // namespace vornhost
