#include "sentrel/cli/console.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace sentrel::cli {

namespace {

// A message as lines of standard error: CR LF and CR become line breaks, the breaks at the
// end are dropped (the caller's line ends it).
std::string as_lines(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += '\n';
      continue;
    }
    out += text[i];
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace

Console::Console(bool is_terminal) : terminal_(is_terminal) {}

int Console::columns() const {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
#else
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  // A terminal that does not know its size (a serial console, a fresh pseudo-terminal).
  if (const char* text = std::getenv("COLUMNS")) {
    char* end = nullptr;
    const long width = std::strtol(text, &end, 10);
    if (end != text && *end == '\0' && width > 0 && width < 10000) return static_cast<int>(width);
  }
  return 80;
}

void Console::line(const std::string& text) {
  clear_bar();
  const std::string out = as_lines(text) + "\n";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void Console::bar(const std::string& text) {
  if (!terminal_) return;
  const std::string out = "\r" + text + "\x1b[K";
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
  bar_drawn_ = true;
}

void Console::clear_bar() {
  if (!bar_drawn_) return;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
  bar_drawn_ = false;
}

}  // namespace sentrel::cli
