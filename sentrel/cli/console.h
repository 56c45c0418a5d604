// Standard error as the command line writes to it: whole lines, and on a terminal one
// progress bar that is redrawn in place and cleared before a line is written.
#pragma once

#include <string>

namespace sentrel::cli {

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
