#include "sentrel/cli/headless_run.h"

#include <functional>

#include <QCoreApplication>
#include <QDir>
#include <QTimer>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "formats/file_io.h"
#include "formats/input_check.h"
#include "sentrel/cli/device_info.h"
#include "sentrel/cli/port_listing.h"
#include "sentrel/cli/summary.h"
#include "sentrel/engine/struct_page.h"

#ifndef _WIN32
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sentrel::cli {

namespace engine = sentrel::engine;

namespace {

QString qstring(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The path made absolute with its bytes kept (no trip through a Unicode string).
std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code error;
  const auto made = std::filesystem::absolute(formats::path_from_utf8(path), error);
  if (error) return path;
  const std::u8string text = made.lexically_normal().u8string();
  return std::string(text.begin(), text.end());
}

#ifndef _WIN32
// Ctrl+C, kill, a closed terminal and the other signals that would end the program end the
// run through the event loop, so that the port and its lock are released and the temporary
// folder removed. The byte sent is the signal's number.
int signal_pipe[2] = {-1, -1};

void on_signal(int signal) {
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}
#endif

constexpr const char* kOwnOutput = "this run's own output goes to that file; name another file";

// Whether path is the file that this run's standard output or error is written to: saving
// there would replace what the run is telling (compared as files, not names).
bool own_output(const std::filesystem::path& path) {
#ifndef _WIN32
  struct stat target {};
  if (::stat(path.c_str(), &target) != 0) return false;
  for (const int fd : {1, 2}) {
    struct stat out {};
    if (::fstat(fd, &out) == 0 && out.st_dev == target.st_dev && out.st_ino == target.st_ino) return true;
  }
#else
  (void)path;
#endif
  return false;
}

// "1 record", "65 records".
std::string counted(int n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

}  // namespace

HeadlessRun::HeadlessRun(const Arguments& arguments, Console& console, bool stdin_terminal)
    : arguments_(arguments),
      console_(console),
      trace_(arguments.trace ? std::make_unique<Trace>(console) : nullptr),
      display_(console, CliDisplay::Options{arguments.yes, stdin_terminal, arguments.quiet}),
      session_(display_),
      operations_(session_.operations()) {
  display_.set_file_shown(arguments_.file);
  // read-back AREA -: the records go to standard output (through a file of the private
  // folder, named once the folder is made).
  to_stdout_ = arguments_.command == Command::ReadBack && arguments_.file == "-";
  file_shown_ = arguments_.file;
  backup_shown_ = arguments_.backup;
  if (!to_stdout_) arguments_.file = absolute(arguments_.file);
  arguments_.backup = absolute(arguments_.backup);
  display_.set_file(arguments_.file);
  display_.on_finished = [this](const engine::Result& result) { on_result(result); };
  operations_.set_verify(arguments_.verify);
  session_.link().set_watcher(trace_.get());
  session_.connector().set_named_port(qstring(arguments_.port));
  display_.linked_port = [this] { return session_.connector().linked_port().toStdString(); };
}

#ifdef _WIN32
void watch_console_events(QObject* context, std::function<void(int)> interrupted);
#endif

HeadlessRun::~HeadlessRun() { session_.link().close(); }

void HeadlessRun::watch_signals() {
#ifndef _WIN32
  if (signal_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
  signal_notifier_.reset(notifier);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char byte = 0;
    [[maybe_unused]] const auto got = ::read(signal_pipe[0], &byte, 1);
    interrupted(static_cast<unsigned char>(byte));
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // Every signal that would end the program unannounced ends it here, with the same notice.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM})
    sigaction(signal, &action, nullptr);
#else
  watch_console_events(this, [this](int signal) { interrupted(signal); });  // console_events_win.cpp
#endif
}

int HeadlessRun::exec() {
  watch_signals();
  QTimer::singleShot(0, this, &HeadlessRun::start);
  QCoreApplication::exec();
  session_.link().close();  // release the port before anything else is torn down
  return status_;
}

void HeadlessRun::fail(const std::string& text) {
  console_.line("sentrel: " + text);
  end(1);
}

// A signal ends the run with 128 + its number, as shells expect; what the device holds
// when a write or an erase is cut short is said first.
void HeadlessRun::interrupted(int signal) {
  if (phase_ == Phase::Ended) return;
  console_.line("sentrel: interrupted");
  if (const auto notice = operations_.interrupted_notice()) console_.line(engine::message_text(*notice));
  // The event loop ends here: nothing more goes out.
  end(128 + signal);
}

void HeadlessRun::end(int status) {
  if (phase_ == Phase::Ended) return;
  phase_ = Phase::Ended;
  status_ = status;
  console_.clear_bar();
  QCoreApplication::exit(status);
}

void HeadlessRun::start() {
  // What can be known before the search is checked before it: a missing input file, a
  // missing folder for the saved file, an erase question nobody can answer.
  switch (arguments_.command) {
    case Command::Update:
    case Command::UploadUser:
    case Command::UploadVoice: {
      // What the name is, found without opening it: a named pipe or a device never blocks.
      const auto kind = formats::file_kind(formats::path_from_utf8(arguments_.file));
      if (kind == formats::FileKind::Missing) return fail("cannot open '" + arguments_.file + "': no such file");
      if (kind != formats::FileKind::Regular)
        return fail("cannot open '" + arguments_.file + "': it is " + formats::file_kind_text(kind) +
                    (kind == formats::FileKind::Directory ? "" : ", not a regular file"));
      // Every record, the first line of a binary file, the base area's limit.
      const auto refusal = arguments_.command == Command::Update ? engine::base_file_refusal(arguments_.file)
                           : arguments_.command == Command::UploadUser
                               ? engine::user_file_refusal(arguments_.file)
                               : engine::voice_file_refusal(arguments_.file);
      if (refusal) {
        display_.message(engine::message_of(refusal));
        return end(1);
      }
      if (!arguments_.backup.empty()) {
        // Judged on the name's bytes: a name that is not UTF-8 is still the file it names.
        const auto chosen = formats::path_from_utf8(arguments_.file);
        const auto backup = formats::path_from_utf8(arguments_.backup);
        std::error_code error;
        if (!std::filesystem::is_directory(backup.parent_path(), error))
          return fail("cannot save the backup to '" + arguments_.backup + "': no such folder");
        if (formats::file_kind(backup) == formats::FileKind::Directory)
          return fail("cannot save the backup to '" + arguments_.backup + "': it is a folder");
        // The backup would replace the database before it is read: the files are compared,
        // not their names (a link, a hard link, another spelling).
        if (formats::same_file(backup, chosen))
          return fail("the backup FILE is the database FILE; name another file");
        if (own_output(backup))
          return fail("cannot save the backup to '" + arguments_.backup + "': " + kOwnOutput);
      }
      break;
    }
    case Command::ReadBack: {
      if (to_stdout_) break;
      const auto target = formats::path_from_utf8(arguments_.file);
      std::error_code error;
      if (!std::filesystem::is_directory(target.parent_path(), error))
        return fail("cannot save to '" + arguments_.file + "': no such folder");
      // A name that holds something other than a file (a folder, a device, a named pipe)
      // is refused before the device is read; a symbolic link names its target.
      const auto kind = formats::file_kind(target);
      if (kind == formats::FileKind::Directory) return fail("cannot save to '" + arguments_.file + "': it is a folder");
      if (kind != formats::FileKind::Regular && kind != formats::FileKind::Missing)
        return fail("cannot save to '" + arguments_.file + "': it is " + formats::file_kind_text(kind) +
                    ", not a regular file");
      if (own_output(target)) return fail("cannot save to '" + arguments_.file + "': " + kOwnOutput);
      break;
    }
    case Command::Erase:
      if (arguments_.area == Area::All && !arguments_.yes && !display_.can_ask()) {
        console_.line("are you sure erase all data?");
        return fail("erase all needs --yes when standard input is not a terminal");
      }
      break;
    default:
      break;
  }
  if (const auto& folder = session_.host().private_folder(); !folder.valid())
    return fail("cannot create a temporary folder: " + folder.error_text().toStdString());
  if (to_stdout_) {
    stand_in_ = session_.host().private_folder().path().toStdString() + "/read-back.txt";
    display_.set_file(stand_in_);
    display_.set_hidden_save(stand_in_);
  }

  if (arguments_.dry_run) {
    phase_ = Phase::Operating;
    QTimer::singleShot(0, this, &HeadlessRun::dry_run);
    return;
  }

  phase_ = Phase::Connecting;
  // info reads page 0 and writes nothing back.
  if (arguments_.command == Command::Info) {
    operations_.read_info();
  } else {
    operations_.connect();
  }
}

// The file is checked, converted and loaded as for the write, and the write is described
// instead of sent (on_result). A rejection is reported through the display and ends the run.
void HeadlessRun::dry_run() {
  operations_.set_dry_run(true);
  if (!run_operation()) end(1);
}

void HeadlessRun::describe_dry_run(const engine::Result& result) {
  if (!result.load || result.load->pages <= 0) return end(1);
  const engine::Load& load = *result.load;
  const std::string what = arguments_.command == Command::UploadVoice ? counted(load.voices, "voice clip")
                                                                      : counted(load.records, "record");
  const int first = load.first_page;
  const int count = load.pages;
  const std::string pages = count == 1 ? "1 page (page " + std::to_string(first) + ")"
                                       : std::to_string(count) + " pages (pages " +
                                             std::to_string(first) + " to " +
                                             std::to_string(first + count - 1) + ")";
  console_.line("would write " + pages + ", " + what + "; nothing was sent");
  end(0);
}

// Which ports the search tried and what each did (as its result says), and where to go
// from there; once a run.
void HeadlessRun::report_search(const engine::Result& result) {
  if (search_reported_ || phase_ == Phase::Ended) return;
  search_reported_ = true;
  const auto& attempts = result.ports_tried;
  const bool reason_said = !arguments_.port.empty() && attempts.size() == 1 &&
                           attempts.front().result != engine::PortResult::NoAnswer;
  for (const auto& line : search_report(attempts, reason_said)) console_.line(line);
}

// Every operation's end comes here once, with its result: the exit status and the summary
// are taken from it.
void HeadlessRun::on_result(const engine::Result& result) {
  switch (phase_) {
    case Phase::Connecting:
      if (result.outcome == engine::Outcome::NoDevice) report_search(result);
      if (!result.succeeded()) return end(1);
      device_ = result.device;
      if (arguments_.command == Command::Connect) return end(0);
      if (arguments_.command == Command::Info) return print_info(result);
      phase_ = Phase::Operating;
      // Out of the engine's handling of the last reply before the next chain starts.
      QTimer::singleShot(0, this, &HeadlessRun::start_operation);
      return;
    case Phase::Operating: {
      if (arguments_.dry_run) {
        if (!result.succeeded()) return end(1);
        return describe_dry_run(result);
      }
      if (backing_up_) {
        backing_up_ = false;
        display_.set_save_file({});
        if (!result.succeeded() || result.saved_file.empty() ||
            formats::file_kind(formats::path_from_utf8(arguments_.backup)) != formats::FileKind::Regular)
          return fail("no backup was saved, so nothing was written");
        backup_pages_read_ = result.pages_read;
        QTimer::singleShot(0, this, &HeadlessRun::start_operation);
        return;
      }
      // A read-back that found no record saved nothing: 0 records, and no failure.
      const bool nothing_read = arguments_.command == Command::ReadBack &&
                                result.outcome == engine::Outcome::Cancelled && result.records == 0 &&
                                result.warnings.empty();
      if (result.succeeded() || nothing_read) {
        Figures figures{result.pages_written, result.pages_read + backup_pages_read_,
                        static_cast<double>(operation_clock_.elapsed()) / 1000.0};
        if (arguments_.command == Command::ReadBack) {
          figures.records = result.records;
          figures.to_stdout = to_stdout_;
          if (to_stdout_ && !nothing_read && !copy_to_stdout()) return end(1);
        }
        const auto summary = completed_summary(arguments_, figures);
        if (!summary.empty() && !arguments_.quiet) console_.line(summary);
        return end(0);
      }
      return end(1);
    }
    case Phase::Ended:
      return;
  }
}

void HeadlessRun::start_operation() {
  if (phase_ != Phase::Operating) return;
  // The backup of update --backup and the update are one operation for the summary.
  if (!operation_clock_.isValid()) operation_clock_.start();
  if (arguments_.command == Command::Update && !arguments_.backup.empty() && !backup_done_ &&
      area_records() == 0) {
    // Nothing to back up is no failure: the update goes on (a file of no records is no
    // record file, so none is written).
    backup_done_ = true;
    if (!arguments_.quiet)
      console_.line("the base area holds no records: nothing to back up ('" + backup_shown_ +
                    "' was not written)");
  }
  if (arguments_.command == Command::ReadBack && arguments_.area != Area::Wave && area_records() == 0) {
    // An empty area reads back as 0 records, without sending anything; no file is written.
    display_.message({engine::MessageId::NoData, {}});
    if (!arguments_.quiet)
      console_.line(std::string("0 records: the ") + (arguments_.area == Area::User ? "user" : "base") +
                    " area is empty; " +
                    (to_stdout_ ? "nothing was written to standard output"
                                : "no file was written ('" + file_shown_ + "')"));
    return end(0);
  }
  if (arguments_.command == Command::Update && !arguments_.backup.empty() && !backup_done_) {
    backup_done_ = true;
    backing_up_ = true;
    display_.set_save_file(arguments_.backup);
    if (!operations_.read_base_area()) end(1);
    return;
  }
  // Every operation that starts reports its end; one refused (another runs) ends the run.
  if (!run_operation()) end(1);
}

// The records that page 0 counts (user, base) or that the read found (wave) in the area
// a read-back names.
int HeadlessRun::area_records() const {
  // What page 0 said at connect: the read-back or the backup of an empty area sends nothing.
  if (!device_) return 0;
  if (arguments_.command == Command::Update) return device_->base_records;
  switch (arguments_.area) {
    case Area::User: return device_->user_records;
    case Area::Base: return device_->base_records;
    default: return -1;  // the wave area is counted as it is read
  }
}

// read-back AREA -: the saved records go to standard output, and the file goes away.
bool HeadlessRun::copy_to_stdout() {
  const auto path = formats::path_from_utf8(stand_in_);
  std::FILE* in = formats::open_regular_file(path);
  if (in == nullptr) {
    console_.line("sentrel: the records read back cannot be read again");
    return false;
  }
  char buffer[65536];
  bool ok = true;
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;) {
    if (std::fwrite(buffer, 1, n, stdout) != n) {
      ok = false;
      break;
    }
  }
  std::fclose(in);
  if (std::fflush(stdout) != 0) ok = false;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (!ok) console_.line("sentrel: cannot write the records to standard output");
  return ok;
}

// info: what page 0, read and sanitised as for a connection (and not written back), says.
void HeadlessRun::print_info(const engine::Result& result) {
  if (!result.device) return end(1);
  const std::string text = arguments_.json ? device_info_json(*result.device, result.port)
                                           : device_info_text(*result.device, result.port);
  put(stdout, text);
  end(0);
}

bool HeadlessRun::run_operation() {
  switch (arguments_.command) {
    case Command::Update:
      return operations_.update_base();
    case Command::UploadUser:
      return operations_.upload_user_data();
    case Command::UploadVoice:
      return operations_.upload_voice_data();
    case Command::ReadBack:
      if (arguments_.area == Area::User) return operations_.read_user_area();
      if (arguments_.area == Area::Base) return operations_.read_base_area();
      return operations_.read_wave_area();
    case Command::Erase:
      if (arguments_.area == Area::User) return operations_.erase_user_area();
      if (arguments_.area == Area::Base) return operations_.erase_base_area();
      return operations_.erase_all_areas();
    case Command::Connect:
    case Command::Info:
    case Command::None:
      break;
  }
  return false;
}

}  // namespace sentrel::cli
