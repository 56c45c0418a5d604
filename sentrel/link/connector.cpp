#include "sentrel/link/connector.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

#include <exception>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sentrel::link {

namespace engine = sentrel::engine;

namespace {

// True when the current user may not read and write the device file (Linux: not a member
// of the group that owns the serial ports). A port that is merely busy does not count.
bool lacks_permission(const QString& device) {
#ifdef Q_OS_WIN
  Q_UNUSED(device);
  return false;
#else
  const QByteArray path = QFile::encodeName(device);
  return ::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES;
#endif
}

}  // namespace

std::vector<std::string> system_serial_ports() {
  std::vector<std::string> ports;
#ifndef Q_OS_WIN
  for (const auto& info : QSerialPortInfo::availablePorts()) {
    ports.push_back(info.systemLocation().toStdString());
  }
  // Qt lists what udev reports; the device's own USB port is looked for directly as well.
  const QDir dev(QStringLiteral("/dev"));
  const QStringList usb = dev.entryList({QStringLiteral("ttyACM*"), QStringLiteral("ttyUSB*")},
                                        QDir::System | QDir::NoDotAndDotDot);
  for (const auto& name : usb) ports.push_back(dev.filePath(name).toStdString());
#endif
  return ports;
}

std::string permission_hint(const QStringList& ports) {
  if (ports.isEmpty()) return {};
  const QString text =
      QStringLiteral(
          "Could not open %1: permission denied.\n\n"
          "Serial ports belong to the group \"dialout\". Add your user to it with\n\n"
          "    sudo usermod -aG dialout $USER\n\n"
          "then log out and log in again, and connect once more.")
          .arg(ports.join(QStringLiteral(", ")));
  return text.toStdString();
}

