// The serial port to the device: line settings, the receive threshold, flushing, sending
// and the receive path that hands every received chunk to the transfer engine. Runs on the
// GUI thread: received text arrives through readyRead, the reply timer is a single-shot
// QTimer; nothing waits without sleeping.
//
// Delivery: once at least the threshold's number of characters wait, everything waiting is
// delivered as one chunk. Fewer characters are collected for as long as the reply timer
// runs, however long the line pauses in between (an adapter or the device may hand a reply
// over in pieces); when the timer expires, what was collected goes with the time-out.
#pragma once

#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <string_view>

#include "sentrel/engine/link.h"

namespace sentrel::link {

// Sees what crosses the link both ways (--trace): every frame sent, every text received,
// dropped by a flush or left short when the reply timer ran out, and the link's events.
class LinkWatcher {
 public:
  virtual ~LinkWatcher() = default;
  virtual void sent(std::string_view frame, const QString& port) = 0;
  virtual void received(std::string_view text, const char* note) = 0;
  virtual void event(const std::string& text) = 0;
};

class SerialLink : public QObject, public sentrel::engine::Link {
  Q_OBJECT

 public:
  // "614400,N,8,1": the device's fixed line settings.
  static constexpr qint32 BIT_RATE = 614400;
  // One read returns at most this many characters; the receive buffer holds as many.
  static constexpr int INPUT_LEN = 2048;
  static constexpr int IN_BUFFER_SIZE = 2048;
  // The threshold after opening: the length of "$OK*".
  static constexpr int DEFAULT_THRESHOLD = 4;

  using ReplyHandler = std::function<void(std::string_view text)>;
  // collected: the characters that arrived since the command without reaching the
  // threshold ("" when none did).
  using TimeoutHandler = std::function<void(std::string_view collected)>;
  using LostHandler = std::function<void(const std::string& why)>;

  struct OpenResult {
    bool ok = false;
    QSerialPort::SerialPortError error = QSerialPort::NoError;
    QString reason;  // the system's description of the failure
  };

  explicit SerialLink(QObject* parent = nullptr);
  ~SerialLink() override;

  // Where received text, an expired reply timer and a lost port go. The text handed to
  // on_reply stays valid until the handler returns.
  void set_handlers(ReplyHandler on_reply, TimeoutHandler on_timeout, LostHandler on_lost);
  // Who watches the link (null: nobody).
  void set_watcher(LinkWatcher* watcher) { watcher_ = watcher; }

  // Closes the open port, then opens device ("/dev/ttyACM0", "COM3") with the line
  // settings, no flow control, DTR on and RTS off, and discards whatever waited in either
  // direction. Only a failing open counts; the settings' failures are ignored (a
  // pseudo-terminal refuses DTR and RTS). The threshold goes back to 4.
  OpenResult open(const QString& device);
  void close();
  bool is_open() const;
  // The device of the open port; "" when none is open.
  QString port_name() const;

  // ReplyText: the last delivered chunk.
  std::string_view reply_text() const { return std::string_view(reply_, reply_length_); }
  void clear_reply_text() { reply_length_ = 0; }
  // Discards what waits to be sent (errors ignored).
  void discard_output();
  int threshold() const { return threshold_; }
  // InBufferCount: received characters not yet delivered.
  qint64 bytes_waiting() const { return port_.isOpen() ? port_.bytesAvailable() : 0; }

  // sentrel::engine::Link
  void set_threshold(int characters) override;
  std::string flush() override;
  sentrel::engine::Error send(std::string_view frame) override;
  void arm_reply_timer(int milliseconds) override;
  void disarm_reply_timer() override;

 signals:
  // A received chunk has been delivered (its handler has returned); reply_text() holds it.
  void replyDelivered();

 private:
  void on_ready_read();
  void on_reply_timer();
  void on_error(QSerialPort::SerialPortError error);
  void mark_lost(QSerialPort::SerialPortError error);
  void deliver_waiting();
  void deliver_one(qint64 waiting);
  void finish_lost(quint64 serial, const QString& why);

  QSerialPort port_;
  QString device_;  // what open() was given
  QTimer reply_timer_;  // Timer2
  ReplyHandler on_reply_;
  TimeoutHandler on_timeout_;
  LostHandler on_lost_;
  int threshold_ = DEFAULT_THRESHOLD;
  bool opening_ = false;     // errors of the settings are ignored while the port opens
  bool lost_ = false;        // the open port failed; it is closed on the next turn
  quint64 open_serial_ = 0;  // counts opens, so that a late loss never closes a newer port
  LinkWatcher* watcher_ = nullptr;
  QString lost_why_;  // why the open port failed, while lost_
  qint64 reply_length_ = 0;
  char reply_[INPUT_LEN];
};

}  // namespace sentrel::link
