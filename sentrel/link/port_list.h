// The list of candidate serial ports that the connect operation walks, in the order of
// trial. Plain C++ without Qt: the same rules build the list on Windows (from the
// registry's serial port map) and on Linux (from the ports the system offers).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentrel::link {

// One entry of the list: a port name as the system reports it ("COM3", "/dev/ttyACM0") or
// one of the default names com1..com16.
using PortList = std::vector<std::string>;

// Registry value types of the serial port map.
inline constexpr std::uint32_t VALUE_SZ = 1;
inline constexpr std::uint32_t VALUE_EXPAND_SZ = 2;
inline constexpr std::uint32_t VALUE_BINARY = 3;
inline constexpr std::uint32_t VALUE_DWORD = 4;
inline constexpr std::uint32_t VALUE_DWORD_BIG_ENDIAN = 5;
inline constexpr std::uint32_t VALUE_MULTI_SZ = 7;

inline constexpr int DEFAULT_PORT_COUNT = 16;

// Splits the data of a multi-string value: with n NUL characters in the text, the first
// n - 1 NUL-terminated pieces. "A\0B\0\0" gives A and B.
std::vector<std::string> split_multi_string(std::string_view text);

// Expands the environment variables of a text (ExpandEnvironmentStringsA on Windows).
using ExpandFunction = std::function<std::string(std::string_view)>;

// Appends the entries that one value of the serial port map yields: the text of a string
// value up to its first NUL (expanded first for an expandable one), each non-empty string
// of a multi-string, one upper-case hexadecimal number per byte of a binary value, the
// signed decimal of a 32-bit value (machine byte order for both DWORD types), nothing for
// any other type.
void append_registry_value(PortList& list, std::uint32_t type, std::string_view data,
                           const ExpandFunction& expand);

// Appends the default names com1..com16 that match no entry exactly (case-sensitive) as
// the list stood before, in ascending order.
void add_default_ports(PortList& list);

// Orders the serial ports that the system offers (device paths): USB ports (ttyACM*,
// ttyUSB*) first, then the others, each group in natural name order (ttyUSB9 before
// ttyUSB10); duplicates are dropped.
PortList order_system_ports(std::vector<std::string> device_paths);

// Clears list and fills it with the system's serial ports. On Windows they come from the
// registry's serial port map (system_ports is not used; when the map cannot be opened the
// list holds the default names); elsewhere they are system_ports, ordered by
// order_system_ports.
void list_serial_ports(PortList& list, const std::vector<std::string>& system_ports = {});

// The whole list in the order of trial: the preferred port (if any), the system's ports,
// then the missing default names.
PortList build_candidate_list(const std::string& preferred,
                              const std::vector<std::string>& system_ports);

// Turns a port named on the command line into an entry: "ttyUSB0" becomes
// "/dev/ttyUSB0", a relative path becomes absolute; COM names and absolute paths stay.
std::string normalize_port_argument(const std::string& port);

// What an entry asks to open.
struct PortTarget {
  std::optional<int> number;  // the port number of a COM-style entry (COM7 gives 7)
  std::string device;         // what to open: "/dev/ttyS6" for COM7 on Linux, "COM7" on Windows
};

// The target of an entry: a device path is opened as it is; otherwise the characters after
// the first three are read as a port number. nullopt when the entry names no port (three
// characters or fewer, or no number after them); the previous attempt's port is then kept.
std::optional<PortTarget> resolve_entry(std::string_view entry);

// The device of port number n: /dev/ttyS(n-1) on Linux, COMn on Windows; "" for n < 1.
std::string device_for_port_number(int number);

}  // namespace sentrel::link