std::string unusable_port(const QString& device) {
  const std::string name = device.toStdString();
#ifdef Q_OS_WIN
  Q_UNUSED(name);
  return {};
#else
  // Checked before opening: opening a file, a pipe or a disk as a port is no business of
  // ours (a pipe could block, a disk could be written).
  struct stat info {};
  if (::stat(QFile::encodeName(device).constData(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return "Cannot open the port " + name + ": it does not exist.";
    if (errno == EACCES) return permission_hint({device});
    return "Cannot open the port " + name + ": " + std::strerror(errno) + ".";
  }
  if (!S_ISCHR(info.st_mode)) return "Cannot open the port " + name + ": it is not a serial port.";
  return {};
#endif
}

std::string open_failure_text(const QString& device, const SerialLink::OpenResult& result) {
  const std::string name = device.toStdString();
  switch (result.error) {
    case QSerialPort::DeviceNotFoundError:
      return "Cannot open the port " + name + ": it does not exist.";
    case QSerialPort::PermissionError:
      if (lacks_permission(device)) return permission_hint({device});
      return "Cannot open the port " + name + ": it is in use by another program.";
    case QSerialPort::UnsupportedOperationError:
      return "Cannot open the port " + name + ": it is not a serial port.";
    default:
      break;
  }
#ifndef Q_OS_WIN
  // A character device that is no terminal (/dev/null) refuses the line settings.
  if (result.reason.contains(QStringLiteral("ioctl"))) {
    return "Cannot open the port " + name + ": it is not a serial port.";
  }
#endif
  const std::string reason = result.reason.isEmpty() ? "it cannot be opened"
                                                     : result.reason.toStdString();
  return "Cannot open the port " + name + ": " + reason + ".";
}

Connector::Connector(SerialLink& link, engine::Engine& engine, engine::Display& display,
                     QObject* parent)
    : QObject(parent), link_(link), engine_(engine), display_(display) {
  timer1_.setSingleShot(true);
  connect(&timer1_, &QTimer::timeout, this, &Connector::handshake_check);
  connect(&link_, &SerialLink::replyDelivered, this, &Connector::on_reply_delivered);
  link_.set_handlers([&engine](std::string_view text) { engine.on_device_reply(text); },
                     [&engine](std::string_view collected) { engine.on_reply_timeout(collected); },
                     [this](const std::string& why) { on_link_lost(why); });
}

void Connector::set_named_port(const QString& port) {
  named_ = normalize_port_argument(port.toStdString());
}

QString Connector::named_port() const { return QString::fromStdString(named_); }

void Connector::set_port_lister(PortLister lister) { lister_ = std::move(lister); }

PortList Connector::build_list() const {
  if (lister_) return lister_();
  if (!named_.empty()) return {named_};
  return build_candidate_list({}, system_serial_ports());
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

void Connector::connect_device() {
  engine_.abandon();
  timer1_.stop();
  ++search_serial_;
  searching_ = true;
  linked_port_.clear();
  denied_ports_.clear();
  open_failure_.clear();
  port_index_ = 0;
  display_.set_process_picture_visible(false);
  // The list of the previous search sets the bar's maximum; before the first search it
  // keeps its design value.
  if (!entries_.empty()) bar_max_ = static_cast<int>(entries_.size());
  display_.set_progress(0, bar_max_);
  display_.set_progress_visible(true);
  try_port();
}

void Connector::try_port() {
  // The list is built anew for every attempt, so a port plugged in meanwhile is seen.
  try {
    entries_ = build_list();
  } catch (const std::exception&) {
    // What was listed before the failure stays; the default names come with the next list.
  }
  if (port_index_ < static_cast<int>(entries_.size())) {
    // An entry that names no port keeps the port of the previous attempt; a port named by
    // the user is opened as it was named.
    if (const auto target = resolve_entry(entries_[static_cast<std::size_t>(port_index_)])) {
      if (target->number) port_number_ = *target->number;
      device_ = target->device;
    } else if (!named_.empty()) {
      device_ = named_;
    }
  }
  display_.set_progress(port_index_ + 1, bar_max_);

  link_.close();
  link_.clear_reply_text();
  const QString device = QString::fromStdString(device_);
  SerialLink::OpenResult opened;
  if (!named_.empty()) {
    // The named port, and only it: why it cannot be used ends the search.
    open_failure_ = unusable_port(device);
    if (open_failure_.empty()) {
      opened = link_.open(device);
      if (!opened.ok) open_failure_ = open_failure_text(device, opened);
    }
  } else if (!device.isEmpty()) {
    opened = link_.open(device);
  }
  if (!opened.ok) {
    if (opened.error == QSerialPort::PermissionError && lacks_permission(device) &&
        !denied_ports_.contains(device)) {
      denied_ports_ << device;
    }
    // Nothing can answer on a port that did not open: check at once.
    timer1_.start(0);
    return;
  }
  link_.set_threshold(SerialLink::DEFAULT_THRESHOLD);
  link_.flush();
  link_.clear_reply_text();
  link_.flush();
  try {
    link_.send(HANDSHAKE);
  } catch (const engine::LinkError&) {
    // The check finds no answer and the search moves on.
  }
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

  // A port that answered but vanished before this check is only a port where nothing
  // answers: it is never reported as a connection.
  if (link_.reply_text().starts_with(ANSWER) && link_.is_open()) {
    searching_ = false;
    const quint64 search = search_serial_;
    linked_port_ = link_.port_name();
    try {
      display_.set_progress_visible(false);
      link_.discard_output();
      display_.set_link_state(engine::PIC_LINKED);
      display_.picture_message(engine::MSG_INFORMATION, engine::PIC_CONNECTION_OK, engine::PIC_YES);
      // The box is modal: a new search may have started, or the port vanished, meanwhile.
      if (search != search_serial_) return;
      if (!link_.is_open() || link_.port_name() != linked_port_) {
        emit searchEnded(false);
        return;
      }
      engine_.send_struct_read();
    } catch (const std::exception& error) {
      display_.message_box(std::string("device error:") + error.what(), engine::Icon::Error);
      display_.finished(engine::Outcome::DeviceError);
    }
    emit searchEnded(true);
    return;
  }

  display_.set_download_enabled(false);
  if (port_index_ < static_cast<int>(entries_.size()) - 1) {
    ++port_index_;
    try_port();
  } else {
    end_search_without_device();
  }
}

void Connector::end_search_without_device() {
  searching_ = false;
  const quint64 search = search_serial_;
  // The last port tried is not the device: let it go for other programs.
  link_.close();
  display_.set_progress_visible(false);
  display_.set_link_state(engine::PIC_UNLINKED);
  if (!open_failure_.empty()) {
    // The named port could not even be opened: say why, naming it.
    display_.message_box(open_failure_, engine::Icon::Error);
    if (search != search_serial_) return;
    display_.finished(engine::Outcome::NoDevice);
    emit searchEnded(false);
    return;
  }
  display_.picture_message(engine::MSG_ERROR, engine::PIC_NOT_CONNECTED, engine::PIC_YES);
  if (search != search_serial_) return;  // the user searches again already
  if (!denied_ports_.isEmpty()) {
    display_.message_box(permission_hint(denied_ports_), engine::Icon::Error);
  }
  display_.finished(engine::Outcome::NoDevice);
  emit searchEnded(false);
}

void Connector::on_link_lost(const std::string& why) {
  // During a search a vanished port is only a port where nothing answers.
  if (searching_) return;
  linked_port_.clear();
  display_.set_link_state(engine::PIC_UNLINKED);
  display_.set_download_enabled(false);
  engine_.on_link_lost(why);
}

}  // namespace sentrel::link
