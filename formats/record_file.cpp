/*
 * Reads, checks and writes record text files, where record k is the 16 characters at byte 18k.
 * record_head_problem judges only the first line, and first_line_problem gives it at most 18 bytes
 * read from a regular file; the check_ functions reduce those messages to 0 or 1.
 * records_from_bytes slices records out of memory. read_record_file reads only the bytes the
 * wanted records need and hands them to records_from_bytes. record_file_bytes and
 * write_record_file go the other way, ending every record with CR LF.
 */
#include "formats/record_file.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "formats/atomic_file.h"
#include "formats/file_io.h"
#include "formats/input_check.h"

namespace formats {

std::int64_t record_count_for_length(std::int64_t length) {
  if (length < 0) return 0;
  // The +2 lets a last record without CR LF count. For example, 16 bytes give 18 / 18 = 1, 34 give
  // 2, 36 (with the last CR LF) still give 2, and 15 give 0.
  return (length + 2) / static_cast<std::int64_t>(RECORD_LINE_BYTES);
}

std::string record_head_problem(std::string_view head) {
  if (head.empty()) return "the file is empty";
  // The first line is everything before the first CR; a LF is an ordinary character.
  const std::size_t cr = head.find('\r');
  const std::string_view line = head.substr(0, cr);
  // With no CR the whole head is the line, as find returns npos and substr keeps everything.
  if (line.size() < RECORD_CHARS)
    return "line 1 has " + std::to_string(line.size()) + (line.size() == 1 ? " character" : " characters") +
           " before its CR; a record has 16";
  // Characters are examined in order; any code above 'F' fails at once, and a line that
  // reaches an 18th character fails even if that character passes.
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto code = static_cast<unsigned char>(line[i]);
    if (code > 0x46) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(code));
      return "line 1: byte " + std::to_string(i + 1) + " is 0x" + hex + ", above 'F'";
    }
    // This check comes after the byte test, so an 18th character above 'F' is reported by its code
    // and not as a long line.
    if (i + 1 == RECORD_LINE_BYTES) return "line 1 is longer than 17 characters before its CR";
  }
  return {};
}

int check_record_head(std::string_view head) { return record_head_problem(head).empty() ? 0 : 1; }

std::string first_line_problem(const std::filesystem::path& path) {
  std::FILE* file = open_regular_file(path);
  if (file == nullptr) return "the file cannot be opened as a regular file";
  // 18 characters decide every case: a line that long fails whatever follows.
  char head[RECORD_LINE_BYTES];
  // got is under 18 for a short file; ferror then tells a read error apart from an ordinary early
  // end.
  const std::size_t got = read_bytes(file, head, sizeof head);
  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  if (read_error) return "the file cannot be read";
  return record_head_problem(std::string_view(head, got));
}

int check_record_file(const std::filesystem::path& path) { return first_line_problem(path).empty() ? 0 : 1; }

RecordFileContents records_from_bytes(std::string_view bytes, std::size_t max_records) {
  RecordFileContents contents;
  contents.record_count = record_count_for_length(static_cast<std::int64_t>(bytes.size()));
  const std::size_t take = static_cast<std::size_t>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(contents.record_count), max_records));
  contents.records.reserve(take);
  for (std::size_t k = 0; k < take; ++k) {
    // A record is never cut short: the last of count = (length + 2) / 18 records ends at 18 *
    // count - 2, which is at most length.
    contents.records.emplace_back(bytes.substr(k * RECORD_LINE_BYTES, RECORD_CHARS));
  }
  return contents;
}

std::optional<RecordFileContents> read_record_file(const std::filesystem::path& path,
                                                   std::size_t max_records) {
  std::FILE* file = open_regular_file(path);
  if (file == nullptr) return std::nullopt;
  const std::int64_t length = file_length(file);
  if (length < 0) {
    std::fclose(file);
    return std::nullopt;
  }
  // Only the bytes of the records that are wanted are read.
  const std::int64_t count = record_count_for_length(length);
  const std::uint64_t take = std::min<std::uint64_t>(static_cast<std::uint64_t>(count), max_records);
  // The size is clamped to length because take * 18 counts a CR LF the last record may lack. For
  // example, 34 bytes with every record wanted give 36, clamped to 34, while 36 bytes with
  // max_records 1 read only 18.
  const std::uint64_t needed =
      std::min<std::uint64_t>(static_cast<std::uint64_t>(length), take * RECORD_LINE_BYTES);
  std::string bytes;
  // A length too large to hold in memory gives nullopt instead of an exception.
  try {
    bytes.resize(static_cast<std::size_t>(needed));
  } catch (const std::exception&) {
    std::fclose(file);
    return std::nullopt;
  }
  const std::size_t got = read_bytes(file, bytes.data(), bytes.size());
  std::fclose(file);
  // A short read, from an error or from a file that shrank since its length was taken, gives
  // nullopt.
  if (got != bytes.size()) return std::nullopt;
  RecordFileContents contents = records_from_bytes(bytes, max_records);
  // The buffer may hold only the wanted records, so the count that records_from_bytes took from
  // its length is replaced by the whole file's. For example, 36 bytes with max_records 1 read 18
  // bytes, which count as 1 record, and record_count becomes 2.
  contents.record_count = count;
  return contents;
}

std::string record_file_bytes(std::span<const std::string> records) {
  std::string bytes;
  std::size_t size = 0;
  // Counts a CR LF for every record, the last included, so the string is allocated once; records
  // are not checked or cut to 16.
  for (const std::string& record : records) size += record.size() + RECORD_LINE_END.size();
  bytes.reserve(size);
  for (const std::string& record : records) {
    bytes += record;
    bytes += RECORD_LINE_END;
  }
  return bytes;
}

bool write_record_file(const std::filesystem::path& path, std::span<const std::string> records) {
  return write_file_atomically(path, record_file_bytes(records));
}

}  // namespace formats
