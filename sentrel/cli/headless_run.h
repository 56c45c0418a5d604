// One headless run: connect as the window does, then one operation, with the outcome as
// the exit status.
#pragma once

#include <QElapsedTimer>
#include <QObject>

#include <memory>
#include <optional>
#include <string_view>

#include "sentrel/app/session.h"
#include "sentrel/cli/arguments.h"
#include "sentrel/cli/cli_display.h"
#include "sentrel/cli/console.h"
#include "sentrel/cli/trace.h"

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
  void on_result(const sentrel::engine::Result& result);
  void start_operation();
  void dry_run();
  void describe_dry_run(const sentrel::engine::Result& result);
  void print_info(const sentrel::engine::Result& result);
  void report_search(const sentrel::engine::Result& result);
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
  sentrel::app::Session session_;
  sentrel::engine::Operations& operations_;
  std::unique_ptr<QObject> signal_notifier_;
  QElapsedTimer operation_clock_;  // from the operation's start, for the summary
  long long backup_pages_read_ = 0;
  std::optional<sentrel::engine::DeviceContents> device_;  // page 0 as the connect read it  // the backup's pages, counted with the update's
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
