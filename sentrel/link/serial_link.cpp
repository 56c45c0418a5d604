#include "sentrel/link/serial_link.h"

#include <algorithm>

#include "sentrel/link/open_deadline.h"
#include "sentrel/link/port_io.h"

namespace sentrel::link {

SerialLink::SerialLink(QObject* parent) : QObject(parent), port_(this) {
  reply_timer_.setSingleShot(true);
  // A coarse timer may fire up to 5 % late (50 ms of a page's 1 s, 1.75 s of an erase's
  // 35 s): the reply timer means its interval, as the simulation of the transfer takes it.
  reply_timer_.setTimerType(Qt::PreciseTimer);
  connect(&reply_timer_, &QTimer::timeout, this, &SerialLink::on_reply_timer);
  connect(&port_, &QSerialPort::readyRead, this, &SerialLink::on_ready_read);
  connect(&port_, &QSerialPort::errorOccurred, this, &SerialLink::on_error);
}

SerialLink::~SerialLink() {
  // No handler may run from inside the destructor.
  on_reply_ = nullptr;
  on_timeout_ = nullptr;
  on_lost_ = nullptr;
  close();
}

void SerialLink::set_handlers(ReplyHandler on_reply, TimeoutHandler on_timeout, LostHandler on_lost) {
  on_reply_ = std::move(on_reply);
  on_timeout_ = std::move(on_timeout);
  on_lost_ = std::move(on_lost);
}

SerialLink::OpenResult SerialLink::open(const QString& device) {
  close();
  ++open_serial_;
  lost_ = false;
  threshold_ = DEFAULT_THRESHOLD;
  reply_length_ = 0;

  OpenResult result;
  opening_ = true;
  device_ = device;
  port_.setPortName(device);
  port_.setReadBufferSize(IN_BUFFER_SIZE);
#ifdef Q_OS_WIN
  // A port whose driver does not open it at once is left alone: the window waits for nothing.
  if (!opens_in_time(device.toStdWString())) {
    result.error = QSerialPort::TimeoutError;
    result.reason = QStringLiteral("it did not open within %1 s").arg(OPEN_LIMIT.count() / 1000);
    opening_ = false;
    return result;
  }
#endif
  if (!port_.open(QIODevice::ReadWrite)) {
    const bool busy = port_io::open_refused_as_busy(port_.error());  // another run's exclusive open
    result.error = port_.error();
    result.reason = port_.errorString();
    if (busy) {
      result.error = QSerialPort::PermissionError;
      result.reason = QStringLiteral("it is in use by another program");
    }
    port_.clearError();
    opening_ = false;
    return result;
  }
  // The device itself is ours alone, whatever name it was opened by (a link, /dev/pts/N,
  // /dev/serial/by-id/...): an exclusive open and a lock on the open descriptor, besides
  // Qt's lock file, which only knows the name. (Windows opens a port exclusively itself.)
  if (!port_io::claim(port_)) {
    port_.close();
    port_.clearError();
    opening_ = false;
    result.error = QSerialPort::PermissionError;
    result.reason = QStringLiteral("it is in use by another program");
    return result;
  }
  // Qt keeps what the system had received before the port was opened: drop it.
  port_.clear(QSerialPort::AllDirections);
  // Every setting's failure is ignored: a pseudo-terminal refuses the modem lines, and a
  // port that refuses the speed shows only as a port where the device does not answer.
  port_.setBaudRate(BIT_RATE);
  port_.setDataBits(QSerialPort::Data8);
  port_.setParity(QSerialPort::NoParity);
  port_.setStopBits(QSerialPort::OneStop);
  port_.setFlowControl(QSerialPort::NoFlowControl);
  port_.setDataTerminalReady(true);
  port_.setRequestToSend(false);
  port_.clearError();
  opening_ = false;
  result.ok = true;
  return result;
}

void SerialLink::close() {
  reply_timer_.stop();
  if (port_.isOpen()) {
    opening_ = true;  // errors raised while closing are of no interest
    port_.close();
    port_.clearError();
    opening_ = false;
  }
  lost_ = false;
}

// A port that has failed counts as closed at once, before it is closed on the next turn.
bool SerialLink::is_open() const { return port_.isOpen() && !lost_; }

QString SerialLink::port_name() const { return port_.isOpen() ? device_ : QString(); }

void SerialLink::discard_output() {
  if (port_.isOpen()) port_.clear(QSerialPort::Output);
}

void SerialLink::set_threshold(int characters) { threshold_ = std::clamp(characters, 1, IN_BUFFER_SIZE); }

std::string SerialLink::flush() {
  if (!port_.isOpen()) return {};
  // What is dropped is returned, so that the engine can tell harmless line ends from a
  // reply it was never shown: first what Qt holds, then what the driver still holds.
  const QByteArray held = port_.readAll();
  std::string discarded(held.constData(), static_cast<std::size_t>(held.size()));
  // A line that keeps talking is cut off at a few buffers' worth.
  if (!lost_) port_io::drain(port_, discarded, 4 * INPUT_LEN);
  // The driver's queues are emptied only when something waited: a frame goes out whole
  // before its reply comes, and the read above found nothing left to receive.
  if (!discarded.empty() || port_.bytesToWrite() > 0) port_.clear(QSerialPort::AllDirections);
  if (watcher_ != nullptr && !discarded.empty()) watcher_->received(discarded, "(dropped by the flush)");
  return discarded;
}

sentrel::engine::Error SerialLink::send(std::string_view frame) {
  using sentrel::engine::Cause;
  // A port that failed is named with the reason, even before it is closed.
  if (lost_) return {Cause::LinkLost, lost_why_.toStdString()};
  if (!port_.isOpen()) return {Cause::LinkLost, "The serial port is not open."};
  if (watcher_ != nullptr) watcher_->sent(frame, device_);
  // On the line at once, below Qt's write path (see port_io.h).
  if (const std::string failure = port_io::write_now(port_, frame); !failure.empty()) {
    mark_lost(QSerialPort::WriteError);
    return {Cause::LinkLost, lost_why_.toStdString()};
  }
  return {};
}

void SerialLink::arm_reply_timer(int milliseconds) {
  reply_timer_.start(milliseconds);
}

void SerialLink::disarm_reply_timer() {
  reply_timer_.stop();
}

void SerialLink::on_ready_read() {
  if (lost_) return;
  deliver_waiting();
}

// Every handler runs to completion without letting other events in, so deliveries never
// nest. Fewer characters than the threshold wait for the rest of their reply, or for the
// reply timer.
void SerialLink::deliver_waiting() {
  qint64 waiting = 0;
  while (port_.isOpen() && !lost_ && (waiting = port_.bytesAvailable()) >= threshold_) {
    deliver_one(waiting);
  }
}

void SerialLink::on_reply_timer() {
  reply_length_ = 0;
  if (port_.isOpen() && !lost_) {
    const qint64 waiting = port_.bytesAvailable();
    const qint64 got = waiting > 0 ? port_.read(reply_, std::min<qint64>(waiting, INPUT_LEN)) : 0;
    reply_length_ = got > 0 ? got : 0;
  }
  if (watcher_ != nullptr) {
    if (reply_length_ > 0) watcher_->received(std::string_view(reply_, reply_length_), "(short of the reply)");
    watcher_->event("no reply in time");
  }
  if (on_timeout_) on_timeout_(std::string_view(reply_, reply_length_));
}

void SerialLink::deliver_one(qint64 waiting) {
  reply_timer_.stop();  // Timer2: a reply has come
  const qint64 got = port_.read(reply_, std::min<qint64>(waiting, INPUT_LEN));
  reply_length_ = got > 0 ? got : 0;
  if (watcher_ != nullptr) watcher_->received(std::string_view(reply_, reply_length_), "");
  if (on_reply_) on_reply_(std::string_view(reply_, reply_length_));
  emit replyDelivered();
}

void SerialLink::on_error(QSerialPort::SerialPortError error) {
  // clearError() below reports NoError through this same signal: leave it there.
  if (error == QSerialPort::NoError || opening_ || lost_ || !port_.isOpen()) return;
  if (error != QSerialPort::ReadError && error != QSerialPort::ResourceError &&
      error != QSerialPort::WriteError) {
    port_.clearError();
    return;
  }
  mark_lost(error);
}

void SerialLink::mark_lost(QSerialPort::SerialPortError error) {
  // After a hang-up Qt reports the same error again and again without closing the port:
  // take the first report, stop the timers and close the port on the next turn of the
  // event loop (not from inside Qt's own notification).
  lost_ = true;
  reply_timer_.stop();
  // Qt's description is unreliable here: after a hang-up it reports whatever errno held.
  const QString reason = error == QSerialPort::WriteError
                             ? QStringLiteral("writing to the port failed")
                             : QStringLiteral("the device was unplugged or the port was closed");
  const QString why =
      QStringLiteral("The connection to the device on %1 was lost: %2.").arg(device_, reason);
  lost_why_ = why;
  const quint64 serial = open_serial_;
  QMetaObject::invokeMethod(this, [this, serial, why] { finish_lost(serial, why); },
                            Qt::QueuedConnection);
}

void SerialLink::finish_lost(quint64 serial, const QString& why) {
  // The port was closed or another one opened in the meantime: that loss is history.
  if (serial != open_serial_ || !lost_) return;
  close();
  if (watcher_ != nullptr) watcher_->event("link lost: " + why.toStdString());
  if (on_lost_) on_lost_(why.toStdString());
}

}  // namespace sentrel::link
