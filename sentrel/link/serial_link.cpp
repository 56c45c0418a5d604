#include "sentrel/link/serial_link.h"

#include <algorithm>

#ifdef Q_OS_LINUX
#include <poll.h>
#include <sched.h>
#include <time.h>
#endif

namespace sentrel::link {

namespace {
// One character on the line: a start bit, 8 data bits and a stop bit.
constexpr qint64 CHARACTER_NS = 10LL * 1'000'000'000 / SerialLink::BIT_RATE;
}  // namespace

SerialLink::SerialLink(QObject* parent) : QObject(parent), port_(this) {
  reply_timer_.setSingleShot(true);
  quiet_timer_.setSingleShot(true);
  watch_timer_.setSingleShot(true);
  watch_timer_.setTimerType(Qt::PreciseTimer);
  connect(&watch_timer_, &QTimer::timeout, this, &SerialLink::watch_for_reply);
  connect(&reply_timer_, &QTimer::timeout, this, [this] {
    if (on_timeout_) on_timeout_();
  });
  connect(&quiet_timer_, &QTimer::timeout, this, &SerialLink::on_quiet_line);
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
  watch_misses_ = 0;
  sends_unwatched_ = 0;

  OpenResult result;
  opening_ = true;
  device_ = device;
  port_.setPortName(device);
  port_.setReadBufferSize(IN_BUFFER_SIZE);
  if (!port_.open(QIODevice::ReadWrite)) {
    result.error = port_.error();
    result.reason = port_.errorString();
    port_.clearError();
    opening_ = false;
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
  quiet_timer_.stop();
  watch_timer_.stop();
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

void SerialLink::flush() {
  if (!port_.isOpen()) return;
  port_.clear(QSerialPort::AllDirections);  // one call for both directions
  quiet_timer_.stop();
}

void SerialLink::send(std::string_view frame) {
  if (lost_ || !port_.isOpen()) {
    throw sentrel::engine::LinkError("The serial port is not open.");
  }
  const auto size = static_cast<qint64>(frame.size());
  if (port_.write(frame.data(), size) != size) {
    throw sentrel::engine::LinkError(
        (device_ + QStringLiteral(": ") + port_.errorString()).toStdString());
  }
  // Hand the frame to the driver now instead of on the next turn of the event loop.
  port_.flush();
  start_reply_watch(size);
}

void SerialLink::start_reply_watch(qint64 characters_sent) {
#ifdef Q_OS_LINUX
  sent_at_.start();
  reply_due_ns_ = (characters_sent + threshold_) * CHARACTER_NS;
  if (!watching_replies()) {
    if (++sends_unwatched_ < WATCH_RETRY_SENDS) return;
    sends_unwatched_ = 0;
    watch_misses_ = WATCH_MISSES_TO_PAUSE - 1;  // one more try
  }
  const qint64 spin_from_ms = (reply_due_ns_ - WATCH_BEFORE_US * 1000LL) / 1'000'000;
  watch_timer_.start(static_cast<int>(std::max<qint64>(0, spin_from_ms)));
#else
  Q_UNUSED(characters_sent);
#endif
}

void SerialLink::watch_for_reply() {
#ifdef Q_OS_LINUX
  if (lost_ || !port_.isOpen()) return;
  pollfd watched{static_cast<int>(port_.handle()), POLLIN, 0};
  const qint64 spin_from = reply_due_ns_ - WATCH_BEFORE_US * 1000LL;
  const qint64 until = reply_due_ns_ + WATCH_AFTER_US * 1000LL;
  for (;;) {
    const qint64 now = sent_at_.nsecsElapsed();
    if (now >= until) {
      ++watch_misses_;
      return;
    }
    // Sleep (the timer only counts milliseconds) until the watch proper begins, then look
    // without sleeping.
    const qint64 sleep_ns = std::clamp<qint64>(spin_from - now, 0, 999'999'999);
    const timespec wait{0, static_cast<long>(sleep_ns)};
    watched.revents = 0;
    const int ready = ::ppoll(&watched, 1, &wait, nullptr);
    if (ready > 0) watch_misses_ = 0;
    // Text, a hang-up or an interruption: the event loop takes it from here.
    if (ready != 0) return;
    // The kernel hands received characters over in a worker thread that may be queued on
    // this processor: let it run at once rather than when this turn runs out.
    if (sleep_ns == 0) sched_yield();
  }
#endif
}

void SerialLink::arm_reply_timer(int milliseconds) { reply_timer_.start(milliseconds); }

void SerialLink::disarm_reply_timer() { reply_timer_.stop(); }

void SerialLink::on_ready_read() {
  last_data_.start();
  // While a handler runs (a modal box opened from it spins the event loop) nothing is
  // delivered: the handler's view of ReplyText stays intact and replies never nest. What
  // arrived meanwhile is delivered when the handler has returned.
  if (delivering_ || lost_) return;
  deliver_waiting();
}

void SerialLink::deliver_waiting() {
  delivering_ = true;
  qint64 waiting = 0;
  while (port_.isOpen() && !lost_ && (waiting = port_.bytesAvailable()) >= threshold_) {
    deliver_one(waiting);
  }
  delivering_ = false;
  // Fewer characters than the threshold: deliver them once the line has been quiet.
  if (port_.isOpen() && !lost_ && port_.bytesAvailable() > 0 && !quiet_timer_.isActive()) {
    if (!last_data_.isValid()) last_data_.start();
    quiet_timer_.start(static_cast<int>(std::max<qint64>(0, quiet_line_ms_ - last_data_.elapsed())));
  }
}

void SerialLink::on_quiet_line() {
  if (delivering_ || lost_ || !port_.isOpen()) return;
  const qint64 waiting = port_.bytesAvailable();
  if (waiting <= 0) return;
  const qint64 quiet_for = last_data_.isValid() ? last_data_.elapsed() : quiet_line_ms_;
  if (quiet_for < quiet_line_ms_) {
    quiet_timer_.start(static_cast<int>(quiet_line_ms_ - quiet_for));
    return;
  }
  delivering_ = true;
  deliver_one(waiting);
  delivering_ = false;
  deliver_waiting();
}

void SerialLink::deliver_one(qint64 waiting) {
  reply_timer_.stop();  // Timer2: a reply has come
  if (watch_timer_.isActive()) {
    // The reply came before the watch began: nothing to watch for, and a prompt link.
    watch_timer_.stop();
    watch_misses_ = 0;
  }
  const qint64 got = port_.read(reply_, std::min<qint64>(waiting, INPUT_LEN));
  reply_length_ = got > 0 ? got : 0;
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
  // After a hang-up Qt reports the same error again and again without closing the port:
  // take the first report, stop the timers and close the port on the next turn of the
  // event loop (not from inside Qt's own notification).
  lost_ = true;
  reply_timer_.stop();
  quiet_timer_.stop();
  watch_timer_.stop();
  // Qt's description is unreliable here: after a hang-up it reports whatever errno held.
  const QString reason = error == QSerialPort::WriteError
                             ? QStringLiteral("writing to the port failed")
                             : QStringLiteral("the device was unplugged or the port was closed");
  const QString why =
      QStringLiteral("The connection to the device on %1 was lost: %2.").arg(device_, reason);
  const quint64 serial = open_serial_;
  QMetaObject::invokeMethod(this, [this, serial, why] { finish_lost(serial, why); },
                            Qt::QueuedConnection);
}

void SerialLink::finish_lost(quint64 serial, const QString& why) {
  // The port was closed or another one opened in the meantime: that loss is history.
  if (serial != open_serial_ || !lost_) return;
  close();
  if (on_lost_) on_lost_(why.toStdString());
  emit linkLost(why);
}

}  // namespace sentrel::link
