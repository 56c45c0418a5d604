// The converters' start-up on Windows. A Windows program receives its command line as one
// text (GetCommandLineW); the window program starts a converter with
//     C:\Program Files\App\RECLAY.exe 'C:\My Files\db.mdb' 'C:\Program Files\App\BIN_TMP'
// : the program path unquoted, spaces and all. Where it ends is found by comparing the
// head of the line with the program's own path (GetModuleFileNameW); the rest is split by
// split_command_line's rules (blanks outside quotes, single-quoted text taken literally).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

// Length of the program path at the head of command_line, leading blanks included.
//  - In double quotes: up to the closing quote (and any characters glued to it).
//  - Unquoted: the shortest head, ending at a blank or at the end of the line, that names
//    module_path: the whole path, or its last components (a relative start such as
//    App\RECLAY.exe or RECLAY.exe), with or without ".exe", compared without regard to
//    case and to the kind of slash.
//  - When no head names it: up to the first blank followed by a single quote, or else
//    up to the first blank.
std::size_t program_path_length(std::wstring_view command_line, std::wstring_view module_path);

// The arguments after the program path, split by split_command_line (single quotes kept
// on each argument), as UTF-8.
std::vector<std::string> arguments_after_program(std::wstring_view command_line,
                                                 std::wstring_view module_path);

#ifdef _WIN32
// This process's arguments: arguments_after_program(GetCommandLineW(), the module path).
std::vector<std::string> windows_command_line_arguments();

// A converter's whole start-up on Windows: standard output put in binary mode, so that
// what it prints is byte for byte what it prints on Linux ("\n" stays LF), and the
// arguments as windows_command_line_arguments() gives them.
std::vector<std::string> windows_converter_start_up();
#endif

}  // namespace formats
