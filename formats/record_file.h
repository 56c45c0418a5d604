// The record text file: one record a line, 16 characters followed by CR LF (18 bytes),
// the last line's CR LF optional. Record k is the 16 bytes at offset 18k; the two bytes
// after them are skipped unseen. The record count is (length + 2) / 18; a tail that
// does not make a whole record is ignored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace formats {

inline constexpr std::size_t RECORD_CHARS = 16;
inline constexpr std::size_t RECORD_LINE_BYTES = 18;
inline constexpr std::string_view RECORD_LINE_END = "\r\n";
// A record of erased flash; also what completes a partly filled page.
inline constexpr std::string_view EMPTY_RECORD = "FFFFFFFFFFFFFFFF";

// Number of whole records in a record text file of length bytes (0 for length < 16).
std::int64_t record_count_for_length(std::int64_t length);

// The format check applied to a file that the user chooses as a database or user data
// file. Only the first line (the bytes before the first CR) is judged: it passes when it
// holds 16 or 17 characters, none with a code above 'F' (0x46). Returns 0 when the file
// passes and 1 when it fails; an empty file, anything but a regular file (never opened
// for good) or a file that cannot be opened fails.
int check_record_file(const std::filesystem::path& path);
// The same rule applied to the first bytes of a file (at least 18 of them, or all).
int check_record_head(std::string_view head);
// Why those first bytes fail the rule ("the first line is empty", "line 1: byte 3 is 0x9A,
// above 'F'", ...), or "" when they pass.
std::string record_head_problem(std::string_view head);
// Why a file fails check_record_file, naming the fault or why it cannot be read; "" when
// it passes.
std::string first_line_problem(const std::filesystem::path& path);

struct RecordFileContents {
  std::int64_t record_count = 0;     // every record the file holds
  std::vector<std::string> records;  // the first min(record_count, max_records) of them
};

// The records of a record text file held in memory, up to max_records of them.
RecordFileContents records_from_bytes(std::string_view bytes, std::size_t max_records = SIZE_MAX);
// Reads a record text file; nullopt when it is no regular file or cannot be opened or read.
std::optional<RecordFileContents> read_record_file(const std::filesystem::path& path,
                                                   std::size_t max_records = SIZE_MAX);

// Each record followed by CR LF, the last one included.
std::string record_file_bytes(std::span<const std::string> records);
// Writes a record text file under a temporary name and renames it into place; true when
// path now holds exactly those records.
bool write_record_file(const std::filesystem::path& path, std::span<const std::string> records);

}  // namespace formats
