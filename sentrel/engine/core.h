// The engine side of the program, put together once: the engine (the protocol on a link)
// and the operations (what a user starts), joined so that every chain's end reaches the
// operations. app::Session builds the program from it, adding only the serial link, the Qt
// host and the connector; the simulation and the test rigs build the same Core around
// their own link, display and host.
//
//   link's reply, reply timer -> Core::on_reply / on_reply_timeout -> Engine
//   chain end                 -> Engine -> Operations (follow-up or the operation's end)
//   link lost                 -> Core::on_link_lost -> Operations (link unlinked) -> Engine
#pragma once

#include <string>
#include <string_view>

#include "sentrel/engine/display.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/link.h"
#include "sentrel/engine/operations.h"

namespace sentrel::engine {

class Core {
 public:
  // Without a finder the link counts as found at once (a link that is always there).
  Core(Link& link, Display& display, Host& host, Finder* finder = nullptr)
      : engine_(link, display), operations_(engine_, display, host, finder) {}
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  Engine& engine() { return engine_; }
  const Engine& engine() const { return engine_; }
  Operations& operations() { return operations_; }
  const Operations& operations() const { return operations_; }

  // What the link reports, routed to the one that takes it.
  void on_reply(std::string_view text) { engine_.on_device_reply(text); }
  void on_reply_timeout(std::string_view collected) { engine_.on_reply_timeout(collected); }
  void on_link_lost(const std::string& why) { operations_.link_lost(why); }

 private:
  Engine engine_;
  Operations operations_;
};

}  // namespace sentrel::engine
