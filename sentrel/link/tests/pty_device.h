// A device on the other side of a pseudo-terminal, played by the test: it writes what the
// device would send, reads what the program sent, hangs up, and can answer handshakes.
#pragma once

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace sentrel::link::testing {

class PtyDevice {
 public:
  PtyDevice() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) std::abort();
    slave_path_ = QString::fromLocal8Bit(::ptsname(master_));
  }
  ~PtyDevice() { hang_up(); }
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  // The device file the program opens.
  const QString& path() const { return slave_path_; }

  void write(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const auto n = ::write(master_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN) {
        std::abort();
      } else {
        QCoreApplication::processEvents();
      }
    }
  }

  // Everything the program has sent since the last read.
  std::string read() {
    std::string text;
    char buffer[4096];
    for (;;) {
      const auto n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }

  // Answers the k-th handshake frame with answers[k] ("" or beyond the list: silence).
  void answer_handshakes(std::vector<std::string> answers) {
    answers_ = std::move(answers);
    notifier_ = std::make_unique<QSocketNotifier>(master_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] {
      received_ += read();
      for (std::size_t at; (at = received_.find("$GPRMCSET*")) != std::string::npos;) {
        received_.erase(0, at + 10);
        const std::size_t k = handshakes_++;
        if (k < answers_.size() && !answers_[k].empty()) write(answers_[k]);
      }
    });
  }
  int handshakes() const { return static_cast<int>(handshakes_); }

  void hang_up() {
    notifier_.reset();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  QString slave_path_;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<std::string> answers_;
  std::string received_;
  std::size_t handshakes_ = 0;
};

}  // namespace sentrel::link::testing
