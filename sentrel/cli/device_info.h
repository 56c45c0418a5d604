// info: what the device's page 0 says it holds, as text or as one JSON document.
#pragma once

#include <string>

#include "sentrel/engine/result.h"

namespace sentrel::cli {

// data: what the device's page 0 said (counts sanitised as the program reads them), as the
// info operation's result carries it. port: the port the device answered on.
//
//   port: /dev/ttyACM0
//   base records: 65 (2 pages from page 2001)
//   user records: 0
//   voices: 2
//     voice 1 from page 16
//     voice 3 from page 18
//   settings: 00 00 01 82 04 12 00
//   setting block: FFFF...
std::string device_info_text(const sentrel::engine::DeviceContents& data, const std::string& port);

// {"port", "base": {"records", "pages", "first_page"}, "user": {...}, "voices": [{"voice",
// "first_page"}], "settings": [7 texts], "setting_block"}: every key always present.
std::string device_info_json(const sentrel::engine::DeviceContents& data, const std::string& port);

}  // namespace sentrel::cli
