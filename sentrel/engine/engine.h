// The transfer engine: the reply-driven state machine that writes, reads and erases pages.
// CONTRACT (the parts other folders call). The engine's own work fills in the rest of this
// header; the names below stay as they are.
#pragma once

#include <string>
#include <string_view>

#include "sentrel/engine/display.h"
#include "sentrel/engine/link.h"

namespace sentrel::engine {

class Engine {
 public:
  Engine(Link& link, Display& display);

  // The receive path: the link hands over every delivery of received text.
  void on_device_reply(std::string_view text);
  // The reply timer expired before a reply came.
  void on_reply_timeout();
  // The port vanished or failed while open; why names the port and the reason.
  void on_link_lost(const std::string& why);

  // The connect operation abandons whatever chain runs (state becomes idle).
  void abandon();
  // True while a chain waits for a reply (a second operation must not start).
  bool busy() const;

  // Read page 0 after a successful handshake (throws LinkError when sending fails).
  void send_struct_read();
};

}  // namespace sentrel::engine
