/*
 * Builds the candidate list in the order of trial and maps each entry to a device to open.
 * build_candidate_list puts the preferred port first, then the system's ports, then any
 * com1..com16 still missing. resolve_entry later reads a COM-style entry as a number and derives
 * the device from it. The registry helpers turn the raw data of each value type into entries.
 */
#include "sentrel/link/port_list.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace sentrel::link {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string_view up_to_nul(std::string_view text) {
  const auto nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string_view base_name(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool is_usb_port(std::string_view path) {
  const auto name = base_name(path);
  return name.starts_with("ttyACM") || name.starts_with("ttyUSB");
}

// Natural order: runs of digits compare by their value, everything else byte by byte.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    // Example: ttyUSB9 against ttyUSB10 matches up to the digit runs 9 and 10, which differ in
    // length, so ttyUSB9 sorts first.
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t i_end = i;
      std::size_t j_end = j;
      while (i_end < a.size() && is_digit(a[i_end])) ++i_end;
      while (j_end < b.size() && is_digit(b[j_end])) ++j_end;
      // Compare the values without converting: strip leading zeros, then length, then digits.
      std::size_t i_start = i;
      std::size_t j_start = j;
      while (i_start + 1 < i_end && a[i_start] == '0') ++i_start;
      while (j_start + 1 < j_end && b[j_start] == '0') ++j_start;
      const auto da = a.substr(i_start, i_end - i_start);
      const auto db = b.substr(j_start, j_end - j_start);
      if (da.size() != db.size()) return da.size() < db.size();
      if (da != db) return da < db;
      i = i_end;
      j = j_end;
      continue;
    }
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // When one string has run out, the shorter remainder is less: ttyS sorts before ttyS1.
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal under natural order ("ttyS01" and "ttyS1"): keep a strict order
}

// One or two upper-case hex digits with no leading zero: 5 gives "5", 171 gives "AB".
std::string hex_byte(unsigned char byte) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  if (byte >= 16) text += digits[byte >> 4];
  text += digits[byte & 15];
  return text;
}

}  // namespace

std::vector<std::string> split_multi_string(std::string_view text) {
  // Only the first nuls - 1 pieces are taken, so the last NUL ends the list and any text after it
  // is ignored; "COM3\0" has one NUL and yields nothing.
  const auto nuls = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\0'));
  std::vector<std::string> strings;
  if (nuls < 2) return strings;
  strings.reserve(nuls - 1);
  std::size_t start = 0;
  for (std::size_t k = 0; k + 1 < nuls; ++k) {
    const auto nul = text.find('\0', start);
    strings.emplace_back(text.substr(start, nul - start));
    start = nul + 1;
  }
  return strings;
}

void append_registry_value(PortList& list, std::uint32_t type, std::string_view data,
                           const ExpandFunction& expand) {
  switch (type) {
    case VALUE_SZ:
      list.emplace_back(up_to_nul(data));
      break;
    case VALUE_EXPAND_SZ: {
      const auto text = std::string(up_to_nul(data));
      // Without an expand function the text is kept as it is; the expanded text is also cut at its
      // first NUL.
      const auto expanded = expand ? expand(text) : text;
      list.emplace_back(up_to_nul(expanded));
      break;
    }
    case VALUE_MULTI_SZ:
      // An empty string inside a multi-string names no port (an empty value is "\0\0").
      for (auto& text : split_multi_string(data)) {
        if (!text.empty()) list.push_back(std::move(text));
      }
      break;
    case VALUE_BINARY:
      for (const char c : data) list.push_back(hex_byte(static_cast<unsigned char>(c)));
      break;
    case VALUE_DWORD:
    case VALUE_DWORD_BIG_ENDIAN: {
      // Read in the machine's byte order for both types; missing bytes count as zero.
      std::int32_t value = 0;
      // Data shorter than four bytes fills only the low-addressed bytes; longer data is cut to
      // four.
      std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
      list.push_back(std::to_string(value));
      break;
    }
    default:
      break;
  }
}

void add_default_ports(PortList& list) {
  PortList missing;
  for (int n = 1; n <= DEFAULT_PORT_COUNT; ++n) {
    // Default names are lower-case and the match is exact, so a system entry COM3 does not stop
    // com3 from being appended.
    auto name = "com" + std::to_string(n);
    if (std::find(list.begin(), list.end(), name) == list.end()) missing.push_back(std::move(name));
  }
  list.insert(list.end(), missing.begin(), missing.end());
}

PortList order_system_ports(std::vector<std::string> device_paths) {
  std::sort(device_paths.begin(), device_paths.end(),
            [](const std::string& a, const std::string& b) {
              const bool usb_a = is_usb_port(a);
              const bool usb_b = is_usb_port(b);
              if (usb_a != usb_b) return usb_a;
              return natural_less(a, b);
            });
  // std::unique drops only adjacent equal paths; the sort brings identical strings together
  // because natural_less orders distinct strings strictly.
  device_paths.erase(std::unique(device_paths.begin(), device_paths.end()), device_paths.end());
  return device_paths;
}

#ifndef _WIN32
void list_serial_ports(PortList& list, const std::vector<std::string>& system_ports) {
  list = order_system_ports(system_ports);
}
#endif

PortList build_candidate_list(const std::string& preferred,
                              const std::vector<std::string>& system_ports) {
  PortList list;
  list_serial_ports(list, system_ports);
  if (!preferred.empty()) {
    // Erasing first keeps the preferred port from appearing twice when the system also reports it.
    std::erase(list, preferred);
    list.insert(list.begin(), preferred);
  }
  add_default_ports(list);
  return list;
}

std::string normalize_port_argument(const std::string& port) {
  if (port.empty()) return port;
#ifdef _WIN32
  return port;
#else
  if (port.front() == '/') return port;
  if (port.find('/') != std::string::npos) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(port, error);
    return error ? port : absolute.lexically_normal().string();
  }
  // COM3, whose tail resolve_entry reads as a number, stays as typed; ttyUSB0 has the non-digit
  // tail "USB0" and becomes /dev/ttyUSB0.
  if (resolve_entry(port) && resolve_entry(port)->number) return port;  // com3, COM3
  return "/dev/" + port;
#endif
}

std::optional<PortTarget> resolve_entry(std::string_view entry) {
#ifndef _WIN32
  if (entry.starts_with('/')) return PortTarget{std::nullopt, std::string(entry)};
#endif
  if (entry.size() <= 3) return std::nullopt;
  const auto digits = entry.substr(3);
  // At most nine digits keeps the value below 1,000,000,000, within an int.
  if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  int number = 0;
  for (const char c : digits) number = number * 10 + (c - '0');
  // COM0 resolves with number 0 and an empty device, because device_for_port_number rejects
  // numbers below 1.
  return PortTarget{number, device_for_port_number(number)};
}

std::string device_for_port_number(int number) {
  if (number < 1) return {};
#ifdef _WIN32
  return "COM" + std::to_string(number);
#else
  // Linux numbers its ports from zero: COM1 is /dev/ttyS0.
  return "/dev/ttyS" + std::to_string(number - 1);
#endif
}

}  // namespace sentrel::link
