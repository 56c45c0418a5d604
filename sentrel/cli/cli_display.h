// The screen of a headless run: messages and progress on standard error, the file dialogs
// answered from the command's FILE argument, the erase question answered by --yes or by
// the person at the terminal.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

#include "sentrel/cli/console.h"
#include "sentrel/engine/display.h"

namespace sentrel::cli {

// What the command line calls a step in its progress.
std::string step_label(sentrel::engine::Step step);

// What the terminal's bar shows of a step.
struct BarState {
  int percent = 0;
  std::string label;     // "Writing data..."
  int done = 0;          // pages moved, when pages are counted (total > 0)
  int total = 0;         // 0: the step counts no pages (an erase)
  long long left_s = -1; // the time left in seconds; -1 while unknown
};

// The bar line for a terminal of the given width, never reaching its last column (a
// terminal wraps a line that does; each redraw would then leave a line behind):
//   [##########..........]  48% Writing data..., 1000/2080 pages, 0:19 left
// Narrower terminals get a shorter bar, then fewer words; the narrowest a plain " 48%".
std::string bar_text(const BarState& state, int columns);

class CliDisplay : public sentrel::engine::Display {
 public:
  struct Options {
    bool yes = false;             // --yes answers the erase question with OK
    bool stdin_terminal = false;  // a person may answer the erase question
    bool quiet = false;           // --quiet: errors only
  };

  CliDisplay(Console& console, Options options);
  ~CliDisplay() override;

  // The answer of every file dialog (the FILE argument).
  void set_file(const std::string& path) { file_ = path; }
  // The FILE argument as typed, for the line that says why it was refused.
  void set_file_shown(const std::string& name) { file_shown_ = name; }
  // A save to this path is not announced ("file save to ...!"): the run says where the
  // records went itself (standard output).
  void set_hidden_save(const std::string& path) { hidden_save_ = path; }
  // The answer of the save dialog instead, while it is set (update --backup).
  void set_save_file(const std::string& path) { save_file_ = path; }
  // Whether a person can answer a question on the terminal.
  bool can_ask() const { return options_.stdin_terminal; }
  // Called with every operation's result.
  std::function<void(const sentrel::engine::Result&)> on_finished;
  // The port the device answered on, for "Device is linked on /dev/ttyUSB0".
  std::function<std::string()> linked_port;
  // Reads the person's answer from standard input without blocking the event loop:
  // answered(line) once a whole line (or the end of the input) has come.
  using AnswerReader = std::function<void(std::function<void(std::string)> answered)>;
  AnswerReader read_answer;

  // sentrel::engine::Display
  void progress(const sentrel::engine::Progress& progress) override;
  void progress_ended() override;
  void message(const sentrel::engine::Message& message) override;
  void ask(sentrel::engine::Question question, std::function<void(bool)> answer) override;
  void choose_file(sentrel::engine::FileRole role, std::function<void(std::string)> chosen) override;
  void link_state(sentrel::engine::LinkState state) override;
  void operation_ended(const sentrel::engine::Result& result) override;

 private:
  void show_progress();
  BarState bar_state(int percent) const;
  void lines(const std::string& text);

  Console& console_;
  Options options_;
  std::string file_;
  std::string save_file_;
  std::string file_shown_;
  std::unique_ptr<QObject> answer_context_;  // owns what waits for an answer on standard input
  std::string hidden_save_;

  bool shown_ = false;  // a step's progress is on view
  bool ended_ = true;   // the progress panel went away since the last step
  sentrel::engine::Step step_ = sentrel::engine::Step::Search;
  int done_ = 0;
  int total_ = 0;
  int last_tenth_ = -1;  // the last whole ten percent written as a line in this step
  QElapsedTimer step_clock_;
  bool linked_ = false;
  bool link_known_ = false;
};

}  // namespace sentrel::cli
