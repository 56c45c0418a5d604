#include "sentrel/cli/command_line.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>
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
#include "sentrel/cli/port_listing.h"

#ifndef SENTREL_VERSION
#define SENTREL_VERSION "unknown"
#endif

namespace sentrel::cli {

std::optional<int> run_command_line(int argc, char** argv, WindowStart& window) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
#ifdef _WIN32
    args.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
#else
    // File names are bytes: passed on unchanged, never through a Unicode string that would
    // turn bytes that are not UTF-8 into U+FFFD (and so name another file).
    args.emplace_back(argv[i]);
#endif
  }
  const Arguments arguments = parse_arguments(args);
  // The application object of a run without a window sees none of the arguments: they
  // are this program's, not the toolkit's.
  int app_argc = 1;

  switch (arguments.mode) {
    case Mode::Window:
      if (!window_has_display(arguments, [](const char* name) { return std::getenv(name); })) {
        std::fputs("sentrel: the window needs a display, and there is none (DISPLAY is not set)\n"
                   "Without a display give a command; sentrel --help lists them.\n",
                   stderr);
        return 2;
      }
      window.port = QString::fromStdString(arguments.port);
      window.file = arguments.file;
      for (const auto& arg : arguments.toolkit_args)
        window.toolkit_args.push_back(QString::fromStdString(arg).toLocal8Bit());
      return std::nullopt;
    case Mode::Help:
      std::fputs((arguments.command == Command::None ? help_text() : command_help(arguments.command)).c_str(),
                 stdout);
      return 0;
    case Mode::Version:
      std::printf("sentrel %s\n", SENTREL_VERSION);
      return 0;
    case Mode::UsageError:
      std::fprintf(stderr, "sentrel: %s\n%s\n", arguments.error.c_str(), usage_line().c_str());
      return 2;
    case Mode::ListPorts: {
      QCoreApplication app(app_argc, argv);
      const auto ports = list_ports(arguments.port, arguments.all, arguments.probe);
      const std::string text = arguments.json ? ports_json(ports) : ports_text(ports);
      std::fwrite(text.data(), 1, text.size(), stdout);
      if (ports.empty() && !arguments.json)
        std::fputs("sentrel: no serial port is present (sentrel --list-ports --all lists the ports "
                   "searched)\n",
                   stderr);
      return 0;
    }
    case Mode::Command: {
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
