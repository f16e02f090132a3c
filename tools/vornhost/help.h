// The texts of --help: one for vornhost, one for each command.
#pragma once

#include <string>

namespace vornhost {

// The help of `command`, or vornhost's own when it names no command.
const char* helpFor(const std::string& command);

}  // namespace vornhost
