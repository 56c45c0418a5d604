// --list-ports: the candidate list in the order of trial, each device once, with what the
// system knows of it. Several entries can lead to one device (/dev/ttyS0 and com1 on
// Linux, COM3 and com3 on Windows, a link and its target): the device is listed where its
// first entry stands, with all of its entries.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sentrel/app/connector.h"
#include "sentrel/engine/result.h"
#include "sentrel/link/port_list.h"

namespace sentrel::cli {

struct ListedPort {
  std::string device;                // what is opened: "/dev/ttyS0", "COM3"
  std::vector<std::string> entries;  // the entries of the candidate list that lead to it
  bool present = false;              // the system offers the device now
  std::string description;           // "" when unknown
  std::string manufacturer;
  std::optional<std::uint16_t> vendor_id;  // USB vendor and product
  std::optional<std::uint16_t> product_id;
  std::string serial_number;
  std::optional<bool> answers;       // --probe: whether the device answered the handshake
};

// What the system knows of one device (description, manufacturer, USB ids, serial number,
// presence); the device and the entries are filled in by group_ports.
using PortDetailsLookup = std::function<ListedPort(const std::string& device)>;
// The key under which two devices are the same (a link's target, the case of a COM name).
using DeviceKey = std::function<std::string(const std::string& device)>;

// One ListedPort per device, in the order in which its first entry is tried.
std::vector<ListedPort> group_ports(const sentrel::link::PortList& candidates,
                                    const DeviceKey& key, const PortDetailsLookup& details);

// One line per device:
//   /dev/ttyUSB0: FT232R USB UART, FTDI, USB 0403:6001, serial A10K5XYZ, answers the handshake
//   /dev/ttyS0 (com1): no answer
//   /dev/ttyS5 (com6): not present
std::string ports_text(const std::vector<ListedPort>& ports);

// One JSON document (README, "--list-ports --json"): {"ports": [{"device", "entries",
// "present", "description", "manufacturer", "vendor_id", "product_id", "serial_number",
// "answers"}]} with every key always present; unknown texts and ids are null, ids are four
// lower-case hexadecimal digits; answers is null unless the ports were probed.
std::string ports_json(const std::vector<ListedPort>& ports);

// text as a JSON string, quotes included.
std::string json_quote(const std::string& text);

// What a search that found no device says after "not connected": each port tried and what it
// did, then where to go from there:
//   ports tried:
//     /dev/ttyS0 (com1): no answer
//     /dev/ttyUSB0: busy (another program has it open)
//     not present: /dev/ttyACM0, /dev/ttyS1 and 14 more
//   Is the device plugged in and switched on? "sentrel --list-ports" shows the ports;
//   "sentrel -p PORT COMMAND" tries one port.
// reason_said: the port named with -p could not be opened and a message said why; only
// the last two lines follow.
std::vector<std::string> search_report(const std::vector<sentrel::engine::PortAttempt>& attempts,
                                       bool reason_said);

// The ports of this computer as --list-ports shows them: named (the --port argument) alone,
// or the ports present (all: every candidate). probe: each port present is opened and sent
// the handshake; answers says whether the device answered within the search's check time.
std::vector<ListedPort> list_ports(const std::string& named, bool all, bool probe);

// Whether the device answers the handshake on device (opened with the device's line
// settings, closed again).
bool answers_handshake(const std::string& device);

}  // namespace sentrel::cli
