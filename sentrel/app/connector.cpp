#include "sentrel/app/connector.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

#include "sentrel/link/port_access.h"

namespace sentrel::app {

namespace engine = sentrel::engine;
using link::PortList;
using link::SerialLink;

Connector::Connector(SerialLink& link, engine::Display& display, QObject* parent)
    : QObject(parent), link_(link), display_(display) {
  timer1_.setSingleShot(true);
  connect(&timer1_, &QTimer::timeout, this, &Connector::handshake_check);
  connect(&link_, &SerialLink::replyDelivered, this, &Connector::on_reply_delivered);
}

void Connector::set_named_port(const QString& port) {
  named_ = link::normalize_port_argument(port.toStdString());
}

void Connector::set_port_lister(PortLister lister) { lister_ = std::move(lister); }

PortList Connector::build_list() const {
  if (lister_) return lister_();
  if (!named_.empty()) return {named_};
  return link::build_candidate_list({}, link::system_serial_ports());
}

QStringList Connector::candidate_list() const {
  QStringList list;
  for (const auto& entry : build_list()) list << QString::fromStdString(entry);
  return list;
}

QString Connector::reply_text() const {
  const auto text = link_.reply_text();
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

void Connector::search(std::function<void(engine::SearchEnd)> done) {
  timer1_.stop();
  done_ = std::move(done);
  searching_ = true;
  linked_port_.clear();
  denied_ports_.clear();
  open_failure_.clear();
  attempts_.clear();
  port_index_ = 0;
  // The list of the previous search sets the bar's maximum; before the first search it
  // keeps its design value.
  if (!entries_.empty()) bar_max_ = static_cast<int>(entries_.size());
  display_.progress({engine::Step::Search, 0, bar_max_, 0, {}});
  // The first port is opened from the event loop: a port whose driver takes its time to
  // open cannot keep the window from appearing; the operations are busy meanwhile.
  timer1_.stop();
  QTimer::singleShot(0, this, [this] {
    if (searching_) try_port();
  });
}

void Connector::try_port() {
  // The list is built anew for every attempt, so a port plugged in meanwhile is seen.
  try {
    entries_ = build_list();
  } catch (const std::exception&) {
    // What was listed before the failure stays; the default names come with the next list.
  }
  bool names_port = false;  // the entry names a port (rather than keeping the previous one)
  if (port_index_ < static_cast<int>(entries_.size())) {
    // An entry that names no port keeps the port of the previous attempt; a port named by
    // the user is opened as it was named.
    if (const auto target = link::resolve_entry(entries_[static_cast<std::size_t>(port_index_)])) {
      if (target->number) port_number_ = *target->number;
      device_ = target->device;
      names_port = true;
    } else if (!named_.empty()) {
      device_ = named_;
    }
  }
  display_.progress({engine::Step::Search, port_index_ + 1, bar_max_, port_index_ + 1, {}});

  link_.close();
  link_.clear_reply_text();
  const QString device = QString::fromStdString(device_);
  const std::string entry =
      port_index_ < static_cast<int>(entries_.size()) ? entries_[static_cast<std::size_t>(port_index_)] : device_;
  // A device that another entry of this search named already (/dev/ttyS0, then com1) is
  // not tried again; an entry that names no port retries the previous one.
  const auto tried = std::find_if(attempts_.begin(), attempts_.end(),
                                  [this](const PortAttempt& a) { return a.device == device_; });
  if (names_port && tried != attempts_.end()) {
    tried->entries.push_back(entry);
    timer1_.start(0);
    return;
  }
  PortAttempt* attempt = tried != attempts_.end() ? &*tried : nullptr;
  if (!device.isEmpty() && attempt == nullptr) {
    attempts_.push_back({device_, {entry}, PortResult::NoAnswer, {}});
    attempt = &attempts_.back();
  }
  SerialLink::OpenResult opened;
  if (!named_.empty()) {
    // The named port, and only it: why it cannot be used ends the search.
    open_failure_ = link::unusable_port(device);
    if (open_failure_.empty()) {
      opened = link_.open(device);
      if (!opened.ok) open_failure_ = link::open_failure_text(device, opened);
    } else {
      opened.error = QFileInfo::exists(device) ? QSerialPort::OpenError : QSerialPort::DeviceNotFoundError;
    }
  } else if (!device.isEmpty()) {
    opened = link_.open(device);
  }
  if (!opened.ok) {
    const bool denied = opened.error == QSerialPort::PermissionError && link::lacks_permission(device);
    if (denied && !denied_ports_.contains(device)) denied_ports_ << device;
    if (attempt != nullptr) {
      attempt->reason = opened.reason.toStdString();
      switch (opened.error) {
        case QSerialPort::DeviceNotFoundError: attempt->result = PortResult::Absent; break;
        // A port that exists and may be opened, yet is not: another program holds it.
        case QSerialPort::PermissionError:
          attempt->result = denied ? PortResult::NoPermission : PortResult::Busy;
          break;
        default: attempt->result = PortResult::Unusable; break;
      }
    }
    // Nothing can answer on a port that did not open: check at once.
    timer1_.start(0);
    return;
  }
  link_.set_threshold(SerialLink::DEFAULT_THRESHOLD);
  link_.flush();
  link_.clear_reply_text();
  link_.flush();
  // A handshake that cannot be written finds no answer, and the search moves on.
  (void)link_.send(HANDSHAKE);
  timer1_.start(HANDSHAKE_CHECK_MS);
}

void Connector::on_reply_delivered() {
  // The answer is in: the check need not wait out the rest of Timer1.
  if (!searching_ || !timer1_.isActive() || !link_.reply_text().starts_with(ANSWER)) return;
  if (timer1_.remainingTime() > ANSWER_SETTLE_MS) timer1_.start(ANSWER_SETTLE_MS);
}

void Connector::handshake_check() {
  timer1_.stop();
  if (!searching_) return;

  // A port that answered but vanished before this check (or as its output is discarded:
  // a hung-up port fails there) is only a port where nothing answers: it is never
  // reported as a connection.
  const bool answered = link_.reply_text().starts_with(ANSWER);
  if (answered) link_.discard_output();  // a port that hung up fails here, if not before
  if (answered && link_.is_open()) {
    linked_port_ = link_.port_name();
    return end_search({linked_port_.toStdString(),
                       {{engine::MessageId::ConnectionOk, linked_port_.toStdString()}},
                       {}});
  }

  if (port_index_ < static_cast<int>(entries_.size()) - 1) {
    ++port_index_;
    try_port();
    return;
  }
  // The last port tried is not the device: let it go for other programs.
  link_.close();
  engine::SearchEnd none;
  if (!open_failure_.empty()) {
    // The named port could not even be opened: say why, naming it.
    none.messages.push_back({engine::MessageId::PortUnusable, open_failure_});
  } else {
    none.messages.push_back({engine::MessageId::NotConnected, {}});
    if (!denied_ports_.isEmpty())
      none.messages.push_back({engine::MessageId::PermissionDenied, link::permission_hint(denied_ports_)});
  }
  end_search(std::move(none));
}

void Connector::end_search(engine::SearchEnd end) {
  searching_ = false;
  display_.progress_ended();
  if (end.port.empty()) end.tried = attempts_;
  if (auto done = std::exchange(done_, nullptr)) done(std::move(end));
}

}  // namespace sentrel::app
