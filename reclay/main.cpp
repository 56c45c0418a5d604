// RECLAY 'record text file' 'page image file'
#include <cstdio>

#include "formats/command_line.h"
#include "reclay/reclay.h"

int main(int argc, char** argv) {
  formats::ConverterArguments arguments;
  if (!formats::converter_arguments_from_main(argc, argv, arguments)) {
    std::fprintf(stderr, "usage: reclay 'record text file' 'page image file'\n");
    return 2;
  }
  std::printf("** compositor file %s**\n", arguments.input.c_str());
  OrderGpsFile(arguments.input, arguments.output);
  std::fflush(stdout);
  return 0;
}
