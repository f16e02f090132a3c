#include "tools/vornhost/args.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "tools/vornhost/files.h"

namespace vornhost {

void parseArgs(int argc, char** argv, Args& args) {
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto problem = [&](const std::string& text) {
            if (args.error.empty()) args.error = text;
        };
        auto value = [&](std::string& into, const char* what) {
            if (i + 1 >= argc) return problem(a + " needs " + what);
            into = argv[++i];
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
        if (a == "--help" || a == "-h") {
            args.help = true;
        } else if (a == "--version") {
            // answered before anything else is looked at
        } else if (a == "--module") {
            value(args.modulePath, "a path");
        } else if (a == "-o" || a == "--output") {
            value(args.output, "a file name");
        } else if (a == "-d" || a == "--output-dir") {
            value(args.outputDir, "a directory");
        } else if (a == "--to") {
            value(args.to, "a type");
        } else if (a == "-j" || a == "--jobs") {
            std::string n;
            value(n, "a number");
            auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), args.jobs);
            if (!n.empty() && (ec != std::errc() || end != n.data() + n.size() || args.jobs < 1 ||
                               args.jobs > kMaxJobs))
                problem(a + " needs a number from 1 to " + std::to_string(kMaxJobs) + ", not '" +
                        n + "'");
        } else if (a == "--verbose" || a == "-v") {
            args.verbose = true;
        } else if (a == "--raw") {
            args.raw = true;
        } else if (a == "--records") {
            args.records = true;
        } else if (a == "--csv") {
            args.csv = true;
        } else {
            problem("unknown option " + a);
        }
    }
}

bool optionFits(const std::string& command, const std::string& option) {
    static const std::map<std::string, std::vector<std::string>> taken = {
        {"info", {}},
        {"import", {"-o", "--output", "-d", "--output-dir", "-j", "--jobs", "--csv"}},
        {"export",
         {"-o", "--output", "-d", "--output-dir", "-j", "--jobs", "--verbose", "-v", "--csv",
          "--raw"}},
        {"convert", {"-d", "--output-dir", "--to", "-j", "--jobs", "--verbose", "-v"}},
        {"dump", {"-o", "--output", "--records", "--csv"}},
    };
    if (option == "--module" || option == "--help" || option == "-h") return true;
    const auto& list = taken.at(command);
    return std::find(list.begin(), list.end(), option) != list.end();
}

}  // namespace vornhost
