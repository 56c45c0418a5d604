// One headless run: connect as the window does, then one operation, with the outcome as
// the exit status.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <string_view>

#include "sentrel/app/qt_host.h"
#include "sentrel/cli/arguments.h"
#include "sentrel/cli/cli_display.h"
#include "sentrel/cli/console.h"
#include "sentrel/cli/trace.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/operations.h"
#include "sentrel/app/connector.h"

namespace sentrel::cli {

class HeadlessRun : public QObject {
  Q_OBJECT

 public:
  HeadlessRun(const Arguments& arguments, Console& console, bool stdin_terminal);
  ~HeadlessRun() override;

  // Runs the event loop until the run has ended; returns the exit status.
  int exec();

 private:
  enum class Phase { Connecting, Operating, Ended };

  void start();
  void on_search_ended(bool linked);
  void on_outcome(sentrel::engine::Outcome outcome);
  void start_operation();
  void dry_run();
  void describe_dry_run();
  void print_info();
  void report_search();
  int area_records() const;
  bool copy_to_stdout();
  bool run_operation();
  void end(int status);
  void fail(const std::string& text);
  void interrupted(int signal);
  void watch_signals();

  Arguments arguments_;
  Console& console_;
  std::unique_ptr<Trace> trace_;
  CliDisplay display_;
  sentrel::link::SerialLink link_;
  sentrel::engine::Engine engine_;
  sentrel::app::QtHost host_;
  sentrel::engine::Operations operations_;
  sentrel::app::Connector connector_;
  std::unique_ptr<QObject> signal_notifier_;
  QElapsedTimer operation_clock_;  // from the operation's start, for the summary
  bool backing_up_ = false;        // update --backup: the read-back runs now
  bool backup_done_ = false;
  bool search_reported_ = false;
  bool to_stdout_ = false;   // read-back AREA -
  std::string stand_in_;     // the file standing in for standard output
  std::string file_shown_;   // FILE as typed
  std::string backup_shown_; // --backup SAVED as typed
  Phase phase_ = Phase::Connecting;
  int status_ = 1;
};

}  // namespace sentrel::cli
