#include "sentrel/cli/arguments.h"

#include <cstddef>
#include <string_view>

namespace sentrel::cli {

namespace {

struct CommandInfo {
  std::string_view name;
  Command command;
};

constexpr CommandInfo COMMANDS[] = {
    {"connect", Command::Connect},         {"update", Command::Update},
    {"upload-user", Command::UploadUser},  {"upload-voice", Command::UploadVoice},
    {"read-back", Command::ReadBack},      {"erase", Command::Erase},
};

Arguments usage_error(Arguments a, std::string error) {
  a.mode = Mode::UsageError;
  a.error = std::move(error);
  return a;
}

Area area_of(std::string_view name) {
  if (name == "user") return Area::User;
  if (name == "base") return Area::Base;
  if (name == "wave") return Area::Wave;
  if (name == "all") return Area::All;
  return Area::None;
}

}  // namespace

std::string usage_line() {
  return "usage: sentrel [--port DEVICE] [--yes] [--verify] [--trace] COMMAND ... "
         "(sentrel --help lists the commands)";
}

std::string help_text() {
  return
      "usage: sentrel [--port DEVICE]                        open the window\n"
      "       sentrel [--port DEVICE] [--yes] [--verify] [--trace] COMMAND ...\n"
      "       sentrel --list-ports | --help | --version\n"
      "\n"
      "Updates the flash memory of an Alveron GPS device. Without a command the window\n"
      "opens; with one the command runs without a window and reports on standard error.\n"
      "Every command first finds the device (on DEVICE only, or else by searching the\n"
      "candidate ports) and reads, sanitises and writes back its page 0.\n"
      "\n"
      "commands:\n"
      "  connect                    search, handshake, page 0 read and written back\n"
      "  update FILE                write the GPS point database FILE into the base area\n"
      "                             (.mdb, .txt or no extension: record text; .bin: binary)\n"
      "  upload-user FILE           write the user data FILE (record text) into the user area\n"
      "  upload-voice FILE          write the voice file FILE (.WBN) into the wave area\n"
      "  read-back user|base|wave FILE\n"
      "                             read an area back and save it as record text FILE\n"
      "  erase user|base|all        erase an area; 'all' asks first unless --yes is given\n"
      "\n"
      "options:\n"
      "  --port DEVICE   the one serial port to try (/dev/ttyACM0, ttyUSB0, COM3)\n"
      "  --yes           answer the erase question with OK\n"
      "  --verify        after a write, read the written pages back and compare them\n"
      "  --trace         print every frame sent and received on standard error\n"
      "  --list-ports    print the candidate ports in the order of trial\n"
      "  --help          print this text\n"
      "  --version       print the version\n"
      "\n"
      "exit status: 0 success, 1 failure (no device, a file refused, a device error,\n"
      "no reply), 2 usage error.\n";
}

Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments a;
  bool help = false;
  bool version = false;
  bool list_ports = false;
  std::string toolkit_option;  // the first single-dash argument, if any
  std::vector<std::string> words;

  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
    } else if (arg == "--port") {
      if (i + 1 >= args.size() || args[i + 1].empty())
        return usage_error(a, "--port needs a DEVICE");
      a.port = args[++i];
    } else if (arg.starts_with("--port=")) {
      a.port = arg.substr(7);
      if (a.port.empty()) return usage_error(a, "--port needs a DEVICE");
    } else if (arg == "--yes") {
      a.yes = true;
    } else if (arg == "--verify") {
      a.verify = true;
    } else if (arg == "--trace") {
      a.trace = true;
    } else if (arg == "--list-ports") {
      list_ports = true;
    } else if (arg == "--help" || arg == "-h") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else if (arg.starts_with("--")) {
      return usage_error(a, "unknown option " + arg);
    } else if (toolkit_option.empty()) {
      toolkit_option = arg;
    }
  }

  if (help) {
    a.mode = Mode::Help;
    return a;
  }
  if (version) {
    a.mode = Mode::Version;
    return a;
  }

  const CommandInfo* info = nullptr;
  if (!words.empty()) {
    for (const auto& c : COMMANDS) {
      if (words.front() == c.name) info = &c;
    }
  }
  const bool command_options = a.yes || a.verify || a.trace || list_ports;

  // Arguments of the window's toolkit: the window decides what they mean.
  if (!toolkit_option.empty() && info == nullptr && !command_options) return a;
  if (!toolkit_option.empty()) return usage_error(a, "unknown option " + toolkit_option);

  if (list_ports) {
    if (!words.empty()) return usage_error(a, "--list-ports takes no command");
    a.mode = Mode::ListPorts;
    return a;
  }
  if (words.empty()) {
    if (a.yes) return usage_error(a, "--yes needs a command");
    if (a.verify) return usage_error(a, "--verify needs a command");
    if (a.trace) return usage_error(a, "--trace needs a command");
    return a;  // the window
  }
  if (info == nullptr) return usage_error(a, "unknown command '" + words.front() + "'");

  a.command = info->command;
  a.command_name = std::string(info->name);
  const std::vector<std::string> operands(words.begin() + 1, words.end());
  std::size_t wanted = 0;
  switch (a.command) {
    case Command::Connect:
      wanted = 0;
      break;
    case Command::Update:
    case Command::UploadUser:
    case Command::UploadVoice:
      if (operands.empty()) return usage_error(a, a.command_name + ": missing FILE");
      a.file = operands[0];
      wanted = 1;
      break;
    case Command::ReadBack:
      if (operands.empty()) return usage_error(a, "read-back: missing area (user, base or wave)");
      a.area = area_of(operands[0]);
      if (a.area == Area::None || a.area == Area::All)
        return usage_error(a, "read-back: unknown area '" + operands[0] + "' (user, base or wave)");
      if (operands.size() < 2) return usage_error(a, "read-back: missing FILE");
      a.file = operands[1];
      wanted = 2;
      break;
    case Command::Erase:
      if (operands.empty()) return usage_error(a, "erase: missing area (user, base or all)");
      a.area = area_of(operands[0]);
      if (a.area == Area::None || a.area == Area::Wave)
        return usage_error(a, "erase: unknown area '" + operands[0] + "' (user, base or all)");
      wanted = 1;
      break;
    case Command::None:
      break;
  }
  if (operands.size() > wanted)
    return usage_error(a, a.command_name + ": unexpected argument '" + operands[wanted] + "'");
  if (wanted >= 1 && a.command != Command::Erase && a.file.empty())
    return usage_error(a, a.command_name + ": FILE is empty");
  a.mode = Mode::Command;
  return a;
}

}  // namespace sentrel::cli
