#include "sentrel/cli/console.h"

#include <cstdio>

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
