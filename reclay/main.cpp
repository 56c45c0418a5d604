// RECLAY 'record text file' 'page image file'
#include <csignal>
#include <cstdio>

#include "formats/command_line.h"
#include "reclay/reclay.h"

int main(int argc, char** argv) {
#ifdef SIGXFSZ
  // A file size limit makes the write fail with its error (the output is then removed)
  // instead of ending the program with the output half written.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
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
