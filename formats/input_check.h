// Checks of a chosen input file that decide before anything is converted or sent: what kind
// of file it is (found without opening it, so a named pipe or a hung device never blocks),
// every record of a record text file, and how many records a binary file makes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace formats {

enum class FileKind { Missing, Regular, Directory, Fifo, Device, Socket, Other };

// The kind of what path names, symbolic links followed; by status only, nothing is opened.
FileKind file_kind(const std::filesystem::path& path);
// "a folder", "a named pipe (FIFO)", "a device", "a socket", ... for a message.
const char* file_kind_text(FileKind kind);

// Opens a regular file for reading without ever waiting on it: a FIFO or device put in the
// path's place after file_kind looked is refused, not opened for good. nullptr otherwise.
std::FILE* open_regular_file(const std::filesystem::path& path);

// The whole-file record check: every line is 16 uppercase hexadecimal digits followed by
// CR LF; the last record may lack its CR LF, and one empty line (a stray CR LF) may follow
// the last record. Fed in pieces of any size, it stops judging at the first fault.
class RecordChecker {
 public:
  void feed(std::string_view bytes);
  // Ends the input; true when every record passed.
  bool finish();

  bool failed() const { return !problem_.empty(); }
  // What is wrong, naming the line: "line 3: character 5 is 'g', ...". Empty when passed.
  const std::string& problem() const { return problem_; }
  // Records seen, and records up to the last one that is not the empty record (the count
  // that page 0 carries for these records). Meaningful when the check passed.
  std::int64_t records() const { return records_; }
  std::int64_t used_records() const { return used_; }

 private:
  void fail(const std::string& what);

  enum class State { Digits, AfterDigits, AfterCr, BlankCr, BlankEnd };
  State state_ = State::Digits;
  std::int64_t line_ = 1;     // the line being read, from 1
  int column_ = 0;            // digits of this line read so far (0..16)
  bool all_f_ = true;         // this line's digits so far are all 'F'
  std::int64_t records_ = 0;
  std::int64_t used_ = 0;
  std::string problem_;
};

struct RecordCheckResult {
  bool passed = false;
  std::string problem;         // the checker's problem, or why the file could not be read
  std::int64_t records = 0;
  std::int64_t used_records = 0;
};

RecordCheckResult check_record_bytes(std::string_view bytes);
// Reads the file once, in pieces; a file that cannot be read fails with the reason.
RecordCheckResult check_all_records(const std::filesystem::path& path);

// The records a binary file makes through HEXLAY (8 bytes a record, the last one completed
// with "F") up to the last one that is not the empty record: a record is empty exactly when
// its bytes are all 0xFF. nullopt when the file cannot be read.
std::optional<std::int64_t> binary_used_records(const std::filesystem::path& path);

// True when every character of text is an uppercase hexadecimal digit (0-9, A-F): record
// and page text that can travel inside a "$...*" frame unchanged.
bool is_hex_text(std::string_view text);

// True when text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace formats
