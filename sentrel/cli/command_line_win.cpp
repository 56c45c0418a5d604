// Windows: the program's arguments from the wide command line, as UTF-8. main()'s argv
// holds them in the ANSI code page, which turns a name it cannot hold ("点.mdb") into
// question marks and so names another file.
#include "sentrel/cli/command_line.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace sentrel::cli {

std::vector<std::string> wide_arguments() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return args;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? static_cast<std::size_t>(size - 1) : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
}

}  // namespace sentrel::cli
