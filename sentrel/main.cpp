// Sentrel: the window program that updates the flash memory of an Alveron GPS device.
//
//   sentrel [--port DEVICE] [FILE]                 FILE: update the device with it once linked
//   sentrel [--port DEVICE] [options] COMMAND ...    without a window (sentrel --help)
//
// --port names the serial port to try first (/dev/ttyACM0, ttyUSB0, COM3).
#include <QApplication>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "sentrel/cli/arguments.h"
#include "sentrel/cli/command_line.h"
#include "sentrel/ui/app_wiring.h"

namespace {

// The value of --port DEVICE or --port=DEVICE; "" when absent.
QString preferred_port(const QStringList& args) {
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--port") && i + 1 < args.size()) return args[i + 1];
    if (args[i].startsWith(QLatin1String("--port="))) return args[i].mid(7);
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // A command, --help, --version and --list-ports run before any application object exists:
  // they need no display.
  if (const auto status = sentrel::cli::run_command_line(argc, argv)) return *status;

  // The database named on the command line, if any (read before the toolkit takes its options).
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(QString::fromLocal8Bit(argv[i]).toStdString());
  const std::string file = sentrel::cli::parse_arguments(args).file;

  QApplication app(argc, argv);
  sentrel::ui::configure_application();

  // The window, the link, the engine, the connector, the Qt host and the operations, joined
  // as sentrel/ui/app_wiring.h describes; the further operations are in the context menu.
  sentrel::ui::WindowProgram program;
  program.connector().set_preferred_port(preferred_port(app.arguments()));

  // Language, pictures, and the connect operation at once; then shown. The file's update
  // starts once the device is linked.
  program.start(file);
  const int status = app.exec();
  program.link().close();  // release the port before anything else is torn down
  return status;
}
