/*
 * Turns the program's command-line words into one Arguments value: the mode (window, help,
 * version, port listing, a command, or a usage error), the command with its area and FILE, and the
 * options. The COMMANDS table is the single source for command lookup, usage lines and per-command
 * help, and the OPTIONS table drives option parsing through setter functions that write into a
 * Seen bundle. parse_arguments first sorts every argument into options, toolkit options or plain
 * words. It then picks the mode in a fixed order (help, version, listing, window, command) and
 * checks each option against that mode. window_has_display tells, from the toolkit options and the
 * environment, whether the window could open on Linux.
 */
#include "sentrel/cli/arguments.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <string_view>

namespace sentrel::cli {

namespace {

// One row per command: the name typed on the command line, the enum value it parses to, and the
// texts command_help assembles.
struct CommandInfo {
  std::string_view name;
  Command command;
  // Appended to "usage: sentrel [OPTIONS] " both by usage_line and by command_help.
  std::string_view usage;    // after "sentrel [OPTIONS] "
  std::string_view about;    // what it does
  std::string_view options;  // the options that go with it, one a line
};

// The options every command with the device takes.
#define SENTREL_DEVICE_OPTIONS                                                   \
  "  -p, --port DEVICE  try only this port; fail if it cannot be opened\n"      \
  "  -q, --quiet        print errors only\n"                                    \
  "  --trace            print every frame sent and received on standard error\n"
// Both macros are adjacent string literals, so a row's options field is built by concatenation at
// compile time; the macros are undefined right after the table.
#define SENTREL_WRITE_OPTIONS                                                    \
  "  --verify           read the written pages back and compare them\n"         \
  "  --dry-run          check and convert FILE and say what would be written,\n" \
  "                     without looking for the device\n"

// Searched linearly, by name in command_info and by enum in usage_line and command_help, so the
// first row with a given name or value wins.
constexpr CommandInfo COMMANDS[] = {
    {"connect", Command::Connect, "connect",
     "Finds the device, reads its page 0, sanitises it and writes it back.\n", SENTREL_DEVICE_OPTIONS},
    {"info", Command::Info, "info [--json]",
     "Prints what page 0 says the device holds (records, voices, settings) on standard\n"
     "output; page 0 is read, not written back.\n",
     SENTREL_DEVICE_OPTIONS "  --json             one JSON document (the README lists its keys)\n"},
    {"update", Command::Update, "update [--backup SAVED] FILE",
     "Writes the GPS point database FILE into the base area (.mdb, .txt or no extension:\n"
     "record text; .bin: binary).\n",
     SENTREL_DEVICE_OPTIONS SENTREL_WRITE_OPTIONS
     "  --backup SAVED     first read the base area back into SAVED; nothing is written\n"
     "                     unless it was saved (an empty base area: nothing to save)\n"},
    {"upload-user", Command::UploadUser, "upload-user FILE",
     "Writes the user data FILE (record text) into the user area.\n",
     SENTREL_DEVICE_OPTIONS SENTREL_WRITE_OPTIONS},
    {"upload-voice", Command::UploadVoice, "upload-voice FILE",
     "Writes the voice file FILE (.WBN) into the wave area.\n", SENTREL_DEVICE_OPTIONS SENTREL_WRITE_OPTIONS},
    {"read-back", Command::ReadBack, "read-back user|base|wave FILE",
     "Reads an area back and saves it as record text FILE; FILE - writes the records to\n"
     "standard output (messages and progress stay on standard error).\n",
     SENTREL_DEVICE_OPTIONS},
    {"erase", Command::Erase, "erase user|base|all",
     "Erases an area; 'all' erases the whole flash and asks first.\n",
     SENTREL_DEVICE_OPTIONS "  -y, --yes          answer the erase question with OK\n"},
};

#undef SENTREL_DEVICE_OPTIONS
#undef SENTREL_WRITE_OPTIONS

// Exact, case-sensitive match: "Update" or "upd" gives nullptr, which parse_arguments turns into a
// window FILE or an unknown-command error.
const CommandInfo* command_info(std::string_view name) {
  for (const auto& c : COMMANDS) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The commands that write pages; only these may take --verify.
bool writes(Command command) {
  return command == Command::Update || command == Command::UploadUser || command == Command::UploadVoice;
}

// Takes Arguments by value so that whatever was parsed before the error stays in the returned
// value alongside the message.
Arguments usage_error(Arguments a, std::string error) {
  a.mode = Mode::UsageError;
  a.error = std::move(error);
  return a;
}

// The options of the window toolkit (Qt) that reach the window. Qt reads them with one
// dash or two; "-style=NAME" and "-stylesheet=FILE" carry their value after "=".
struct ToolkitOption {
  std::string_view name;
  bool takes_value;
};

// takes_value means the next argument is consumed as the value unless it was given after "=".
constexpr ToolkitOption TOOLKIT_OPTIONS[] = {
    {"platform", true},   {"platformpluginpath", true}, {"platformtheme", true},
    {"plugin", true},     {"qwindowgeometry", true},    {"geometry", true},
    {"qwindowtitle", true}, {"title", true},            {"qwindowicon", true},
    {"icon", true},       {"session", true},            {"display", true},
    {"name", true},       {"style", true},              {"stylesheet", true},
    {"reverse", false},   {"widgetcount", false},       {"nograb", false},
    {"dograb", false},    {"sync", false},
};

// Strips two dashes or one, so "--style=fusion" and "-style=fusion" both yield the name "style".
// An "=" on any other option (for example "-platform=xcb") returns nullptr, and parse_arguments
// then rejects the argument as unknown. The caller must pass an argument that starts with '-'.
const ToolkitOption* toolkit_option(std::string_view arg) {
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const auto equals = arg.find('=');
  const auto name = arg.substr(0, equals);
  for (const auto& option : TOOLKIT_OPTIONS) {
    if (option.name != name) continue;
    // Qt takes "=VALUE" only for the style options.
    if (equals != std::string_view::npos && name != "style" && name != "stylesheet") return nullptr;
    return &option;
  }
  return nullptr;
}

// Whether "--" came before any other word: "sentrel -- help" names a file called help.
bool options_ended_early(const std::vector<std::string>& args) {
  // Stops at the first word (empty, "-", or not starting with a dash): ["-q", "--", "help"] gives
  // true, while ["help", "--"] gives false because "help" comes first.
  for (const auto& arg : args) {
    if (arg == "--") return true;
    if (arg.empty() || arg[0] != '-' || arg.size() < 2) return false;
  }
  return false;
}

// What the options have set so far.
struct Seen {
  // References to parse_arguments' locals, so a setter in OPTIONS can reach the help, version and
  // list-ports flags, which are not fields of Arguments.
  Arguments& a;
  bool& help;
  bool& version;
  bool& list_ports;
};

// The options, one a row: the long name, the short one ("" when none), the value's name
// ("" for a switch; "--name=VALUE" is taken too), and what it sets.
struct OptionRow {
  std::string_view name;
  std::string_view short_name;
  std::string_view value;
  void (*set)(Seen&, std::string value);
};

// The lambdas capture nothing and so convert to plain function pointers, which keeps the table
// constexpr. A repeated option simply sets again: "-p a -p b" leaves port "b".
constexpr OptionRow OPTIONS[] = {
    {"--port", "-p", "DEVICE", [](Seen& s, std::string v) { s.a.port = std::move(v); }},
    {"--yes", "-y", "", [](Seen& s, std::string) { s.a.yes = true; }},
    {"--quiet", "-q", "", [](Seen& s, std::string) { s.a.quiet = true; }},
    {"--backup", "", "FILE", [](Seen& s, std::string v) { s.a.backup = std::move(v); }},
    {"--dry-run", "", "", [](Seen& s, std::string) { s.a.dry_run = true; }},
    {"--verify", "", "", [](Seen& s, std::string) { s.a.verify = true; }},
    {"--trace", "", "", [](Seen& s, std::string) { s.a.trace = true; }},
    {"--json", "", "", [](Seen& s, std::string) { s.a.json = true; }},
    {"--list-ports", "", "", [](Seen& s, std::string) { s.list_ports = true; }},
    {"--all", "", "", [](Seen& s, std::string) { s.a.all = true; }},
    {"--probe", "", "", [](Seen& s, std::string) { s.a.probe = true; }},
    {"--help", "-h", "", [](Seen& s, std::string) { s.help = true; }},
    {"--version", "-V", "", [](Seen& s, std::string) { s.version = true; }},
};

// The row of an option as given ("--port", "-p", "--port=VALUE"), with the value given
// after "=", if any.
std::pair<const OptionRow*, std::optional<std::string>> option_row(const std::string& arg) {
  // An exact long or short name matches first. "--name=VALUE" is accepted only for rows with a
  // value, so "--yes=1" matches no row and falls through to the toolkit check and then to "unknown
  // option".
  for (const OptionRow& row : OPTIONS) {
    if (arg == row.name || (!row.short_name.empty() && arg == row.short_name)) return {&row, std::nullopt};
    if (!row.value.empty() && arg.size() > row.name.size() && arg.starts_with(row.name) &&
        arg[row.name.size()] == '=')
      return {&row, arg.substr(row.name.size() + 1)};
  }
  return {nullptr, std::nullopt};
}

// Maps the area words exactly; each command then refuses the areas it does not accept (read-back
// refuses "all", erase refuses "wave").
Area area_of(std::string_view name) {
  if (name == "user") return Area::User;
  if (name == "base") return Area::Base;
  if (name == "wave") return Area::Wave;
  if (name == "all") return Area::All;
  return Area::None;
}

}  // namespace

// Command::None, or any value missing from COMMANDS, gets the general usage line instead.
std::string usage_line(Command command) {
  for (const auto& c : COMMANDS) {
    if (c.command == command)
      return "usage: sentrel [OPTIONS] " + std::string(c.usage) + " (sentrel help " + std::string(c.name) +
             " lists its options)";
  }
  return "usage: sentrel [-p DEVICE] [-y] [-q] [--verify] [--trace] COMMAND ... "
         "(sentrel --help lists the commands)";
}

std::string help_text() {
  return
      "usage: sentrel [-p DEVICE] [FILE]                 open the window (and update\n"
      "                                                  with FILE once linked)\n"
      "       sentrel [-p DEVICE] [-y] [-q] [--verify] [--trace] [--dry-run]\n"
      "               [--backup SAVED] COMMAND ...\n"
      "       sentrel --list-ports [--all] [--probe] [--json] | --help | --version\n"
      "       sentrel help COMMAND | sentrel COMMAND --help   one command's options\n"
      "\n"
      "Updates the flash memory of an Alveron GPS device. Without a command the window\n"
      "opens; with one the command runs without a window and reports on standard error,\n"
      "ending with what it did (\"wrote 2080 pages (1.06 MB) in 35.8 s, 29.7 kB/s\").\n"
      "Every command first finds the device (on DEVICE only, or else by searching the\n"
      "candidate ports) and reads, sanitises and writes back its page 0 (info only reads it).\n"
      "\n"
      "commands:\n"
      "  connect                    search, handshake, page 0 read and written back\n"
      "  info                       print what page 0 says the device holds (records,\n"
      "                             voices, settings); page 0 is read, not written back\n"
      "  update FILE                write the GPS point database FILE into the base area\n"
      "                             (.mdb, .txt or no extension: record text; .bin: binary)\n"
      "  upload-user FILE           write the user data FILE (record text) into the user area\n"
      "  upload-voice FILE          write the voice file FILE (.WBN) into the wave area\n"
      "  read-back user|base|wave FILE\n"
      "                             read an area back and save it as record text FILE\n"
      "                             (FILE -: the records on standard output)\n"
      "  erase user|base|all        erase an area; 'all' asks first unless --yes is given\n"
      "\n"
      "options:\n"
      "  -p, --port DEVICE  try only this port; fail if it cannot be opened\n"
      "                     (/dev/ttyACM0, ttyUSB0, COM3)\n"
      "  -y, --yes          erase: answer the erase question with OK\n"
      "  -q, --quiet        print errors only (no progress, messages or summary)\n"
      "  --verify           update, upload-user, upload-voice: read the written pages\n"
      "                     back and compare them\n"
      "  --backup SAVED     update: first read the base area back into SAVED (as\n"
      "                     read-back base does); nothing is written unless it was saved\n"
      "  --dry-run          update, upload-user, upload-voice: check and convert FILE and\n"
      "                     say what would be written, without looking for the device;\n"
      "                     exit status 0 when the file would be accepted\n"
      "  --trace            print every frame sent and received on standard error\n"
      "  --list-ports       print the ports present in the order of trial, each device\n"
      "                     once, with what the system knows of them\n"
      "  --all              with --list-ports: the ports that are not present as well\n"
      "  --probe            with --list-ports: send each port present the handshake and\n"
      "                     mark the one where the device answers\n"
      "  --json             with --list-ports or info: one JSON document on standard\n"
      "                     output\n"
      "  -h, --help         print this text\n"
      "  -V, --version      print the version\n"
      "The window also takes the toolkit's own options (-platform, -style, -geometry ...).\n"
      "\n"
      "examples:\n"
      "  sentrel -p /dev/ttyACM0 update points.mdb\n"
      "      write a new point database into the device on /dev/ttyACM0\n"
      "  for port in /dev/ttyACM0 /dev/ttyACM1 /dev/ttyACM2; do\n"
      "      sentrel -p \"$port\" --verify update points.mdb || echo \"$port failed\"\n"
      "  done\n"
      "      update several devices one after the other (a dealer's loop); each run keeps\n"
      "      its own temporary files, so runs on several ports may also go side by side\n"
      "\n"
      "exit status: 0 success, 1 failure (no device, a file refused, a device error,\n"
      "no reply), 2 usage error, 128 + N ended by signal N (130: Ctrl+C).\n";
}

// Falls back to the full help text when the command has no row, for example Command::None.
std::string command_help(Command command) {
  for (const auto& c : COMMANDS) {
    if (c.command != command) continue;
    return "usage: sentrel [OPTIONS] " + std::string(c.usage) + "\n\n" + std::string(c.about) +
           "\noptions:\n" + std::string(c.options) + "  -h, --help         print this text\n";
  }
  return help_text();
}

// A single pass sorts the arguments; the mode and the option checks come afterwards, so an error
// message reflects the first rule that fails in the order below, not the order of the arguments.
Arguments parse_arguments(const std::vector<std::string>& args) {
  Arguments a;
  bool help = false;
  bool version = false;
  bool list_ports = false;
  std::vector<std::string> words;

  bool options_ended = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Anything after "--", anything shorter than two characters (the empty string, or "-", which
    // read-back takes as standard output), and anything not starting with '-' counts as a word.
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
    } else if (const auto [row, inline_value] = option_row(arg); row != nullptr) {
      std::string value;
      if (!row->value.empty()) {
        if (inline_value) {
          value = *inline_value;
          // "--port=" is refused here with "--port needs a DEVICE" rather than setting an empty
          // port.
          if (value.empty()) return usage_error(a, std::string(row->name) + " needs a " + std::string(row->value));
        } else {
          // A separate value only has to exist and be non-empty; it may begin with a dash, so "-p
          // -q" sets the port to "-q".
          if (i + 1 >= args.size() || args[i + 1].empty())
            return usage_error(a, arg + " needs a " + std::string(row->value));
          value = args[++i];
        }
      }
      Seen seen{a, help, version, list_ports};
      row->set(seen, std::move(value));    } else if (const ToolkitOption* option = toolkit_option(arg)) {
      a.toolkit_args.push_back(arg);
      // The value is pushed as given, even when it is empty or starts with a dash, so the toolkit
      // receives the option and its value as a pair.
      if (option->takes_value && arg.find('=') == std::string::npos) {
        if (i + 1 >= args.size()) return usage_error(a, arg + " needs a value");
        a.toolkit_args.push_back(args[++i]);
      }
    } else if (arg[1] == 'p') {
      a.port = arg.substr(2);  // -pDEVICE
    } else {
      return usage_error(a, "unknown option " + arg);
    }
  }

