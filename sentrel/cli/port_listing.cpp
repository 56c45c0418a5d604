/*
 * Builds the port listing and the report of a failed search, as text or JSON. list_ports takes the
 * candidate entries, from the system or the one named port, and resolves each with
 * link::resolve_entry. group_ports then merges the entries that reach one device under a key: the
 * canonical path on Unix, the upper-cased name on Windows. QSerialPortInfo supplies each device's
 * details and presence, and probing is a short handshake on each port that is present. ports_text
 * and ports_json render the result, while search_report turns the engine's port attempts into the
 * lines that follow "not connected".
 */
#include "sentrel/cli/port_listing.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "sentrel/link/port_access.h"

namespace sentrel::cli {

namespace {

// Four zero-padded lower-case hex digits, e.g. 0x403 gives "0403"; a uint16_t never needs more
// than four.
std::string hex4(std::uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out += escaped;
    } else {
      out += c;  // the texts are UTF-8 (from QString)
    }
  }
  return out + "\"";
}

namespace {

std::string json_string(const std::string& text) { return json_quote(text); }

std::string json_text_or_null(const std::string& text) {
  // An empty text stands for unknown, so it becomes JSON null rather than "".
  return text.empty() ? "null" : json_string(text);
}

std::string json_id_or_null(const std::optional<std::uint16_t>& id) {
  return id ? json_string(hex4(*id)) : "null";
}

// Text from the system: no line breaks or control characters in a line of the listing.
std::string one_line(std::string text) {
  // Only bytes below 0x20 are replaced, each with one space, so the text keeps its length; DEL and
  // bytes from 0x80 up stay.
  std::replace_if(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return text;
}

}  // namespace

// keys runs parallel to ports: the index of a key in keys is the index of its device in ports. A
// repeated device therefore adds its entry to the earlier ListedPort, and details is called once
// per device, for its first entry.
std::vector<ListedPort> group_ports(const sentrel::link::PortList& candidates,
                                    const DeviceKey& key, const PortDetailsLookup& details) {
  std::vector<ListedPort> ports;
  std::vector<std::string> keys;
  for (const auto& entry : candidates) {
    const auto target = sentrel::link::resolve_entry(entry);
    // An entry that names no port is listed as it stands.
    const std::string device = target && !target->device.empty() ? target->device : entry;
    // The key is taken from the resolved device, not the entry, so two entries leading to one
    // target compare equal.
    const std::string k = key(device);
    const auto found = std::find(keys.begin(), keys.end(), k);
    if (found != keys.end()) {
      ports[static_cast<std::size_t>(found - keys.begin())].entries.push_back(entry);
      continue;
    }
    ListedPort port = details(device);
    // device and entries are set after details returns, overwriting whatever the lookup put there.
    port.device = device;
    port.entries = {entry};
    ports.push_back(std::move(port));
    keys.push_back(k);
  }
  return ports;
}

// A port with no other entries and no facts prints as its device name alone. The first fact
// follows ": " and the rest follow ", ".
std::string ports_text(const std::vector<ListedPort>& ports) {
  std::string out;
  for (const auto& port : ports) {
    std::string line = port.device;
    std::vector<std::string> others;
    for (const auto& entry : port.entries) {
      if (entry != port.device) others.push_back(entry);
    }
    if (!others.empty()) {
      line += " (";
      for (std::size_t i = 0; i < others.size(); ++i) line += (i ? ", " : "") + others[i];
      line += ")";
    }
    std::vector<std::string> facts;
    if (!port.description.empty()) facts.push_back(one_line(port.description));
    if (!port.manufacturer.empty()) facts.push_back(one_line(port.manufacturer));
    if (port.vendor_id && port.product_id)
      facts.push_back("USB " + hex4(*port.vendor_id) + ":" + hex4(*port.product_id));
    if (!port.serial_number.empty()) facts.push_back("serial " + one_line(port.serial_number));
    if (!port.present) facts.push_back("not present");
    // answers is unset unless the ports were probed, and then neither phrase appears.
    if (port.answers) facts.push_back(*port.answers ? "answers the handshake" : "no answer");
    for (std::size_t i = 0; i < facts.size(); ++i) line += (i ? ", " : ": ") + facts[i];
    out += line + "\n";
  }
  return out;
}

std::vector<std::string> search_report(const std::vector<sentrel::engine::PortAttempt>& attempts,
                                       bool reason_said) {
  using sentrel::engine::PortResult;
  std::vector<std::string> lines;
  std::vector<std::string> absent;
  // With reason_said there is no heading, and the loop stops at its first pass, so only the two
  // closing lines are returned.
  if (reason_said) {
    // The port named with -p could not be opened, and the message said why.
  } else if (attempts.empty()) lines.push_back("no serial port was found to try");
  else lines.push_back(attempts.size() == 1 ? "port tried:" : "ports tried:");
  for (const auto& attempt : attempts) {
    if (reason_said) break;
    // Absent ports are gathered for one summary line after the others, not listed one per line.
    if (attempt.result == PortResult::Absent) {
      absent.push_back(attempt.device);
      continue;
    }
    std::string line = "  " + attempt.device;
    std::vector<std::string> others;
    for (const auto& entry : attempt.entries) {
      if (entry != attempt.device) others.push_back(entry);
    }
    for (std::size_t i = 0; i < others.size(); ++i) line += (i ? ", " : " (") + others[i];
    if (!others.empty()) line += ")";
    switch (attempt.result) {
      case PortResult::NoAnswer: line += ": no answer"; break;
      case PortResult::Busy: line += ": busy (another program has it open)"; break;
      case PortResult::NoPermission: line += ": no permission"; break;
      case PortResult::Unusable:
        line += ": cannot be opened" + (attempt.reason.empty() ? std::string() : " (" + one_line(attempt.reason) + ")");
        break;
      case PortResult::Absent: break;
    }
    lines.push_back(line);
  }
  if (!absent.empty()) {
    std::string line = "  not present: " + absent[0];
    // Up to three absent names are all shown; more show the first two and a count. Five names a..e
    // give "a, b and 3 more", and three give "a, b and c".
    const std::size_t shown = absent.size() <= 3 ? absent.size() : 2;
    for (std::size_t i = 1; i < shown; ++i) line += (i + 1 == absent.size() ? " and " : ", ") + absent[i];
    if (shown < absent.size()) line += " and " + std::to_string(absent.size() - shown) + " more";
    lines.push_back(line);
  }
  lines.push_back("Is the device plugged in and switched on? \"sentrel --list-ports\" shows the ports;");
  lines.push_back("\"sentrel -p PORT COMMAND\" tries one port.");
  return lines;
}

std::string ports_json(const std::vector<ListedPort>& ports) {
  std::string out = "{\n  \"ports\": [";
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const auto& port = ports[i];
    out += i ? ",\n" : "\n";
    out += "    {\"device\": " + json_string(port.device) + ", \"entries\": [";
    for (std::size_t e = 0; e < port.entries.size(); ++e)
      out += (e ? ", " : "") + json_string(port.entries[e]);
    out += "], \"present\": ";
    out += port.present ? "true" : "false";
    out += ", \"description\": " + json_text_or_null(port.description);
    out += ", \"manufacturer\": " + json_text_or_null(port.manufacturer);
    out += ", \"vendor_id\": " + json_id_or_null(port.vendor_id);
    out += ", \"product_id\": " + json_id_or_null(port.product_id);
    out += ", \"serial_number\": " + json_text_or_null(port.serial_number);
    out += ", \"answers\": ";
    out += port.answers ? (*port.answers ? "true" : "false") : "null";
    out += "}";
  }
  // With no ports the array closes on the same line: "ports": [].
  out += ports.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

bool answers_handshake(const std::string& device) {
  using sentrel::app::Connector;
  using sentrel::link::SerialLink;
  // The port is opened and configured the way the search does it. Opening fails for a busy or
  // forbidden port, and the result is then false.
  QSerialPort port(QString::fromStdString(device));
  if (!port.open(QIODevice::ReadWrite)) return false;
  port.setBaudRate(SerialLink::BIT_RATE);
  port.setDataBits(QSerialPort::Data8);
  port.setParity(QSerialPort::NoParity);
  port.setStopBits(QSerialPort::OneStop);
  port.setFlowControl(QSerialPort::NoFlowControl);
  // Bytes already waiting are discarded before the handshake goes out, so they cannot be taken as
  // the answer.
  port.clear(QSerialPort::AllDirections);
  port.write(Connector::HANDSHAKE);
  port.flush();
  QByteArray reply;
  QElapsedTimer clock;
  clock.start();
  // Within the search's check time, as the search would judge it.
  while (reply.size() < 4 && clock.elapsed() < Connector::HANDSHAKE_CHECK_MS) {
    if (port.waitForReadyRead(static_cast<int>(Connector::HANDSHAKE_CHECK_MS - clock.elapsed())))
      reply += port.readAll();
  }
  port.close();
  return reply.startsWith(Connector::ANSWER);
}

std::vector<ListedPort> list_ports(const std::string& named, bool all, bool probe) {
  namespace link = sentrel::link;
  // A named port is the only one tried.
  const auto candidates = named.empty()
                              ? link::build_candidate_list({}, link::system_serial_ports())
                              : link::PortList{link::normalize_port_argument(named)};
  const auto available = QSerialPortInfo::availablePorts();

  // On Unix, canonical resolves links, so a link and its target share a key. A path that cannot be
  // resolved, such as a missing device, keeps its own text as key.
  const DeviceKey key = [](const std::string& device) {
#ifdef _WIN32
    return QString::fromStdString(device).toUpper().toStdString();
#else
    std::error_code error;
    const auto canonical = std::filesystem::canonical(device, error);
    return error ? device : canonical.string();
#endif
  };
  // A device with no matching QSerialPortInfo entry keeps empty texts and no ids. On Unix it can
  // still be present, because presence there comes from the file existing, not from the
  // enumeration.
  const PortDetailsLookup details = [&](const std::string& device) {
    ListedPort port;
    const QString name = QString::fromStdString(device);
    const QString canonical = QString::fromStdString(key(device));
    const auto info = std::find_if(available.begin(), available.end(), [&](const QSerialPortInfo& i) {
#ifdef _WIN32
      return i.portName().compare(name, Qt::CaseInsensitive) == 0;
#else
      return i.systemLocation() == canonical || i.systemLocation() == name;
#endif
    });
#ifdef _WIN32
    port.present = info != available.end();
#else
    port.present = QFileInfo::exists(name);
#endif
    if (info == available.end()) return port;
    port.description = info->description().toStdString();
    port.manufacturer = info->manufacturer().toStdString();
    if (info->hasVendorIdentifier()) port.vendor_id = info->vendorIdentifier();
    if (info->hasProductIdentifier()) port.product_id = info->productIdentifier();
    port.serial_number = info->serialNumber().toStdString();
    return port;
  };
  auto ports = group_ports(candidates, key, details);
  // A port named with --port is listed whatever it is; of the search's list the ports
  // present, unless all are asked for.
  if (named.empty() && !all)
    std::erase_if(ports, [](const ListedPort& port) { return !port.present; });
  if (probe) {
    for (auto& port : ports) {
      // Ports that are not present are not opened, and their answers stays unset (null in JSON).
      if (port.present) port.answers = answers_handshake(port.device);
    }
  }
  return ports;
}

}  // namespace sentrel::cli
