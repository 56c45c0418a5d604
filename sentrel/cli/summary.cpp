#include "sentrel/cli/summary.h"

#include <cstdio>

#include "sentrel/engine/pages.h"

namespace sentrel::cli {

namespace engine = sentrel::engine;

namespace {

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string pages(long long count) {
  return std::to_string(count) + (count == 1 ? " page" : " pages");
}

std::string size(double bytes) {
  return bytes < 1e6 ? format("%.1f kB", bytes / 1e3) : format("%.1f MB", bytes / 1e6);
}

std::string range(int first, int last) {
  return "pages " + std::to_string(first) + " to " + std::to_string(last);
}

std::string erased_area(Area area) {
  switch (area) {
    case Area::User:
      return "erased the user area (" + range(engine::USER_FIRST_PAGE, engine::USER_LAST_PAGE) + ")";
    case Area::Base:
      return "erased the base area (" + range(engine::BASE_FIRST_PAGE, engine::BASE_LAST_PAGE) + ")";
    case Area::All:
      return "erased the whole flash (" + range(0, engine::LAST_DEVICE_PAGE) +
             "; page 0 read back and written again)";
    default:
      return {};
  }
}

}  // namespace

std::string completed_summary(const Arguments& arguments, const Figures& figures) {
  const std::string time = format("%.1f s", figures.seconds);
  if (arguments.command == Command::Erase) return erased_area(arguments.area) + " in " + time;

  std::string what;
  if (figures.written > 0) what = "wrote " + pages(figures.written);
  if (figures.read > 0) what += (what.empty() ? "read " : ", read ") + pages(figures.read);
  if (what.empty()) return {};
  const double bytes = static_cast<double>(figures.written + figures.read) * engine::PAGE_CHARS;
  std::string line = what + " (" + size(bytes) + ") in " + time;
  if (figures.seconds > 0) line += format(", %.1f kB/s", bytes / 1e3 / figures.seconds);
  return line;
}

}  // namespace sentrel::cli
