// The command-line host's hold on a filter module: loaded with dlopen, bound by the factory's
// name, used only through the virtual interface, as the spreadsheet host does it.
#pragma once

#include <string>

#include "vorndif/vorndif.h"

namespace vornhost {

struct Module {
    void* handle = nullptr;
    VornFileFilter* filter = nullptr;
    std::string path;
    std::string name;         // from the module's VORNDIF note, empty when it has none
    std::string description;  // likewise
    std::string version;      // likewise
};

// Loads the module at `path`; on failure returns false with `error` set.
bool loadModule(const std::string& path, Module& module, std::string& error);
void unloadModule(Module& module);
// "module NAME VERSION (PATH)" for `vornhost --version`, or why the module did not load.
std::string moduleVersionLine(const std::string& path);

// The libvorndif.so that lies beside the running executable.
std::string defaultModulePath();

}  // namespace vornhost
