/*
 * Writes a timestamped trace of the frames sent and received, and of events, to the console, one
 * line each. Times count from the Trace's construction. Long frames are cut to their head and
 * tail, and unprintable bytes are shown as \xHH.
 */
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
  // A 100-character frame keeps its first 16 and last 4 characters, with "...(80 more)..." between
  // them.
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
  // Seconds padded to four places, then milliseconds: 83456 ms gives "[  83.456] ".
  std::snprintf(text, sizeof text, "[%4lld.%03lld] ", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

void Trace::frame(const char* direction, std::string_view text, const std::string& note) {
  std::string line = stamp() + direction + " " + shorten_frame(text);
  // The limit matches LONGEST in shorten_frame, so the full length is given exactly when the frame
  // was cut.
  if (text.size() > 40) line += " [" + std::to_string(text.size()) + " characters]";
  if (!note.empty()) line += " " + note;
  console_.line(line);
}

void Trace::event(const std::string& text) { console_.line(stamp() + "! " + text); }

void Trace::sent(std::string_view text, const QString& port) {
  // A handshake names the port it tries.
  const bool handshake = text.starts_with("$GPRMCSET");
  // Only frames beginning with that prefix get the "on PORT" note; every other frame carries none.
  frame(">", text, handshake ? "on " + port.toStdString() : std::string());
}

void Trace::received(std::string_view text, const char* note) { frame("<", text, note); }

}  // namespace sentrel::cli
