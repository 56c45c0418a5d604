// The command line of sentrel, run before any window exists.
#pragma once

#include <optional>

namespace sentrel::cli {

// Looks at the arguments. Returns nullopt when the window should open (no command; only
// --port or the window toolkit's own options). Otherwise it does what they ask without a
// window and without a display (it creates its own QCoreApplication, so main must not
// have created an application object yet) and returns the exit status:
// 0 success, 1 failure, 2 usage error.
std::optional<int> run_command_line(int argc, char** argv);

}  // namespace sentrel::cli