  // sentrel help [COMMAND], sentrel COMMAND --help
  if (!words.empty() && words.front() == "help" && !options_ended_early(args)) {
    if (words.size() > 2) return usage_error(a, "help: unexpected argument '" + words[2] + "'");
    help = true;
    words.erase(words.begin());
  }
  // --help anywhere also lands here: "sentrel update --help" gives update's help. Help is decided
  // before version and before any option check, so other stray options are ignored. Only the first
  // word is looked up.
  if (help) {
    a.mode = Mode::Help;
    if (!words.empty()) {
      const CommandInfo* c = command_info(words.front());
      if (c == nullptr) return usage_error(a, "help: unknown command '" + words.front() + "'");
      a.command = c->command;
      a.command_name = std::string(c->name);
    }
    return a;
  }
  if (version) {
    a.mode = Mode::Version;
    return a;
  }

  const CommandInfo* info = words.empty() ? nullptr : command_info(words.front());

  // The toolkit's options only mean something to the window.
  if (!a.toolkit_args.empty() && (!words.empty() || list_ports || a.yes || a.verify || a.trace ||
                                  a.json || a.quiet || a.dry_run || !a.backup.empty())) {
    return usage_error(a, a.toolkit_args.front() + " is an option of the window, not of a command");
  }

  if (list_ports) {
    if (!words.empty()) return usage_error(a, "--list-ports takes no command");
    // The options of commands mean nothing to the listing.
    for (const auto& [given, name] : {std::pair{a.yes, "--yes"}, {a.verify, "--verify"}, {a.trace, "--trace"},
                                      {a.quiet, "--quiet"}, {a.dry_run, "--dry-run"},
                                      {!a.backup.empty(), "--backup"}}) {
      if (given) return usage_error(a, std::string(name) + " goes with a command, not with --list-ports");
    }
    a.mode = Mode::ListPorts;
    return a;
  }
  // Past the listing, the listing-only switches have no place.
  if (a.all) return usage_error(a, "--all goes with --list-ports");
  if (a.probe) return usage_error(a, "--probe goes with --list-ports");
  // Without words the window opens; -p is the only option still allowed here.
  if (words.empty()) {
    if (a.yes) return usage_error(a, "--yes needs a command");
    if (a.verify) return usage_error(a, "--verify needs a command");
    if (a.trace) return usage_error(a, "--trace needs a command");
    if (a.quiet) return usage_error(a, "--quiet needs a command");
    if (a.dry_run) return usage_error(a, "--dry-run needs a command");
    if (a.json) return usage_error(a, "--json goes with --list-ports or info");
    if (!a.backup.empty()) return usage_error(a, "--backup goes with update");
    return a;  // the window
  }
  // sentrel FILE (the desktop entry's %f, a file dropped on the program's icon): the window
  // opens and updates the device with FILE once it is linked. Whatever FILE is (gone, a
  // folder, a named pipe), the window opens and says why it cannot be used, as its file
  // dialog would; only without a display is a lone word that names no file a usage error.
  if (info == nullptr && words.size() == 1 && !a.yes && !a.verify && !a.trace) {
    a.file = words.front();
    return a;  // the window
  }
  if (info == nullptr) return usage_error(a, "unknown command '" + words.front() + "'");

