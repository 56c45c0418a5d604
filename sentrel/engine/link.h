// The serial link as the transfer engine sees it: the few operations of the port service
// that the command senders use. The program implements it on QSerialPort
// (sentrel/link/); tests fake it so that they can see every frame that was sent.
#pragma once

#include <string>
#include <string_view>

#include "sentrel/engine/error.h"

namespace sentrel::engine {

class Link {
 public:
  virtual ~Link() = default;

  // Deliver received text once at least this many characters wait (4, 5 or 1030).
  virtual void set_threshold(int characters) = 0;
  // Discard what waits to be sent, then what was received and not read. Returns the
  // received text it discarded (the caller judges it). Never fails.
  virtual std::string flush() = 0;
  // Put one frame on the wire, byte for byte (Latin-1). Cause::LinkLost, with the port
  // and the reason as detail, when it cannot be written (no port open, the port vanished,
  // the write failed).
  virtual Error send(std::string_view frame) = 0;
  // The reply timer: the link calls Engine::on_reply_timeout() when it expires before
  // a reply arrives, with the characters that came without reaching the threshold. Every
  // reply disarms it.
  virtual void arm_reply_timer(int milliseconds) = 0;
  virtual void disarm_reply_timer() = 0;
};

}  // namespace sentrel::engine
