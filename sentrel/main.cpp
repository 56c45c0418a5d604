// Sentrel: the window program that updates the flash memory of an Alveron GPS device.
//
//   sentrel [--port DEVICE] [toolkit options] [FILE]   FILE: update the device with it once linked
//   sentrel [--port DEVICE] [options] COMMAND ...    without a window (sentrel --help)
//
// --port names the one serial port to try (/dev/ttyACM0, ttyUSB0, COM3); without it every
// serial port is searched.
//
// On Windows this file builds two programs: sentrel.exe, a GUI program (no console window
// beside the window), and sentrel-cli.exe, a console program for the commands.
#include <QApplication>
#include <QString>

#include <string>
#include <vector>

#include "sentrel/cli/arguments.h"
#include "sentrel/cli/command_line.h"
#include "sentrel/ui/app_wiring.h"

int main(int argc, char** argv) {
  // A command, --help, --version and --list-ports run before any application object exists:
  // they need no display.
  sentrel::cli::WindowStart window;
  if (const auto status = sentrel::cli::run_command_line(argc, argv, window)) return *status;

  // The window's application object gets the program name and the toolkit's own options
  // only; the storage lives as long as the application.
  std::vector<char*> app_argv{argv[0]};
  for (auto& arg : window.toolkit_args) app_argv.push_back(arg.data());
  app_argv.push_back(nullptr);
  int app_argc = static_cast<int>(app_argv.size()) - 1;
  QApplication app(app_argc, app_argv.data());
  sentrel::ui::configure_application();

  // The window, the link, the engine, the connector, the Qt host and the operations, joined
  // as sentrel/ui/app_wiring.h describes; the further operations are in the context menu.
  sentrel::ui::WindowProgram program;
  program.connector().set_named_port(window.port);

  // Language, pictures, and the connect operation at once; then shown. The file's update
  // starts once the device is linked.
  program.start(window.file);
  const int status = app.exec();
  program.link().close();  // release the port before anything else is torn down
  return status;
}
