// A converter that never finishes, put in place of RECLAY.exe by the tests: it opens
// "converter.fifo" beside itself for writing (a named pipe of the test's, which then sees
// that it runs), says so, and waits for ever. The pipe's reader sees its end only when
// this process is gone.
#include <windows.h>

#include <cstdio>
#include <string>

int main() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return 2;
  std::wstring fifo(self, length);
  fifo.erase(fifo.find_last_of(L"\\/") + 1);
  fifo += L"converter.fifo";
  FILE* out = _wfopen(fifo.c_str(), L"wb");
  if (out == nullptr) return 2;
  std::fputs("converter running\n", out);
  std::fflush(out);
  Sleep(INFINITE);
  return 0;
}
