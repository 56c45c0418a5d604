// The serial port to the device: line settings, the receive threshold, flushing, sending
// and the receive path that hands every received chunk to the transfer engine. Runs on the
// GUI thread: received text arrives through readyRead, the reply timer and the quiet-line
// timer are single-shot QTimers.
//
// Reply watch: every exchange waits for the device's reply, and a thread that sleeps until
// the reply arrives is woken tens of microseconds after it (an idle CPU has to be woken
// first; in a virtual machine that is a round trip through the host). Over the 4,000
// exchanges of a full update that adds up to a noticeable part of the time. The line's
// speed tells when the reply can arrive at the earliest (the command's and the reply's
// characters at 10 bits each), so shortly before that moment the link looks at the port
// without sleeping (stepping aside for anything else that is ready to run on its
// processor), for at most WATCH_AFTER_US past it; once text is there, the event
// loop reads and delivers it as usual (the watch never reads). When replies keep coming
// later than that (a USB adapter that holds characters back, a slow device), the watch is
// paused after WATCH_MISSES_TO_PAUSE misses in a row and only tried again every
// WATCH_RETRY_SENDS frames, so a slow link costs next to no processor time. Linux only;
// elsewhere replies come through readyRead alone.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <string_view>

#include "sentrel/engine/link.h"

namespace sentrel::link {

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
  // Fewer characters than the threshold are delivered once the line has been quiet this long.
  static constexpr int QUIET_LINE_MS = 200;
  // The reply watch (see above): it starts this long before the earliest moment the reply
  // can be complete and ends this long after it.
  static constexpr int WATCH_BEFORE_US = 300;
  static constexpr int WATCH_AFTER_US = 1000;
  static constexpr int WATCH_MISSES_TO_PAUSE = 8;
  static constexpr int WATCH_RETRY_SENDS = 64;

  using ReplyHandler = std::function<void(std::string_view text)>;
  using TimeoutHandler = std::function<void()>;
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
  // How long the line must be quiet before fewer characters than the threshold are
  // delivered (QUIET_LINE_MS unless changed).
  void set_quiet_line_ms(int milliseconds) { quiet_line_ms_ = milliseconds; }
  // Whether the reply watch is in use (it pauses while replies keep coming late).
  bool watching_replies() const { return watch_misses_ < WATCH_MISSES_TO_PAUSE; }

  // sentrel::engine::Link
  void set_threshold(int characters) override;
  void flush() override;
  void send(std::string_view frame) override;
  void arm_reply_timer(int milliseconds) override;
  void disarm_reply_timer() override;

 signals:
  // The open port vanished or failed; emitted after the port has been closed and the
  // lost handler has run.
  void linkLost(const QString& why);
  // A received chunk has been delivered (its handler has returned); reply_text() holds it.
  void replyDelivered();

 private:
  void on_ready_read();
  void on_quiet_line();
  void on_error(QSerialPort::SerialPortError error);
  void deliver_waiting();
  void deliver_one(qint64 waiting);
  void finish_lost(quint64 serial, const QString& why);
  void start_reply_watch(qint64 characters_sent);
  void watch_for_reply();

  QSerialPort port_;
  QString device_;  // what open() was given
  QTimer reply_timer_;  // Timer2
  QTimer quiet_timer_;
  QTimer watch_timer_;
  QElapsedTimer last_data_;
  QElapsedTimer sent_at_;   // when the last frame was handed to the driver
  qint64 reply_due_ns_ = 0;  // after sent_at_: the earliest moment its reply is complete
  int watch_misses_ = 0;     // watches in a row that ended without a reply
  int sends_unwatched_ = 0;  // frames sent since the watch paused
  ReplyHandler on_reply_;
  TimeoutHandler on_timeout_;
  LostHandler on_lost_;
  int threshold_ = DEFAULT_THRESHOLD;
  int quiet_line_ms_ = QUIET_LINE_MS;
  bool opening_ = false;     // errors of the settings are ignored while the port opens
  bool delivering_ = false;  // a handler runs; text arriving meanwhile waits for it to return
  bool lost_ = false;        // the open port failed; it is closed on the next turn
  quint64 open_serial_ = 0;  // counts opens, so that a late loss never closes a newer port
  qint64 reply_length_ = 0;
  char reply_[INPUT_LEN];
};

}  // namespace sentrel::link
