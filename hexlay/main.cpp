// HEXLAY 'binary file' 'page image file'
#include <cstdio>

#include "formats/command_line.h"
#include "hexlay/hexlay.h"

int main(int argc, char** argv) {
  formats::ConverterArguments arguments;
  if (!formats::converter_arguments_from_main(argc, argv, arguments)) {
    std::fprintf(stderr, "usage: hexlay 'binary file' 'page image file'\n");
    return 2;
  }
  // The conversion's result is ignored: once the arguments parse, the exit code is 0 whether or
  // not it succeeded.
  binFileTOtxtFile(arguments.input, arguments.output);
  std::fflush(stdout);
  return 0;
}
