// Start-up of the two converters. The window program runs them with a command line of
// the form
//     C:\Program Files\App\RECLAY.exe 'C:\Data\my file.mdb' 'C:\Program Files\App\BIN_TMP'
// : the program path unquoted (it may hold spaces), each argument in single quotes and
// taken literally, spaces and backslashes included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace formats {

// Removes one pair of surrounding single quotes; an argument without them (or with only
// one of them) is returned as it stands.
std::string strip_single_quotes(std::string_view argument);

// Splits a whole command line (as the Windows start-up hands it over) into the program
// path and the arguments, the quotes kept on each argument.
//  - The program path may stand in double quotes. Unquoted, it runs up to the first
//    blank that is followed by a single quote, or, when there is none, up to the first
//    blank.
//  - The arguments are split at blanks (space, tab) outside quotes. A single quote at
//    the start of an argument opens a literal section that ends at the next single
//    quote followed by a blank or the end of the line, so a name such as Bob's.mdb
//    inside the quotes survives.
std::vector<std::string> split_command_line(std::string_view line);
std::vector<std::wstring> split_command_line(std::wstring_view line);

// UTF-16 text (a Windows command line) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf8_from_utf16(std::wstring_view text);

// The two paths a converter works on: the first two arguments after the program path,
// with their quotes removed. False when fewer than two arguments were given.
struct ConverterArguments {
  std::string input;
  std::string output;
};
bool converter_arguments(const std::vector<std::string>& arguments_after_program, ConverterArguments& out);

// Reads the converter's arguments from main's argc/argv, or on Windows from the whole
// command line through windows_converter_start_up (formats/win_args.h), so that the
// arguments are split by the rules above, not the C runtime's, and standard output is
// put in binary mode.
bool converter_arguments_from_main(int argc, char** argv, ConverterArguments& out);

}  // namespace formats
