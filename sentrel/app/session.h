// The one place where the program is put together: the serial link, the Qt host and the
// connector (the search) around the engine side (engine::Core: the engine and the
// operations, which the simulation builds the same way), joined once, for a given screen.
// The window program, the command line and the tests build the same Session; each front
// brings only its Display and starts operations through operations().
//
//   port data, reply timer  -> SerialLink -> Engine (judges, sends the next frame)
//   chain end               -> Engine -> Operations (follow-up or the operation's end)
//   operation's end         -> Operations -> Display::operation_ended(Result), once
//   search                  -> Operations -> Connector (the only one to open or close a port)
//   port lost               -> SerialLink -> Operations (link unlinked) -> Engine
#pragma once

#include "sentrel/app/connector.h"
#include "sentrel/app/qt_host.h"
#include "sentrel/engine/core.h"
#include "sentrel/engine/display.h"
#include "sentrel/link/serial_link.h"

namespace sentrel::app {

// Parts a test or a simulation brings instead of the program's own: a link other than the
// serial port (a recording or simulated one; no search then, unless a finder is given too),
// a host other than the Qt one.
struct SessionParts {
  engine::Link* link = nullptr;
  engine::Host* host = nullptr;
  engine::Finder* finder = nullptr;
};

class Session {
 public:
  using Parts = SessionParts;

  explicit Session(engine::Display& display, Parts parts = {});
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Releases the port before anything else is torn down.
  ~Session();

  // The program's own serial port and host (unused when Parts replaced them).
  link::SerialLink& link() { return link_; }
  QtHost& host() { return host_; }
  engine::Engine& engine() { return core_.engine(); }
  Connector& connector() { return connector_; }
  engine::Operations& operations() { return core_.operations(); }

 private:
  link::SerialLink link_;
  QtHost host_;
  Connector connector_;
  engine::Core core_;
};

}  // namespace sentrel::app
