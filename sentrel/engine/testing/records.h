// Made-up records, the record text files and pages they make, and reading a file whole:
// what the end-to-end tests write to the device and compare with its flash. Header only
// (link target sentrel_engine_testing).
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "sentrel/engine/pages.h"

namespace sentrel::engine::testing {

// The bytes of a file; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Record k: 16 uppercase hexadecimal digits, never the empty record.
inline std::string record(int k) {
  char text[17];
  std::snprintf(text, sizeof text, "%016X", k + 1);
  return text;
}

// A record text file of records 0..n-1.
inline std::string records_text(int n) {
  std::string text;
  for (int k = 0; k < n; ++k) text += record(k) + "\r\n";
  return text;
}

// The page that holds records first..first+63 of a file of n records.
inline std::string page_of_records(int first, int n) {
  std::string page;
  for (int k = first; k < first + 64; ++k) page += k < n ? record(k) : EMPTY_RECORD;
  return page;
}

}  // namespace sentrel::engine::testing
