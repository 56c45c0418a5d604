#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "sentrel/link/port_io.h"

namespace sentrel::link::port_io {

bool open_refused_as_busy(QSerialPort::SerialPortError) { return errno == EBUSY; }

// Further opens of the terminal are refused (EBUSY) while it is open here, and the device
// is locked through this descriptor: a second run that opens it by any name finds the lock
// taken (the exclusive open alone does not stop root).
bool claim(QSerialPort& port) {
  const int fd = static_cast<int>(port.handle());
#ifdef TIOCEXCL
  ::ioctl(fd, TIOCEXCL);  // not every device has it; the lock below decides
#endif
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    return errno != EWOULDBLOCK;
  }
  return true;
}

void drain(QSerialPort& port, std::string& out, std::size_t limit) {
  const int fd = static_cast<int>(port.handle());
  char chunk[2048];
  // The port is non-blocking: the read that finds nothing ends the loop.
  while (out.size() < limit) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got > 0) {
      out.append(chunk, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
}

std::string write_now(QSerialPort& port, std::string_view frame) {
  const auto queue = [&port](std::string_view rest) -> std::string {
    const auto size = static_cast<qint64>(rest.size());
    if (port.write(rest.data(), size) != size) return port.errorString().toStdString();
    return {};
  };
  // What Qt still holds goes first: the frame queues behind it.
  if (port.bytesToWrite() > 0) return queue(frame);
  const int fd = static_cast<int>(port.handle());
  std::size_t done = 0;
  while (done < frame.size()) {
    const ssize_t n = ::write(fd, frame.data() + done, frame.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The driver's buffer is full: Qt sends the rest as the line drains.
      return queue(frame.substr(done));
    } else {
      return n < 0 ? std::strerror(errno) : "nothing could be written";
    }
  }
  return {};
}

}  // namespace sentrel::link::port_io
