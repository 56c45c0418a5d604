// The screen of a headless run: messages, picture messages and progress on standard error,
// the file dialogs answered from the command's FILE argument, the erase question answered
// by --yes or by the person at the terminal.
#pragma once

#include <QObject>

#include <functional>
#include <string>

#include "sentrel/cli/console.h"
#include "sentrel/engine/display.h"

namespace sentrel::cli {

// The English words of picture k of a picture set (the texts of the pictures that carry a
// message); "" for the others.
std::string picture_text(int picture);

class CliDisplay : public sentrel::engine::Display {
 public:
  struct Options {
    bool yes = false;             // --yes answers the erase question with OK
    bool stdin_terminal = false;  // a person may answer the erase question
  };

  CliDisplay(Console& console, Options options);

  // The answer of every file dialog (the FILE argument).
  void set_file(const std::string& path) { file_ = path; }
  // While the search walks the ports the progress bar counts ports, not work: not shown.
  void set_searching(bool searching) { searching_ = searching; }
  // Whether a person can answer a question on the terminal.
  bool can_ask() const { return options_.stdin_terminal; }
  // Whether an error message (plain or picture) has been written.
  bool failure_reported() const { return failure_reported_; }
  // Called with every outcome that the engine or the connect operation reports.
  std::function<void(sentrel::engine::Outcome)> on_finished;
  // Lines for the person at the terminal, read from standard input (tests replace it).
  std::function<std::string()> read_answer;
  // The port the device answered on, named with "Device is linked".
  std::function<std::string()> linked_port;

  // sentrel::engine::Display
  void set_progress_visible(bool visible) override;
  void set_bar_visible(bool visible) override;
  void set_progress(int value, int max) override;
  void set_caption(const std::string& text) override;
  void set_process_picture(int picture) override;
  void set_process_picture_visible(bool visible) override;
  void message_box(const std::string& text, sentrel::engine::Icon icon) override;
  bool confirm(const std::string& text) override;
  int picture_message(int type, int text_picture, int button_picture) override;
  void set_download_enabled(bool enabled) override;
  void set_link_state(int picture) override;
  std::string choose_open_file(const std::string& filter) override;
  std::string choose_save_file(const std::string& filter) override;
  void finished(sentrel::engine::Outcome outcome) override;

 private:
  void show_progress();
  void write_progress_line();
  std::string step_label() const;
  void new_step();

  Console& console_;
  Options options_;
  std::string file_;
  bool searching_ = false;
  bool failure_reported_ = false;

  bool panel_visible_ = false;
  int value_ = 0;
  int max_ = 100;
  std::string caption_;
  int picture_ = 0;
  bool picture_visible_ = false;
  int last_tenth_ = -1;  // the last whole ten percent written as a line in this step
  bool line_scheduled_ = false;
  QObject timer_context_;  // ends the scheduled line's timer with the display
  int link_state_ = 0;
};

}  // namespace sentrel::cli
