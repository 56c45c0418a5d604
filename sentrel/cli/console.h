// Standard error as the command line writes to it: whole lines, and on a terminal one
// progress bar that is redrawn in place and cleared before a line is written.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace sentrel::cli {

// Writes bytes to standard output or standard error and flushes them. Standard error whose
// reader has gone away (a closed pipe: EPIPE) falls silent for the rest of the run and is
// no failure: a write to the device goes on to its end and the exit status tells the result.
// Any other failure, and any failure of standard output (the answer itself), is remembered.
void put(std::FILE* stream, std::string_view bytes);

// Flushes and closes standard output and standard error, and gives the exit status: status
// as it is, but 1 in place of 0 when output could not be written (put() above, the flush or
// the close). Nothing may be written after it.
int close_standard_streams(int status);

class Console {
 public:
  // is_terminal: whether standard error is a terminal (the bar is drawn only there).
  explicit Console(bool is_terminal);
  bool is_terminal() const { return terminal_; }
  // The terminal's width in characters: asked of the terminal at each call (it may have
  // been resized), else COLUMNS, else 80.
  int columns() const;
  // Writes text and ends its last line (a text of several lines keeps its line breaks).
  void line(const std::string& text);
  // Draws the bar line (terminal only), replacing the previous one.
  void bar(const std::string& text);
  // Removes the bar line, if one is drawn.
  void clear_bar();

 private:
  bool terminal_;
  bool bar_drawn_ = false;
};

}  // namespace sentrel::cli
