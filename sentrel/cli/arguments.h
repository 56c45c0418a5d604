// The command line of sentrel: what the arguments ask for. Plain C++, no Qt, so that the
// rules can be tested on their own.
//
//   sentrel [--port DEVICE] [TOOLKIT OPTION ...] [FILE]   the window (FILE: update with it
//                                                        once linked)
//   sentrel [--port DEVICE] [--yes] [--verify] [--trace] [--quiet] COMMAND ...   no window
//   sentrel --list-ports [--all] [--probe] [--json] | --help | --version
//   sentrel help [COMMAND] | sentrel COMMAND --help
//
// Short forms: -p DEVICE, -y, -q, -h, -V.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sentrel::cli {

enum class Mode {
  Window,      // no command: the window opens
  Help,
  Version,
  ListPorts,
  Command,     // a headless command
  UsageError,  // exit status 2, with error and the usage line
};

enum class Command { None, Connect, Info, Update, UploadUser, UploadVoice, ReadBack, Erase };

// The area a read-back or an erase names.
enum class Area { None, User, Base, Wave, All };

struct Arguments {
  Mode mode = Mode::Window;  // Mode::Help with a command: that command's help
  std::string port;      // --port DEVICE, "" when absent
  bool yes = false;      // --yes
  bool verify = false;   // --verify
  bool trace = false;    // --trace
  bool json = false;     // --json (--list-ports, info)
  bool quiet = false;    // --quiet: errors only
  bool dry_run = false;  // --dry-run: check and convert the file, send nothing
  bool all = false;      // --list-ports --all: the ports that are not present as well
  bool probe = false;    // --list-ports --probe: send each present port the handshake
  Command command = Command::None;
  std::string command_name;  // as typed
  Area area = Area::None;
  std::string file;      // the FILE operand; in Mode::Window the database to update with
  std::string backup;    // update --backup FILE: the base area is saved here first
  std::string error;     // what is wrong, for Mode::UsageError
  // The window toolkit's own options with their values, in the order given (-style fusion,
  // -platform offscreen ...); only in Mode::Window.
  std::vector<std::string> toolkit_args;
};

// args: the arguments without the program name. Options may stand anywhere; "--" ends
// them. A single-dash argument is one of the short options or, without a command, one of
// the window toolkit's options that this program knows; anything else is a usage error.
Arguments parse_arguments(const std::vector<std::string>& args);

// Whether the window of a Mode::Window run can reach a display. env reads an environment
// variable (nullptr when unset). Only a case that certainly fails is refused: the X11
// platform (the default) without DISPLAY and without WAYLAND_DISPLAY; a platform chosen
// explicitly (QT_QPA_PLATFORM, -platform) other than xcb is left to the toolkit.
bool window_has_display(const Arguments& arguments,
                        const std::function<const char*(const char*)>& env);

// The usage line printed with a usage error: the command's own when one was named.
std::string usage_line(Command command = Command::None);
// The full --help text.
std::string help_text();
// The help of one command (sentrel help update, sentrel update --help): its usage, what it
// does and the options that go with it.
std::string command_help(Command command);

}  // namespace sentrel::cli
