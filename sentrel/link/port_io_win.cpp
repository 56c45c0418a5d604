#include "sentrel/link/port_io.h"

namespace sentrel::link::port_io {

// Windows opens a serial port for one program at a time by itself, and refuses a second
// program with "access denied", which Qt reports as a permission error: for a COM port
// that exists, that is the program holding it.
bool open_refused_as_busy(QSerialPort::SerialPortError error) {
  return error == QSerialPort::PermissionError;
}
bool claim(QSerialPort&) { return true; }

// Qt reads everything the driver holds as it arrives; nothing waits below it.
void drain(QSerialPort&, std::string&, std::size_t) {}

std::string write_now(QSerialPort& port, std::string_view frame) {
  const auto size = static_cast<qint64>(frame.size());
  if (port.write(frame.data(), size) != size) return port.errorString().toStdString();
  // Handed to the driver now instead of on the next turn of the event loop.
  port.flush();
  return {};
}

}  // namespace sentrel::link::port_io
