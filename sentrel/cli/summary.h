// The line a headless run ends with when its operation has completed: what it did, in
// words the picture messages cannot carry ("Download finished" ends an erase as well).
#pragma once

#include <string>

#include "sentrel/cli/arguments.h"

namespace sentrel::cli {

// "" when the command's own messages say it all.
std::string completed_summary(const Arguments& arguments);

}  // namespace sentrel::cli
