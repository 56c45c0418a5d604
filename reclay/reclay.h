// RECLAY: turns a record text file into a page image file: the 16 characters of every
// record in order, without line ends, followed by as many 'F' as complete the last page
// of 1024 characters.
#pragma once

#include <string>

// Converts input_path into output_path, printing its progress to standard output.
// Returns 0 when the output has been written, 1 otherwise. The output appears under its
// name only when complete: a run that fails after the input was opened leaves no output
// file (an earlier one of that name included), except when the output cannot be created.
int OrderGpsFile(const std::string& input_path, const std::string& output_path);
