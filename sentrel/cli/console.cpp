#include "sentrel/cli/console.h"

#include <cstdio>

namespace sentrel::cli {

namespace {

std::string one_line(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  bool blank = false;
  for (const char c : text) {
    if (c == '\r' || c == '\n') {
      blank = !out.empty();
      continue;
    }
    if (blank && c != ' ') out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

}  // namespace

Console::Console(bool is_terminal) : terminal_(is_terminal) {}

void Console::line(const std::string& text) {
  clear_bar();
  const std::string out = one_line(text) + "\n";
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
