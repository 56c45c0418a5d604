// Opening ports for the connect operation: which serial ports the system has, and what to
// tell the user when one cannot be opened.
#pragma once

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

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

// True when the current user may not read and write the device file (Linux: not a member
// of the group that owns the serial ports). A port that is merely busy does not count.
bool lacks_permission(const QString& device);

}  // namespace sentrel::link
