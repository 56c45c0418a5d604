// Sentrel: the window program that updates the flash memory of an Alveron GPS device.
//
//   sentrel [--port DEVICE]
//   sentrel [--port DEVICE] [options] COMMAND ...    without a window (sentrel --help)
//
// --port names the one serial port to try (/dev/ttyACM0, ttyUSB0, COM3); without it every
// serial port is searched.
#include <QApplication>
#include <QString>
#include <QStringList>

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

  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("sentrel"));
  QApplication::setApplicationDisplayName(QStringLiteral("Korvel Alveron Updrift"));
  QApplication::setDesktopFileName(QStringLiteral("sentrel"));

  // The window, the link, the engine, the connector, the Qt host and the operations, joined
  // as sentrel/ui/app_wiring.h describes; the further operations are in the context menu.
  sentrel::ui::WindowProgram program;
  program.connector().set_named_port(preferred_port(app.arguments()));

  program.start();  // language, pictures, and the connect operation at once; then shown
  const int status = app.exec();
  program.link().close();  // release the port before anything else is torn down
  return status;
}
