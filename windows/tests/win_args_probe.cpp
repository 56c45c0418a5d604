// Prints this process's arguments as the converters' start-up reads them: one per line,
// single quotes removed, UTF-8, in binary mode (LF stays LF).
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "formats/command_line.h"
#include "formats/win_args.h"

int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  for (const std::string& argument : formats::windows_command_line_arguments()) {
    const std::string text = formats::strip_single_quotes(argument);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
  }
  return 0;
}
