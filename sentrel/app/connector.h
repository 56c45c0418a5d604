// The search for the device, the first phase of the connect operation (engine::Finder):
// walks the candidate port list, opens each port, sends the handshake "$GPRMCSET*" and
// looks 500 ms later whether the device has answered "$OK*" (once "$OK*" has arrived the
// look comes ANSWER_SETTLE_MS after it instead). The first port that answers stays open,
// and the operations go on with the engine's page 0 chain. A port named by the user is
// the only one tried: a port that cannot be opened ends the search at once with the
// reason, and no other device is ever talked to. The search runs only when the operations
// ask for it, under their busy state: it is the only thing that opens or closes the port.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/operations.h"
#include "sentrel/link/port_list.h"
#include "sentrel/link/serial_link.h"

namespace sentrel::app {

// What one port did in a search, for the report of a search that found no device.
using engine::PortAttempt;
using engine::PortResult;

class Connector : public QObject, public sentrel::engine::Finder {
  Q_OBJECT

 public:
  static constexpr int HANDSHAKE_CHECK_MS = 500;  // Timer1
  static constexpr const char* HANDSHAKE = "$GPRMCSET*";
  static constexpr const char* ANSWER = "$OK*";
  // The check follows this long after the answer has arrived instead of waiting out
  // HANDSHAKE_CHECK_MS: a port that answers and vanishes at once is still no connection.
  static constexpr int ANSWER_SETTLE_MS = 50;

  // display shows the search's progress.
  Connector(link::SerialLink& link, sentrel::engine::Display& display, QObject* parent = nullptr);

  // A port named by the user (a device path, a name under /dev, or COMn): the only one
  // tried. "" searches every candidate.
  void set_named_port(const QString& port);

  // Replaces the list of the system's ports and the default names (tests give fixed lists).
  using PortLister = std::function<link::PortList()>;
  void set_port_lister(PortLister lister);

  // engine::Finder: searches from the first entry; done once, from the event loop.
  void search(std::function<void(sentrel::engine::SearchEnd)> done) override;
  bool searching() const { return searching_; }

  // The candidate list as it stands now, in the order of trial (the named port alone).
  QStringList candidate_list() const;
  // Each device the last search tried, once, in the order of trial (a device that a later
  // entry names again is not tried again).
  const std::vector<PortAttempt>& attempts() const { return attempts_; }
  // The device of the port that answered; "" when not linked.
  QString linked_port() const { return linked_port_; }
  // The open port vanished or failed after the search: it is linked no more.
  void forget_port() { linked_port_.clear(); }

  // PortIndex and ReplyText as the handshake check sees them; List1.
  int port_index() const { return port_index_; }
  QString reply_text() const;
  const link::PortList& entries() const { return entries_; }

 private:
  void try_port();
  void handshake_check();
  void on_reply_delivered();
  void end_search(sentrel::engine::SearchEnd end);
  link::PortList build_list() const;

  link::SerialLink& link_;
  sentrel::engine::Display& display_;
  QTimer timer1_;
  PortLister lister_;
  std::string named_;
  link::PortList entries_;     // List1
  int port_index_ = 0;         // PortIndex
  int port_number_ = 0;        // PortNumber
  std::string device_;         // what PortNumber or the entry asks to open
  int bar_max_ = 100;          // the progress bar's maximum (design value 100)
  bool searching_ = false;
  std::function<void(sentrel::engine::SearchEnd)> done_;
  QString linked_port_;
  QStringList denied_ports_;   // ports that could not be opened for lack of permission
  std::string open_failure_;   // why the named port could not be opened
  std::vector<PortAttempt> attempts_;
};

}  // namespace sentrel::app