  a.command = info->command;
  a.command_name = std::string(info->name);
  // The words after the command name.
  const std::vector<std::string> operands(words.begin() + 1, words.end());
  std::size_t wanted = 0;
  // wanted is how many operands the command takes; surplus operands are refused only after the
  // option checks below.
  switch (a.command) {
    case Command::Connect:
    case Command::Info:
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
      // "all" is refused for read-back, but erase accepts it.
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
  // The option checks run in this order, so "--backup X --dry-run upload-user F" reports the
  // --backup rule first.
  if (!a.backup.empty() && a.command != Command::Update)
    return usage_error(a, "--backup goes with update");
  if (!a.backup.empty() && a.dry_run)
    return usage_error(a, "--backup needs the device; --dry-run does without it");
  if (a.json && a.command != Command::Info)
    return usage_error(a, "--json goes with --list-ports or info");
  if (a.dry_run && a.command != Command::Update && a.command != Command::UploadUser &&
      a.command != Command::UploadVoice)
    return usage_error(a, "--dry-run goes with update, upload-user and upload-voice");
  // --verify reads back what a write wrote; --yes answers the erase questions.
  if (a.verify && !writes(a.command))
    return usage_error(a, "--verify goes with update, upload-user and upload-voice");
  if (a.verify && a.dry_run) return usage_error(a, "--verify needs the device; --dry-run does without it");
  if (a.trace && a.dry_run) return usage_error(a, "--trace needs the device; --dry-run does without it");
  if (a.yes && a.command != Command::Erase) return usage_error(a, "--yes goes with erase");
  // For example "erase user x": wanted is 1, and the error names operands[1], "x".
  if (operands.size() > wanted)
    return usage_error(a, a.command_name + ": unexpected argument '" + operands[wanted] + "'");
  // An empty FILE operand is refused for update, the uploads and read-back; erase's single operand
  // is an area, not a file.
  if (wanted >= 1 && a.command != Command::Erase && a.file.empty())
    return usage_error(a, a.command_name + ": FILE is empty");
  a.mode = Mode::Command;
  return a;
}

// env is a lookup like getenv, so the caller can supply the environment. On Windows and macOS the
// answer is always true.
bool window_has_display(const Arguments& arguments,
                        const std::function<const char*(const char*)>& env) {
#if defined(_WIN32) || defined(__APPLE__)
  (void)arguments;
  (void)env;
  return true;
#else
  auto is_set = [&env](const char* name) {
    const char* value = env(name);
    return value != nullptr && *value != '\0';
  };
  std::string platform;
  bool display_option = false;
  const auto& toolkit = arguments.toolkit_args;
  // "-platform NAME" takes its value from the next element. A value given with "=" never reaches
  // here, because parsing refused it. Other values that take an argument are skipped so they are
  // not read as names; "-display" counts whatever its value.
  for (std::size_t i = 0; i < toolkit.size(); ++i) {
    std::string_view name = toolkit[i];
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    if (name == "platform" && i + 1 < toolkit.size()) platform = toolkit[i + 1];
    if (name == "display") display_option = true;
    if (const ToolkitOption* option = toolkit_option(toolkit[i]);
        option != nullptr && option->takes_value && toolkit[i].find('=') == std::string::npos) {
      ++i;  // skip the value
    }
  }
  // A platform given on the command line overrides QT_QPA_PLATFORM.
  if (platform.empty() && is_set("QT_QPA_PLATFORM")) platform = env("QT_QPA_PLATFORM");
  const bool x11 = display_option || is_set("DISPLAY");
  // With no platform, any of DISPLAY, -display or WAYLAND_DISPLAY is enough.
  if (platform.empty()) return x11 || is_set("WAYLAND_DISPLAY");
  // A list ("wayland;xcb") is tried in order; "xcb:arguments" carries the plugin's arguments.
  std::string_view rest = platform;
  // The first usable candidate decides. "wayland;xcb" returns true at once, and so does any other
  // non-xcb name such as "offscreen". "xcb" counts only when X11 is present, and "xcb:arg" is cut
  // to "xcb". A list with no usable candidate, such as ";;", gives false.
  while (!rest.empty()) {
    const auto semicolon = rest.find(';');
    std::string_view candidate = rest.substr(0, semicolon);
    rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
    candidate = candidate.substr(0, candidate.find(':'));
    if (candidate.empty()) continue;
    if (candidate != "xcb" || x11) return true;
  }
  return false;
#endif
}

}  // namespace sentrel::cli
