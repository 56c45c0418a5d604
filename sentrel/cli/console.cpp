#include "sentrel/cli/console.h"

#include <cerrno>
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

bool output_failed = false;  // some output that should have been written was not
bool errors_gone = false;    // standard error's reader has gone away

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

void put(std::FILE* stream, std::string_view bytes) {
  if (stream == stderr && errors_gone) return;
  errno = 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size() &&
                       std::fflush(stream) == 0;
  if (written) return;
  if (stream == stderr && errno == EPIPE)
    errors_gone = true;
  else
    output_failed = true;
  std::clearerr(stream);
}

int close_standard_streams(int status) {
  bool failed = output_failed;
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) failed = true;
  if (std::fclose(stdout) != 0) failed = true;
  // Standard error is unbuffered and every line of ours went through put(); what others
  // wrote there (the toolkit's warnings) is not judged.
  errno = 0;
  if (std::fclose(stderr) != 0 && !(errno == EPIPE || errors_gone)) failed = true;
  return failed && status == 0 ? 1 : status;
}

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
  put(stderr, as_lines(text) + "\n");
}

void Console::bar(const std::string& text) {
  if (!terminal_) return;
  put(stderr, "\r" + text + "\x1b[K");
  bar_drawn_ = true;
}

void Console::clear_bar() {
  if (!bar_drawn_) return;
  put(stderr, "\r\x1b[K");
  bar_drawn_ = false;
}

}  // namespace sentrel::cli
