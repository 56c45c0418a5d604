// The command line of sentrel: what the arguments ask for. Plain C++, no Qt, so that the
// rules can be tested on their own.
//
//   sentrel [--port DEVICE] [FILE]                 the window (FILE: update with it once linked)
//   sentrel [--port DEVICE] [--yes] [--verify] [--trace] COMMAND ...   no window
//   sentrel --list-ports | --help | --version
#pragma once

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

enum class Command { None, Connect, Update, UploadUser, UploadVoice, ReadBack, Erase };

// The area a read-back or an erase names.
enum class Area { None, User, Base, Wave, All };

struct Arguments {
  Mode mode = Mode::Window;
  std::string port;      // --port DEVICE, "" when absent
  bool yes = false;      // --yes
  bool verify = false;   // --verify
  bool trace = false;    // --trace
  Command command = Command::None;
  std::string command_name;  // as typed
  Area area = Area::None;
  std::string file;      // the FILE operand; in Mode::Window the database to update with
  std::string error;     // what is wrong, for Mode::UsageError
};

// args: the arguments without the program name. Options may stand anywhere; "--" ends
// them. Single-dash arguments other than -h belong to the window's toolkit (-platform,
// -style ...): with no command and no option of the command line among the arguments they
// leave the decision to the window.
Arguments parse_arguments(const std::vector<std::string>& args);

// The usage line printed with a usage error.
std::string usage_line();
// The full --help text.
std::string help_text();

}  // namespace sentrel::cli
