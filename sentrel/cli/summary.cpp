/*
 * Builds the closing line of a completed headless operation. For an erase, completed_summary uses
 * the pages of the chosen area. For other operations it uses the pages written and read from
 * Figures, then adds the time, the rate and, for a read-back, the records saved.
 */
#include "sentrel/cli/summary.h"

#include <cstdio>
#include <utility>

#include "formats/page_image.h"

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
  // Singular only for exactly one: pages(1) is "1 page", pages(0) is "0 pages".
  return std::to_string(count) + (count == 1 ? " page" : " pages");
}

std::string range(int first, int last) {
  return "pages " + std::to_string(first) + " to " + std::to_string(last);
}

double bytes_of(long long pages) {
  return static_cast<double>(pages) * static_cast<double>(formats::PAGE_DATA_BYTES);
}

// " in 35.8 s, 29.7 kB/s". An operation shorter than the clock's millisecond counts as one
// millisecond, so that the rate is always there.
std::string time_rate(double bytes, double seconds) {
  // The 0.001 floor applies only to the division; the time shown stays the measured one. 30000
  // bytes in 0 s show " in 0.00 s, 30000 kB/s".
  const double time = seconds > 0.001 ? seconds : 0.001;
  const double rate = bytes / 1e3 / time;
  // Under 0.1 s the time gets two decimals; a rate under 100 kB/s gets one decimal and a higher
  // rate none.
  return " in " + format(seconds < 0.1 ? "%.2f s" : "%.1f s", seconds) +
         format(rate < 100 ? ", %.1f kB/s" : ", %.0f kB/s", rate);
}

// "erased the user area (pages 1 to 15" and its page count.
std::pair<std::string, int> erased_area(Area area) {
  switch (area) {
    case Area::User:
      return {"erased the user area (" + range(engine::USER_FIRST_PAGE, engine::USER_LAST_PAGE),
              engine::USER_LAST_PAGE - engine::USER_FIRST_PAGE + 1};
    case Area::Base:
      return {"erased the base area (" + range(engine::BASE_FIRST_PAGE, engine::BASE_LAST_PAGE),
              engine::BASE_LAST_PAGE - engine::BASE_FIRST_PAGE + 1};
    case Area::All:
      // The whole flash counts DEVICE_PAGES, which covers page 0 as well.
      return {"erased the whole flash (" + range(0, engine::LAST_DEVICE_PAGE), engine::DEVICE_PAGES};
    default:
      // An area not listed gives an empty text, and completed_summary then returns "".
      return {};
  }
}

}  // namespace

std::string flash_size(double bytes) {
  // Decimal units: 6100 bytes give "6.1 kB" and 1060000 give "1.06 MB".
  if (bytes < 1e6) return format("%.1f kB", bytes / 1e3);
  return format("%.2f MB", bytes / 1e6);
}

std::string completed_summary(const Arguments& arguments, const Figures& figures) {
  if (arguments.command == Command::Erase) {
    // The area's size in the brackets: "(pages 1 to 15, 7.7 kB) in 0.2 s, 38.4 kB/s".
    const auto [what, count] = erased_area(arguments.area);
    // The erase size comes from the area alone; the page counts in figures are not used for an
    // erase.
    if (what.empty()) return {};
    const double bytes = bytes_of(count);
    const std::string note = arguments.area == Area::All ? "; page 0 read back and written again" : "";
    return what + ", " + flash_size(bytes) + note + ")" + time_rate(bytes, figures.seconds);
  }

  std::string what;
  if (figures.written > 0) what = "wrote " + pages(figures.written);
  if (figures.read > 0) what += (what.empty() ? "read " : ", read ") + pages(figures.read);
  // An operation that moved no pages, such as a plain connect, yields "".
  if (what.empty()) return {};
  const double bytes = bytes_of(figures.written + figures.read);
  std::string line = what + " (" + flash_size(bytes) + ")" + time_rate(bytes, figures.seconds);
  // A read-back says what it saved: "; 65 records", "; 0 records, no file written".
  if (figures.records >= 0) {
    line += "; " + std::to_string(figures.records) + (figures.records == 1 ? " record" : " records");
    if (figures.to_stdout) line += " to standard output";
    else if (figures.records == 0) line += ", no file written";
  }
  return line;
}

}  // namespace sentrel::cli
