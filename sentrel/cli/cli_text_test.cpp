// The command line's texts that depend on figures: the terminal's bar at every width, and
// the summary's sizes and rates.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "sentrel/cli/arguments.h"
#include "sentrel/cli/cli_display.h"
#include "sentrel/cli/port_listing.h"
#include "sentrel/cli/summary.h"

namespace sentrel::cli {
namespace {

TEST(BarText, NeverReachesTheLastColumnAndShortensInOrder) {
  const BarState states[] = {
      {48, "Writing data...", 1000, 2080, 1234},  // the longest: pages and 20:34 left
      {100, "Writing data...", 2080, 2080, -1},
      {3, "Reading pages", 2, 73, 0},
      {50, "Erasing", 0, 0, -1},  // no pages counted
  };
  for (const auto& state : states) {
    std::string previous;
    for (int columns = 1; columns <= 200; ++columns) {
      SCOPED_TRACE(state.label + " at " + std::to_string(columns) + " columns");
      const std::string text = bar_text(state, columns);
      EXPECT_LT(static_cast<int>(text.size()), columns);
      // A bar is 10 to 30 characters, or there is none: the percentage, perhaps the step.
      static const std::regex with_bar(R"(\[#*\.*\] +\d+%.*)");
      static const std::regex plain(R"( *\d+%( .*)?)");
      if (std::regex_match(text, with_bar)) {
        const auto width = text.find(']') - 1;
        EXPECT_GE(width, 10u);
        EXPECT_LE(width, 30u);
      } else if (columns > 4) {
        EXPECT_TRUE(std::regex_match(text, plain)) << text;
      }
      // A wider terminal never shows less.
      EXPECT_GE(text.size(), previous.size());
      previous = text;
    }
  }
  // At 80 columns the longest text fits whole, time left included.
  EXPECT_EQ(bar_text(states[0], 80), "[############...............]  48% Writing data..., 1000/2080 pages, 20:34 left");
  // At 50 the step's name goes first, the time left stays.
  EXPECT_EQ(bar_text(states[0], 50), "[######........]  48% 1000/2080 pages, 20:34 left");
  EXPECT_EQ(bar_text(states[0], 16), " 48%");
}

TEST(Summary, CountsBytesOfFlashWithARate) {
  Arguments update;
  update.command = Command::Update;
  EXPECT_EQ(completed_summary(update, {2080, 0, 35.8}), "wrote 2080 pages (1.06 MB) in 35.8 s, 29.7 kB/s");
  EXPECT_EQ(completed_summary(update, {2, 3, 0.25}), "wrote 2 pages, read 3 pages (2.6 kB) in 0.2 s, 10.2 kB/s");
  // An operation quicker than the clock still has a rate.
  EXPECT_EQ(completed_summary(update, {1, 0, 0}), "wrote 1 page (0.5 kB) in 0.00 s, 512 kB/s");
  Arguments erase;
  erase.command = Command::Erase;
  erase.area = Area::User;
  EXPECT_EQ(completed_summary(erase, {0, 0, 0.5}), "erased the user area (pages 1 to 15, 7.7 kB) in 0.5 s, 15.4 kB/s");
  erase.area = Area::All;
  EXPECT_EQ(completed_summary(erase, {0, 0, 2}),
            "erased the whole flash (pages 0 to 4095, 2.10 MB; page 0 read back and written again) in 2.0 s, 1049 kB/s");
  Arguments read_back;
  read_back.command = Command::ReadBack;
  EXPECT_EQ(completed_summary(read_back, {0, 73, 0.4, 0}), "read 73 pages (37.4 kB) in 0.4 s, 93.4 kB/s; 0 records, no file written");
  EXPECT_EQ(completed_summary(read_back, {0, 2, 0.1, 65, true}),
            "read 2 pages (1.0 kB) in 0.1 s, 10.2 kB/s; 65 records to standard output");
}

TEST(SearchReport, SaysWhatEachPortDidAndWhereToGoNext) {
  using app::PortResult;
  const std::vector<app::PortAttempt> attempts = {
      {"/dev/ttyACM0", {"/dev/ttyACM0"}, PortResult::Absent, {}},
      {"/dev/ttyUSB0", {"/dev/ttyUSB0"}, PortResult::Busy, "Permission error while locking the device"},
      {"/dev/ttyUSB1", {"/dev/ttyUSB1"}, PortResult::NoPermission, {}},
      {"/dev/ttyS0", {"/dev/ttyS0", "com1"}, PortResult::NoAnswer, {}},
      {"/dev/ttyS1", {"com2"}, PortResult::Absent, {}},
      {"/dev/ttyS2", {"com3"}, PortResult::Absent, {}},
      {"/dev/ttyS3", {"com4"}, PortResult::Unusable, "Input/output\nerror"},
  };
  const std::vector<std::string> hint = {
      "Is the device plugged in and switched on? \"sentrel --list-ports\" shows the ports;",
      "\"sentrel -p PORT COMMAND\" tries one port."};
  auto expected = std::vector<std::string>{
      "ports tried:",
      "  /dev/ttyUSB0: busy (another program has it open)",
      "  /dev/ttyUSB1: no permission",
      "  /dev/ttyS0 (com1): no answer",
      "  /dev/ttyS3 (com4): cannot be opened (Input/output error)",
      "  not present: /dev/ttyACM0, /dev/ttyS1 and /dev/ttyS2"};
  expected.insert(expected.end(), hint.begin(), hint.end());
  EXPECT_EQ(search_report(attempts, false), expected);
  // More than three ports not present: the first two and a count.
  auto absent = attempts;
  absent.push_back({"/dev/ttyS4", {"com5"}, PortResult::Absent, {}});
  EXPECT_EQ(search_report(absent, false)[5], "  not present: /dev/ttyACM0, /dev/ttyS1 and 2 more");
  // The named port's own message said why: only where to go next.
  EXPECT_EQ(search_report({attempts[0]}, true), hint);
  EXPECT_EQ(search_report({}, false).front(), "no serial port was found to try");
}

}  // namespace
}  // namespace sentrel::cli
