#include "sentrel/cli/headless_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>

#ifndef _WIN32
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace sentrel::cli {

namespace engine = sentrel::engine;

namespace {

QString qstring(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string absolute(const std::string& path) {
  if (path.empty()) return path;
  return QFileInfo(qstring(path)).absoluteFilePath().toStdString();
}

#ifndef _WIN32
// Ctrl+C, kill and a closed terminal end the run through the event loop, so that the
// port is released and the temporary folder removed.
int signal_pipe[2] = {-1, -1};

void on_signal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1);
}
#endif

QString work_dir_template() {
  return QDir(QDir::tempPath()).filePath(QStringLiteral("sentrel-XXXXXX"));
}

}  // namespace

HeadlessRun::HeadlessRun(const Arguments& arguments, Console& console, bool stdin_terminal)
    : arguments_(arguments),
      console_(console),
      trace_(arguments.trace ? std::make_unique<Trace>(console) : nullptr),
      work_dir_(work_dir_template()),
      display_(console, CliDisplay::Options{arguments.yes, stdin_terminal}),
      link_(trace_.get()),
      engine_(link_, display_),
      connector_(link_, engine_, display_),
      operations_(engine_, display_, host_) {
  arguments_.file = absolute(arguments_.file);
  display_.set_file(arguments_.file);
  // Every outcome passes the operations first: a write with --verify goes on with its read.
  display_.on_finished = [this](engine::Outcome outcome) {
    const auto end = operations_.on_finished(outcome);
    if (end) on_outcome(*end);
  };
  operations_.set_verify(arguments_.verify);
  host_.set_page_image_path(QDir(work_dir_.path()).filePath(QStringLiteral("BIN_TMP")).toStdString());
  host_.on_connect = [this] {
    operations_.abandon();
    display_.set_searching(true);
    connector_.connect_device();
  };

  if (trace_) {
    // The connector's handlers, with every received chunk and link event traced first.
    link_.set_handlers(
        [this](std::string_view text) {
          trace_->frame("<", text);
          engine_.on_device_reply(text);
        },
        [this](std::string_view collected) {
          if (collected.empty()) {
            trace_->event("no reply in time");
          } else {
            trace_->frame("<", collected, "(incomplete when the reply timer expired)");
          }
          engine_.on_reply_timeout(collected);
        },
        [this](const std::string& why) {
          trace_->event("link lost: " + why);
          if (connector_.searching()) return;  // only a port where nothing answers
          display_.set_link_state(engine::PIC_UNLINKED);
          display_.set_download_enabled(false);
          engine_.on_link_lost(why);
        });
  }
  connector_.set_named_port(qstring(arguments_.port));
  display_.linked_port = [this] { return connector_.linked_port().toStdString(); };
  connect(&connector_, &sentrel::link::Connector::searchEnded, this, &HeadlessRun::on_search_ended);
}

HeadlessRun::~HeadlessRun() { link_.close(); }

void HeadlessRun::watch_signals() {
#ifndef _WIN32
  if (signal_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, signal_pipe) != 0) return;
  auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read);
  signal_notifier_.reset(notifier);
  connect(notifier, &QSocketNotifier::activated, this, [this] {
    char byte;
    [[maybe_unused]] const auto got = ::read(signal_pipe[0], &byte, 1);
    fail("interrupted");
  });
  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
#endif
}

int HeadlessRun::exec() {
  watch_signals();
  QTimer::singleShot(0, this, &HeadlessRun::start);
  QCoreApplication::exec();
  link_.close();  // release the port before anything else is torn down
  return status_;
}

void HeadlessRun::fail(const std::string& text) {
  console_.line("sentrel: " + text);
  end(1);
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
    case Command::UploadVoice:
    {
      const QFileInfo chosen(qstring(arguments_.file));
      if (chosen.isDir()) return fail("cannot open '" + arguments_.file + "': it is a folder");
      if (!chosen.isFile()) return fail("cannot open '" + arguments_.file + "': no such file");
    }
      break;
    case Command::ReadBack: {
      const QFileInfo target(qstring(arguments_.file));
      if (!target.absoluteDir().exists())
        return fail("cannot save to '" + arguments_.file + "': no such folder");
      if (target.isDir()) return fail("cannot save to '" + arguments_.file + "': it is a folder");
      break;
    }
    case Command::Erase:
      if (arguments_.area == Area::All && !arguments_.yes && !display_.can_ask()) {
        console_.line(engine::MSG_ERASE_ALL_QUESTION);
        return fail("erase all needs --yes when standard input is not a terminal");
      }
      break;
    default:
      break;
  }
  if (work_dir_.path().isEmpty() || !work_dir_.isValid())
    return fail("cannot create a temporary folder: " + work_dir_.errorString().toStdString());

  phase_ = Phase::Connecting;
  display_.set_searching(true);
  connector_.connect_device();
}

void HeadlessRun::on_search_ended(bool linked) {
  display_.set_searching(false);
  // A search without a device has reported NoDevice already; a port that vanished while
  // "Connection OK" was shown has not.
  if (!linked && phase_ == Phase::Connecting) {
    display_.set_link_state(engine::PIC_UNLINKED);
    end(1);
  }
}

void HeadlessRun::on_outcome(engine::Outcome outcome) {
  switch (phase_) {
    case Phase::Connecting:
      if (outcome != engine::Outcome::Completed) return end(1);
      if (arguments_.command == Command::Connect) return end(display_.failure_reported() ? 1 : 0);
      phase_ = Phase::Operating;
      // Out of the engine's handling of the last reply before the next chain starts.
      QTimer::singleShot(0, this, &HeadlessRun::start_operation);
      return;
    case Phase::Operating:
      return end(outcome == engine::Outcome::Completed && !display_.failure_reported() ? 0 : 1);
    case Phase::Ended:
      return;
  }
}

void HeadlessRun::start_operation() {
  if (phase_ != Phase::Operating) return;
  const bool started = run_operation();
  // Every operation reports its end through finished(); one that neither started nor
  // reported (it found another operation running) ends the run here.
  if (!started && phase_ == Phase::Operating && !operations_.busy()) end(1);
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
    case Command::None:
      break;
  }
  return false;
}

}  // namespace sentrel::cli
