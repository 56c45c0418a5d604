// What the serial link does with the port below Qt, one file per platform
// (port_io_unix.cpp, port_io_win.cpp): claiming the device, reading what the driver still
// holds, and putting a frame on the line at once. Qt's own write path would enable its
// write notifier for every frame and disable it again, and with the GLib event loop each
// change wakes the loop (a write and a read of its wake-up descriptor and an extra poll):
// a frame written here costs one system call.
#pragma once

#include <QSerialPort>

#include <string>
#include <string_view>

namespace sentrel::link::port_io {

// Right after a failed open that Qt reported as `error`: whether another program has the
// device open exclusively.
bool open_refused_as_busy(QSerialPort::SerialPortError error);

// Right after an open: the device itself is ours alone, whatever name it was opened by.
// False when another program holds it.
bool claim(QSerialPort& port);

// Appends to out what the driver holds beyond what Qt has read, up to limit characters in
// out (a line that keeps talking is cut off there).
void drain(QSerialPort& port, std::string& out, std::size_t limit);

// Puts frame on the line now, behind anything Qt still holds to send. "" when written (or
// handed to Qt whole), else the system's reason.
std::string write_now(QSerialPort& port, std::string_view frame);

}  // namespace sentrel::link::port_io
