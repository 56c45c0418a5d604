// The connect operation: walks the candidate port list, opens each port, sends the
// handshake "$GPRMCSET*" and looks 500 ms later whether the device has answered "$OK*"
// (once "$OK*" has arrived the look comes ANSWER_SETTLE_MS after it instead).
// The first port that answers stays open and the engine reads the device's page 0.
// A port named by the user is the only one tried: a port that cannot be opened ends the
// search at once with the reason, and no other device is ever talked to.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/engine.h"
#include "sentrel/link/port_list.h"
#include "sentrel/link/serial_link.h"

namespace sentrel::link {

// The serial ports the system offers, as device paths in no particular order (Linux:
// Qt's port list and the /dev entries ttyACM*, ttyUSB*; Windows: none, the registry's map
// is read by list_serial_ports).
std::vector<std::string> system_serial_ports();

// The text that ends a search without a device when some ports could not be opened for
// lack of permission; "" when ports is empty.
std::string permission_hint(const QStringList& ports);

// Why the named port cannot be used, before it is opened: "" when it may be a serial port
// (Linux: it exists and is a character device; elsewhere opening tells).
std::string unusable_port(const QString& device);
// Why opening the named port failed, for the user: it names the port and the reason
// (for lack of permission: permission_hint).
std::string open_failure_text(const QString& device, const SerialLink::OpenResult& result);

class Connector : public QObject {
  Q_OBJECT

 public:
  static constexpr int HANDSHAKE_CHECK_MS = 500;  // Timer1
  static constexpr const char* HANDSHAKE = "$GPRMCSET*";
  static constexpr const char* ANSWER = "$OK*";
  // The check follows this long after the answer has arrived instead of waiting out
  // HANDSHAKE_CHECK_MS: a port that answers and vanishes at once is still no connection.
  static constexpr int ANSWER_SETTLE_MS = 50;

  // Attaches the engine to the link: every received chunk goes to
  // engine.on_device_reply, an expired reply timer to engine.on_reply_timeout, a lost port
  // to engine.on_link_lost (after the link state has turned to unlinked).
  Connector(SerialLink& link, sentrel::engine::Engine& engine, sentrel::engine::Display& display,
            QObject* parent = nullptr);

  // A port named by the user (a device path, a name under /dev, or COMn): the only one
  // tried. "" searches every candidate.
  void set_named_port(const QString& port);
  QString named_port() const;

  // Replaces the list of the system's ports and the default names (tests give fixed lists).
  using PortLister = std::function<PortList()>;
  void set_port_lister(PortLister lister);

  // The Click of cmd_conn: abandons whatever chain runs and searches from the first entry.
  void connect_device();
  bool searching() const { return searching_; }

  // The candidate list as it stands now, in the order of trial (the named port alone).
  QStringList candidate_list() const;
  // The device of the port that answered; "" when not linked.
  QString linked_port() const { return linked_port_; }

  // PortIndex, PortNumber and ReplyText as the handshake check sees them; List1.
  int port_index() const { return port_index_; }
  int port_number() const { return port_number_; }
  QString reply_text() const;
  const PortList& entries() const { return entries_; }

 signals:
  // A search has ended: linked is true when a port answered (the engine now reads page 0).
  void searchEnded(bool linked);

 private:
  void try_port();
  void handshake_check();
  void on_reply_delivered();
  void end_search_without_device();
  void on_link_lost(const std::string& why);
  PortList build_list() const;

  SerialLink& link_;
  sentrel::engine::Engine& engine_;
  sentrel::engine::Display& display_;
  QTimer timer1_;
  PortLister lister_;
  std::string named_;
  PortList entries_;           // List1
  int port_index_ = 0;         // PortIndex
  int port_number_ = 0;        // PortNumber
  std::string device_;         // what PortNumber or the entry asks to open
  int bar_max_ = 100;          // the progress bar's maximum (design value 100)
  bool searching_ = false;
  quint64 search_serial_ = 0;  // counts searches, so a new one supersedes an old one
  QString linked_port_;
  QStringList denied_ports_;   // ports that could not be opened for lack of permission
  std::string open_failure_;   // why the named port could not be opened
};

}  // namespace sentrel::link
