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
#include "sentrel/engine/operations.h"
#include "sentrel/link/port_list.h"
#include "sentrel/link/serial_link.h"

namespace sentrel::app {

// What one port did in a search, for the report of a search that found no device.
enum class PortResult { Absent, Busy, NoPermission, NoAnswer, Unusable };

struct PortAttempt {
  std::string device;                // what was opened: "/dev/ttyS0"
  std::vector<std::string> entries;  // the entries of the list that led to it ("/dev/ttyS0", "com1")
  PortResult result = PortResult::NoAnswer;
  std::string reason;                // Unusable: the system's description
};

class Connector : public QObject {
  Q_OBJECT

 public:
  static constexpr int HANDSHAKE_CHECK_MS = 500;  // Timer1
  static constexpr const char* HANDSHAKE = "$GPRMCSET*";
  static constexpr const char* ANSWER = "$OK*";
  // The check follows this long after the answer has arrived instead of waiting out
  // HANDSHAKE_CHECK_MS: a port that answers and vanishes at once is still no connection.
  static constexpr int ANSWER_SETTLE_MS = 50;

  // The link's handlers are joined to the engine and to this by join() below.
  Connector(link::SerialLink& link, sentrel::engine::Engine& engine, sentrel::engine::Display& display,
            sentrel::engine::Operations& operations, QObject* parent = nullptr);

  // A port named by the user (a device path, a name under /dev, or COMn): the only one
  // tried. "" searches every candidate.
  void set_named_port(const QString& port);
  QString named_port() const;

  // Replaces the list of the system's ports and the default names (tests give fixed lists).
  using PortLister = std::function<link::PortList()>;
  void set_port_lister(PortLister lister);

  // The Click of cmd_conn: searches from the first entry (the operations refuse it while
  // another operation runs).
  void connect_device();
  // Whether the device's page 0 is written back (sanitised) once read; true unless set.
  void set_write_back(bool write_back) { write_back_ = write_back; }
  bool searching() const { return searching_; }

  // The candidate list as it stands now, in the order of trial (the named port alone).
  QStringList candidate_list() const;
  // Each device the last search tried, once, in the order of trial (a device that a later
  // entry names again is not tried again).
  const std::vector<PortAttempt>& attempts() const { return attempts_; }
  // The device of the port that answered; "" when not linked.
  QString linked_port() const { return linked_port_; }

  // PortIndex, PortNumber and ReplyText as the handshake check sees them; List1.
  int port_index() const { return port_index_; }
  int port_number() const { return port_number_; }
  QString reply_text() const;
  const link::PortList& entries() const { return entries_; }

  // The open port vanished or failed: the link state turns to unlinked, then the engine
  // hears of it (during a search a vanished port is only a port where nothing answers).
  void on_link_lost(const std::string& why);

 signals:
  // A search has ended: linked is true when a port answered (the engine now reads page 0).
  void searchEnded(bool linked);

 private:
  void try_port();
  void handshake_check();
  void on_reply_delivered();
  void end_search_without_device();
  link::PortList build_list() const;

  link::SerialLink& link_;
  sentrel::engine::Engine& engine_;
  sentrel::engine::Display& display_;
  sentrel::engine::Operations& operations_;
  QTimer timer1_;
  PortLister lister_;
  std::string named_;
  link::PortList entries_;           // List1
  int port_index_ = 0;         // PortIndex
  int port_number_ = 0;        // PortNumber
  std::string device_;         // what PortNumber or the entry asks to open
  int bar_max_ = 100;          // the progress bar's maximum (design value 100)
  bool searching_ = false;
  bool was_linked_ = false;
  bool write_back_ = true;    // the search began on a linked device
  QString linked_port_;
  QStringList denied_ports_;   // ports that could not be opened for lack of permission
  std::string open_failure_;   // why the named port could not be opened
  std::vector<PortAttempt> attempts_;
};

// Joins the link to the engine and the connect operation, once, where the program is put
// together: received text and an expired reply timer go to the engine, a lost port to the
// connect operation and then the engine.
void join(link::SerialLink& link, engine::Engine& engine, Connector& connector);

}  // namespace sentrel::app
