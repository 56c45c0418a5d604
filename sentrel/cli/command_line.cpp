#include "sentrel/cli/command_line.h"

#include <QCoreApplication>
#include <QString>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

namespace {

std::optional<int> run(int argc, char** argv, WindowStart& window) {
#ifdef _WIN32
  // UTF-8 from the wide command line (command_line_win.cpp).
  const std::vector<std::string> args = wide_arguments();
  (void)argc;
  (void)argv;
#else
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    // File names are bytes: passed on unchanged, never through a Unicode string that would
    // turn bytes that are not UTF-8 into U+FFFD (and so name another file).
    args.emplace_back(argv[i]);
  }
#endif
  const Arguments arguments = parse_arguments(args);
  // The application object of a run without a window sees none of the arguments: they
  // are this program's, not the toolkit's.
  int app_argc = 1;

  switch (arguments.mode) {
    case Mode::Window:
      if (!window_has_display(arguments, [](const char* name) { return std::getenv(name); })) {
        // Without a window, a lone word that names no file is a mistyped command.
        std::error_code error;
        if (!arguments.file.empty() &&
            !std::filesystem::is_regular_file(std::filesystem::path(arguments.file), error)) {
          put(stderr, "sentrel: unknown command '" + arguments.file + "'\n" + usage_line() + "\n");
          return 2;
        }
        put(stderr, "sentrel: the window needs a display, and there is none (DISPLAY is not set)\n"
                    "Without a display give a command; sentrel --help lists them.\n");
        return 2;
      }
      window.port = QString::fromStdString(arguments.port);
      window.file = arguments.file;
      for (const auto& arg : arguments.toolkit_args)
        window.toolkit_args.push_back(QString::fromStdString(arg).toLocal8Bit());
      return std::nullopt;
    case Mode::Help:
      put(stdout, arguments.command == Command::None ? help_text() : command_help(arguments.command));
      return 0;
    case Mode::Version:
      put(stdout, std::string("sentrel ") + SENTREL_VERSION + "\n");
      return 0;
    case Mode::UsageError:
      put(stderr, "sentrel: " + arguments.error + "\n" + usage_line(arguments.command) + "\n");
      return 2;
    case Mode::ListPorts: {
      QCoreApplication app(app_argc, argv);
      const auto ports = list_ports(arguments.port, arguments.all, arguments.probe);
      put(stdout, arguments.json ? ports_json(ports) : ports_text(ports));
      if (ports.empty() && !arguments.json)
        put(stderr, "sentrel: no serial port is present (sentrel --list-ports --all lists the ports "
                    "searched)\n");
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

}  // namespace

std::optional<int> run_command_line(int argc, char** argv, WindowStart& window) {
#ifndef _WIN32
  // A file size limit makes a write fail with its error, so that the partial file is removed
  // and the reason named, instead of ending the program (the converters inherit this). A
  // reader of the output that goes away never ends a write to the device midway: the
  // output falls silent instead (see put()).
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const std::optional<int> status = run(argc, argv, window);
  // Output that could not be written is a failure; the window keeps its streams.
  if (!status) return status;
  return close_standard_streams(*status);
}

}  // namespace sentrel::cli
