// The line a headless run ends with when its operation has completed: what it moved, how
// much and how fast ("wrote 2080 pages (2.1 MB) in 35.8 s, 59.5 kB/s"), and what an erase
// erased ("Download finished" ends an erase as well).
#pragma once

#include <string>

#include "sentrel/cli/arguments.h"

namespace sentrel::cli {

struct Figures {
  long long written = 0;  // area pages written
  long long read = 0;     // area pages read
  double seconds = 0;     // the operation, from its first command to its end
};

// "" when there is nothing to sum up (connect). Sizes count the page characters that
// crossed the line (1024 a page), in decimal units.
std::string completed_summary(const Arguments& arguments, const Figures& figures);

}  // namespace sentrel::cli
