// --trace: every frame sent and received, with the time since the run started, on
// standard error. Long frames (page data, read replies) are shortened to their ends.
#pragma once

#include <QElapsedTimer>

#include <string>
#include <string_view>

#include "sentrel/cli/console.h"
#include "sentrel/link/serial_link.h"

namespace sentrel::cli {

// A frame as the trace shows it: frames longer than 40 characters keep their first 16 and
// last 4 characters around the count of the characters left out.
std::string shorten_frame(std::string_view frame);

// Watches the serial link: every frame sent (">"), received or dropped ("<"), and the
// link's events ("!"), with the time since the run started.
class Trace : public sentrel::link::LinkWatcher {
 public:
  explicit Trace(Console& console);
  // direction: ">" sent, "<" received, "!" an event of the link (timer, loss, failure).
  void frame(const char* direction, std::string_view text, const std::string& note = {});

  // sentrel::link::LinkWatcher
  void sent(std::string_view frame, const QString& port) override;
  void received(std::string_view text, const char* note) override;
  void event(const std::string& text) override;

 private:
  std::string stamp() const;

  Console& console_;
  QElapsedTimer clock_;
};

}  // namespace sentrel::cli
