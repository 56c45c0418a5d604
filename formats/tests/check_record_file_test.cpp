/*
 * Checks the first-line rule of check_record_file against a table of file contents. On every row
 * it requires check_record_head, given all the bytes, and the emptiness of first_line_problem to
 * agree with it. The other tests pin the exact messages and the failure for a missing file, a
 * folder and an empty path.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "formats/record_file.h"
#include "test_dir.h"

namespace {

using formats::check_record_file;
using formats_test::TestDir;

struct CheckCase {
  const char* name;
  std::string bytes;
  int expected;
};

const std::string kRecord = "0123456789ABCDEF";

std::vector<CheckCase> check_cases() {
  return {
      {"one record with CR LF", kRecord + "\r\n", 0},
      {"one record without line end", kRecord, 0},
      {"only the first line is judged", kRecord + "\r\nthis line is not looked at\r\n", 0},
      {"lowercase digits fail", "0123456789abcdef\r\n", 1},
      {"15 characters fail", kRecord.substr(0, 15) + "\r\n" + kRecord + "\r\n", 1},
      {"17 characters pass", kRecord + "0\r\n", 0},
      {"18 characters fail", kRecord + "00\r\n", 1},
      {"18 characters without any CR fail", kRecord + "00", 1},
      {"G first fails", "G123456789ABCDEF\r\n", 1},
      {"G last fails", "0123456789ABCDEG\r\n", 1},
      {"F (0x46) passes", std::string(16, 'F') + "\r\n", 0},
      {"DEL (0x7F) fails", std::string("0123456789ABCDE\x7f", 16) + "\r\n", 1},
      {"codes 0x00 to 0x46 pass", std::string("\x00\x1f !/09:?@ABCDEF", 16) + "\r\n", 0},
      {"a byte of 0x80 or above fails", std::string("0123456789ABCDE\x80", 16) + "\r\n", 1},
      {"LF alone: one record is 17 characters and passes", kRecord + "\n", 0},
      {"LF alone: two records make one long line and fail", kRecord + "\n" + kRecord + "\n", 1},
      {"a LF right after the CR is not part of the line", kRecord + "\r\nG", 0},
      {"a CR alone ends the line", kRecord + "\rGGGG", 0},
      {"empty file fails", "", 1},
      {"a line end alone fails", "\r\n", 1},
  };
}

class CheckRecordFile : public TestDir {};

TEST_F(CheckRecordFile, JudgesOnlyTheFirstLine) {
  for (const CheckCase& c : check_cases()) {
    const auto path = file("case.mdb", c.bytes);
    EXPECT_EQ(check_record_file(path), c.expected) << c.name;
    // All the bytes at once must give the same verdict as the file, from which at most 18 bytes
    // are read.
    EXPECT_EQ(formats::check_record_head(c.bytes), c.expected) << c.name;
    // A failure says why; a pass has nothing to say.
    EXPECT_EQ(formats::first_line_problem(path).empty(), c.expected == 0) << c.name;
  }
}

TEST_F(CheckRecordFile, SaysWhyTheFirstLineFails) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "the file is empty"},
      {"\r\n", "line 1 has 0 characters before its CR; a record has 16"},
      {kRecord.substr(0, 15) + "\r\n", "line 1 has 15 characters before its CR; a record has 16"},
      {"0123\xfb" + kRecord, "line 1: byte 5 is 0xFB, above 'F'"},
      {kRecord + "00\r\n", "line 1 is longer than 17 characters before its CR"},
  };
  for (const auto& [bytes, why] : cases) {
    EXPECT_EQ(formats::first_line_problem(file("case.bin", bytes)), why);
  }
  // A missing file fails at the open, before any byte is judged.
  EXPECT_EQ(formats::first_line_problem(dir_ / "missing.bin"), "the file cannot be opened as a regular file");
}

TEST_F(CheckRecordFile, FailsWithoutEndingForFilesThatCannotBeRead) {
  EXPECT_EQ(check_record_file(dir_ / "missing.mdb"), 1);
  // dir_ is the test folder itself, so this path is a directory; the empty path below names
  // nothing at all.
  EXPECT_EQ(check_record_file(dir_), 1);
  EXPECT_EQ(check_record_file(""), 1);
}

}  // namespace
