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

class Trace {
 public:
  explicit Trace(Console& console);
  // direction: ">" sent, "<" received, "!" an event of the link (timer, loss, failure).
  void frame(const char* direction, std::string_view text, const std::string& note = {});
  void event(const std::string& text);

 private:
  std::string stamp() const;

  Console& console_;
  QElapsedTimer clock_;
};

// The serial link that reports what it sends: the handshakes of the search and every
// command of the engine go through send(). Received text is reported by the handlers the
// run installs (Trace::frame with "<").
class TracingSerialLink : public sentrel::link::SerialLink {
 public:
  // trace may be null: the link then traces nothing.
  explicit TracingSerialLink(Trace* trace) : trace_(trace) {}
  void send(std::string_view frame) override;
  // Received text that a flush drops is shown too: it may be a reply out of step.
  std::string flush() override;

 private:
  Trace* trace_;
};

}  // namespace sentrel::cli
