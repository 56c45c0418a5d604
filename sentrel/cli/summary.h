// The line a headless run ends with when its operation has completed: what it moved, how
// much flash and how fast ("wrote 2080 pages (1.06 MB) in 35.8 s, 29.7 kB/s"), and what an
// erase erased ("Download finished" ends an erase as well).
#pragma once

#include <string>

#include "sentrel/cli/arguments.h"

namespace sentrel::cli {

struct Figures {
  long long written = 0;  // area pages written
  long long read = 0;     // area pages read
  double seconds = 0;     // the operation, from its first command to its end
  long long records = -1; // read-back: the records saved (-1: not a read-back)
  bool to_stdout = false; // read-back: the records went to standard output
};

// "" when there is nothing to sum up (connect). Sizes count bytes of flash (512 a page, its
// 1024 hexadecimal characters on the line), in decimal units; the rate is that size over the
// operation's time.
// "6.1 kB", "1.06 MB".
std::string flash_size(double bytes);

std::string completed_summary(const Arguments& arguments, const Figures& figures);

}  // namespace sentrel::cli
