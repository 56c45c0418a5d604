#include "sentrel/cli/command_line.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#define SENTREL_ISATTY _isatty
#else
#include <unistd.h>
#define SENTREL_ISATTY isatty
#endif

#include "sentrel/cli/arguments.h"
#include "sentrel/cli/console.h"
#include "sentrel/cli/headless_run.h"
#include "sentrel/link/connector.h"
#include "sentrel/link/port_list.h"

#ifndef SENTREL_VERSION
#define SENTREL_VERSION "unknown"
#endif

namespace sentrel::cli {

std::optional<int> run_command_line(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
  const Arguments arguments = parse_arguments(args);

  switch (arguments.mode) {
    case Mode::Window:
      return std::nullopt;
    case Mode::Help:
      std::fputs(help_text().c_str(), stdout);
      return 0;
    case Mode::Version:
      std::printf("sentrel %s\n", SENTREL_VERSION);
      return 0;
    case Mode::UsageError:
      std::fprintf(stderr, "sentrel: %s\n%s\n", arguments.error.c_str(), usage_line().c_str());
      return 2;
    case Mode::ListPorts: {
      int app_argc = argc;
      QCoreApplication app(app_argc, argv);
      // A named port is the only one tried.
      const auto list = arguments.port.empty()
                            ? sentrel::link::build_candidate_list({}, sentrel::link::system_serial_ports())
                            : sentrel::link::PortList{sentrel::link::normalize_port_argument(arguments.port)};
      for (const auto& entry : list) std::printf("%s\n", entry.c_str());
      return 0;
    }
    case Mode::Command: {
      int app_argc = argc;
      QCoreApplication app(app_argc, argv);
      QCoreApplication::setApplicationName(QStringLiteral("sentrel"));
      Console console(SENTREL_ISATTY(2) != 0);
      HeadlessRun run(arguments, console, SENTREL_ISATTY(0) != 0);
      return run.exec();
    }
  }
  return 2;
}

}  // namespace sentrel::cli
