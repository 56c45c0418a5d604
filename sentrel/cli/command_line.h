// The command line of sentrel, run before any window exists.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace sentrel::cli {

// What the window is started with, when the arguments ask for the window.
struct WindowStart {
  QString port;                       // -p/--port DEVICE, "" when absent
  std::vector<QByteArray> toolkit_args;  // the toolkit's own options, for QApplication
  std::string file;                   // sentrel FILE: the database to update with once linked
};

// Looks at the arguments. Returns nullopt when the window should open (no command; only
// --port or the window toolkit's own options) and fills window. Otherwise it does what they
// ask without a window and without a display (it creates its own QCoreApplication, so main
// must not have created an application object yet) and returns the exit status:
// 0 success, 1 failure, 2 usage error (also: the window was asked for and no display is
// there).
std::optional<int> run_command_line(int argc, char** argv, WindowStart& window);

#ifdef _WIN32
// The program's arguments (without the program) from the wide command line, as UTF-8.
std::vector<std::string> wide_arguments();
#endif

}  // namespace sentrel::cli
