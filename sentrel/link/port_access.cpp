/*
 * Finds the system's serial ports and turns a port that cannot be used, or an open that failed,
 * into one sentence for the user. On Linux, unusable_port checks a path with stat before it is
 * opened, and open_failure_text maps Qt's error for a failed open to a reason. Both fall back to
 * permission_hint when access is denied. On Windows the pre-check returns "" and only the error
 * mapping gives text.
 */
#include "sentrel/link/port_access.h"

#include <QDir>
#include <QFile>
#include <QSerialPortInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sentrel::link {

bool lacks_permission(const QString& device) {
#ifdef Q_OS_WIN
  Q_UNUSED(device);
  return false;
#else
  const QByteArray path = QFile::encodeName(device);
  // access() checks the real user's rights; only EACCES counts, so a missing device or any other
  // error yields false.
  return ::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES;
#endif
}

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
  // A port that Qt and the /dev scan both report appears twice in the result.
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
    // stat also fails with EACCES when a directory on the path may not be searched; that case is
    // reported as the permission hint.
    if (errno == EACCES) return permission_hint({device});
    return "Cannot open the port " + name + ": " + std::strerror(errno) + ".";
  }
  // stat follows symbolic links, so a link to a character device passes this check.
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
      // A permission error that access() does not explain, including the busy case that
      // SerialLink::open reports as PermissionError, is named as in use.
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
  // Qt's own text, or a generic phrase when it gave none: /dev/ttyS0 with an empty reason yields
  // "Cannot open the port /dev/ttyS0: it cannot be opened."
  const std::string reason = result.reason.isEmpty() ? "it cannot be opened"
                                                     : result.reason.toStdString();
  return "Cannot open the port " + name + ": " + reason + ".";
}

}  // namespace sentrel::link
