// Windows: the port is opened once on a thread of its own, with the time limit, and closed
// again before the link opens it.
#include "sentrel/link/open_deadline.h"

#include <windows.h>

namespace sentrel::link {

bool opens_in_time(const std::wstring& port) {
  // COM10 and above are reached only through the device namespace.
  const std::wstring path = port.starts_with(L"\\\\.\\") ? port : L"\\\\.\\" + port;
  return finished_within(
      [path] {
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
      },
      OPEN_LIMIT);
}

}  // namespace sentrel::link
