#include "sentrel/app/session.h"

namespace sentrel::app {

namespace {
engine::Finder* finder_of(const Session::Parts& parts, Connector& connector) {
  if (parts.finder != nullptr) return parts.finder;
  return parts.link == nullptr ? &connector : nullptr;  // another link is there already
}
}  // namespace

Session::Session(engine::Display& display, Parts parts)
    : connector_(link_, display),
      core_(parts.link != nullptr ? *parts.link : static_cast<engine::Link&>(link_), display,
            parts.host != nullptr ? *parts.host : static_cast<engine::Host&>(host_), finder_of(parts, connector_)) {
  link_.set_handlers([this](std::string_view text) { core_.on_reply(text); },
                     [this](std::string_view collected) { core_.on_reply_timeout(collected); },
                     [this](const std::string& why) {
                       // During a search a vanished port is only a port where nothing answers.
                       if (connector_.searching()) return;
                       connector_.forget_port();
                       core_.on_link_lost(why);
                     });
}

Session::~Session() { link_.close(); }

}  // namespace sentrel::app
