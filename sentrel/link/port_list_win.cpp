// The system's serial ports on Windows: the values of the registry's serial port map.
#include <windows.h>

#include <string>
#include <vector>

#include "sentrel/link/port_list.h"

namespace sentrel::link {

namespace {

std::string expand_environment(std::string_view text) {
  const std::string source(text);
  // Room for the text plus 256 characters of expansion.
  std::vector<char> buffer(source.size() + 256 + 1, '\0');
  const DWORD written =
      ExpandEnvironmentStringsA(source.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  if (written == 0 || written > buffer.size()) return source;
  return std::string(buffer.data());
}

}  // namespace

void list_serial_ports(PortList& list, const std::vector<std::string>& /*system_ports*/) {
  list.clear();
  HKEY key = nullptr;
  if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key) != ERROR_SUCCESS) {
    add_default_ports(list);
    return;
  }
  for (DWORD index = 0;; ++index) {
    char name[256];
    DWORD name_size = sizeof name;
    DWORD type = 0;
    DWORD data_size = 0;
    // The first call asks for the name, the type and the size of the data only; any failure
    // (the end of the values, or a name longer than 256 characters) ends the enumeration.
    if (RegEnumValueA(key, index, name, &name_size, nullptr, &type, nullptr, &data_size) !=
        ERROR_SUCCESS) {
      break;
    }
    std::vector<char> data(data_size);
    name_size = sizeof name;
    DWORD read_size = data_size;
    if (RegEnumValueA(key, index, name, &name_size, nullptr, &type,
                      reinterpret_cast<LPBYTE>(data.data()), &read_size) != ERROR_SUCCESS) {
      break;
    }
    append_registry_value(list, type, std::string_view(data.data(), read_size), expand_environment);
  }
  RegCloseKey(key);
}

}  // namespace sentrel::link
