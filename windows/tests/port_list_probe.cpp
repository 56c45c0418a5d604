// Prints the candidate port list, one entry per line: the registry's serial port map read
// through the real registry functions, then the missing default names.
//   port_list_probe              prints the list
//   port_list_probe --create-map creates an empty serial port map if there is none; like
//                                the system's own, the key is volatile (reg.exe cannot
//                                create a key under HARDWARE, which is volatile)
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "sentrel/link/port_list.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--create-map") == 0) {
    HKEY key = nullptr;
    const LONG status = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                        REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
      std::fprintf(stderr, "cannot create the serial port map: error %ld\n", status);
      return 1;
    }
    RegCloseKey(key);
    return 0;
  }
  _setmode(_fileno(stdout), _O_BINARY);
  sentrel::link::PortList list;
  sentrel::link::list_serial_ports(list);
  sentrel::link::add_default_ports(list);
  for (const std::string& entry : list) std::printf("%s\n", entry.c_str());
  return 0;
}
