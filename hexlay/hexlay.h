// HEXLAY: turns a binary file into a page image file. Every block of 512 bytes becomes
// one page of 1024 uppercase hexadecimal characters; a last, partial block is completed
// with 0xFF bytes first. The messages call a block a "record".
#pragma once

#include <cstddef>
#include <string>

// Two characters for one byte: the digit of its high half, then of its low half.
void byte_to_ascii(unsigned char byte, char* text);
// 2 x count characters for count bytes, in order; no terminator.
void bytes_to_asciistring(const unsigned char* bytes, std::size_t count, char* text);

// Converts input_path into output_path, printing its progress to standard output.
// Returns 0 when the output has been written, 1 otherwise. The output appears under its
// name only when complete: a run that fails after the input was opened leaves no output
// file (an earlier one of that name included).
int binFileTOtxtFile(const std::string& input_path, const std::string& output_path);
