#include "sentrel/cli/trace.h"

#include <cstdio>

#include "sentrel/engine/link.h"

namespace sentrel::cli {

std::string shorten_frame(std::string_view frame) {
  constexpr std::size_t LONGEST = 40;
  constexpr std::size_t HEAD = 16;
  constexpr std::size_t TAIL = 4;
  std::string out;
  auto append_printable = [&out](std::string_view part) {
    for (const char c : part) {
      const auto u = static_cast<unsigned char>(c);
      if (u >= 0x20 && u < 0x7F) {
        out += c;
      } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", u);
        out += hex;
      }
    }
  };
  if (frame.size() <= LONGEST) {
    append_printable(frame);
    return out;
  }
  append_printable(frame.substr(0, HEAD));
  out += "...(" + std::to_string(frame.size() - HEAD - TAIL) + " more)...";
  append_printable(frame.substr(frame.size() - TAIL));
  return out;
}

Trace::Trace(Console& console) : console_(console) { clock_.start(); }

std::string Trace::stamp() const {
  char text[32];
  const qint64 ms = clock_.elapsed();
  std::snprintf(text, sizeof text, "[%4lld.%03lld] ", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

void Trace::frame(const char* direction, std::string_view text, const std::string& note) {
  std::string line = stamp() + direction + " " + shorten_frame(text);
  if (text.size() > 40) line += " [" + std::to_string(text.size()) + " characters]";
  if (!note.empty()) line += " " + note;
  console_.line(line);
}

void Trace::event(const std::string& text) { console_.line(stamp() + "! " + text); }

namespace {

// The decimal number at the start of text (the engine's four-digit page fields).
int leading_number(std::string_view text) {
  int number = 0;
  for (const char c : text.substr(0, 4)) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
  }
  return number;
}

}  // namespace

void TracingSerialLink::send(std::string_view frame) {
  constexpr std::string_view WRITE_HEADER = "$GPRMCWRITE,";
  constexpr std::string_view READ = "$GPRMCREAD,";
  constexpr std::string_view ERASE = "$GPRMCDEL";
  if (frame.starts_with("$GPRMCSET")) {
    last_write_page_ = -1;
  } else if (frame.starts_with(WRITE_HEADER)) {
    last_write_page_ = leading_number(frame.substr(WRITE_HEADER.size()));
  } else if (frame.starts_with(READ)) {
    if (leading_number(frame.substr(READ.size())) != 0) ++counts_.read;
  } else if (frame.starts_with(ERASE) && frame.size() >= ERASE.size() + 9) {
    // "$GPRMCDELaaaa-bbbb*"
    const int first = leading_number(frame.substr(ERASE.size()));
    const int last = leading_number(frame.substr(ERASE.size() + 5));
    if (last >= first) counts_.erased += last - first + 1;
  } else if (!frame.starts_with("$GPRMC") && last_write_page_ > 0) {
    ++counts_.written;  // the data of an area page
  }
  if (trace_ != nullptr) {
    // A handshake names the port it tries.
    const bool handshake = frame.starts_with("$GPRMCSET");
    trace_->frame(">", frame, handshake ? "on " + port_name().toStdString() : std::string());
  }
  try {
    SerialLink::send(frame);
  } catch (const sentrel::engine::LinkError& error) {
    if (trace_ != nullptr) trace_->event(std::string("send failed: ") + error.what());
    throw;
  }
}

}  // namespace sentrel::cli
