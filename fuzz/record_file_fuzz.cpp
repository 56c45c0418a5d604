// The record text file from arbitrary bytes: the format check on the file and on its
// head, the whole-file record check (whole, in two pieces and from the file), the record
// reader (whole and limited), and the records made into pages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/input_check.h"
#include "formats/page_image.h"
#include "formats/record_file.h"
#include "fuzz/fuzz_support.h"

namespace {

// The first-line rule, written out on its own: the characters before the first CR; 16 or
// 17 of them, none with a code above 'F'.
int expected_check(std::string_view bytes) {
  const std::string_view line = bytes.substr(0, bytes.find('\r'));
  if (line.size() < 16 || line.size() > 17) return 1;
  for (const char c : line) {
    if (static_cast<unsigned char>(c) > 0x46) return 1;
  }
  return 0;
}

// The whole-file rule, written out on its own: 18-byte lines of 16 uppercase hexadecimal
// digits and CR LF; the last may be the 16 digits alone, or a CR LF alone after a whole
// line; at least one record. Returns the used records, or -1 when the file fails.
std::int64_t expected_whole_check(std::string_view bytes) {
  const auto hex = [](std::string_view digits) {
    return digits.size() == 16 && std::all_of(digits.begin(), digits.end(), [](char c) {
             return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
           });
  };
  std::int64_t records = 0;
  std::int64_t used = 0;
  for (std::size_t at = 0; at < bytes.size(); at += 18) {
    const std::string_view line = bytes.substr(at, 18);
    const bool whole = line.size() == 18 && hex(line.substr(0, 16)) && line.substr(16) == "\r\n";
    const bool last_bare = line.size() == 16 && hex(line);
    const bool stray_end = line == "\r\n" && records > 0;
    if (stray_end) break;
    if (!whole && !last_bare) return -1;
    ++records;
    if (line.substr(0, 16) != formats::EMPTY_RECORD) used = records;
  }
  return records > 0 ? used : -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzing::as_text(data, size);
  const auto path = fuzzing::scratch_path("records.mdb");
  fuzzing::write_file(path, bytes);

  const int expected = expected_check(bytes);
  FUZZ_CHECK(formats::check_record_file(path) == expected);
  FUZZ_CHECK(formats::check_record_head(bytes) == expected);
  FUZZ_CHECK(formats::check_record_head(bytes.substr(0, std::min<std::size_t>(size, 18))) == expected);

  // The whole-file check: the same verdict in one piece, in two, and read from the file; a
  // file that passes also passes the first-line check and holds what the readers count.
  const std::int64_t used = expected_whole_check(bytes);
  const auto whole_check = formats::check_record_bytes(bytes);
  FUZZ_CHECK(whole_check.passed == (used >= 0));
  FUZZ_CHECK(whole_check.passed == whole_check.problem.empty());
  formats::RecordChecker pieces;
  const std::size_t cut = size > 0 ? data[size - 1] % (size + 1) : 0;
  pieces.feed(bytes.substr(0, cut));
  pieces.feed(bytes.substr(cut));
  FUZZ_CHECK(pieces.finish() == whole_check.passed && pieces.problem() == whole_check.problem);
  const auto from_file = formats::check_all_records(path);
  FUZZ_CHECK(from_file.passed == whole_check.passed && from_file.problem == whole_check.problem);
  if (whole_check.passed) {
    FUZZ_CHECK(whole_check.used_records == used && pieces.used_records() == used);
    FUZZ_CHECK(expected == 0);
    FUZZ_CHECK(whole_check.records == formats::record_count_for_length(static_cast<std::int64_t>(size)));
  }

  const std::int64_t count = static_cast<std::int64_t>((size + 2) / 18);
  FUZZ_CHECK(formats::record_count_for_length(static_cast<std::int64_t>(size)) == count);

  const auto whole = formats::read_record_file(path);
  FUZZ_CHECK(whole.has_value());
  FUZZ_CHECK(whole->record_count == count);
  FUZZ_CHECK(whole->records.size() == static_cast<std::size_t>(count));
  for (std::size_t k = 0; k < whole->records.size(); ++k) {
    FUZZ_CHECK(whole->records[k] == bytes.substr(18 * k, 16));
  }

  // A limit (as the user data upload uses) takes the first records and still counts all.
  const std::size_t limit = size > 0 ? data[0] % 8 : 0;
  const auto limited = formats::read_record_file(path, limit);
  FUZZ_CHECK(limited.has_value());
  FUZZ_CHECK(limited->record_count == count);
  FUZZ_CHECK(limited->records.size() == std::min<std::size_t>(limit, static_cast<std::size_t>(count)));
  FUZZ_CHECK(std::equal(limited->records.begin(), limited->records.end(), whole->records.begin()));

  const auto in_memory = formats::records_from_bytes(bytes);
  FUZZ_CHECK(in_memory.record_count == count && in_memory.records == whole->records);

  // Records to pages: 64 to a page, the last completed with empty records.
  const auto pages = formats::records_to_pages(whole->records);
  FUZZ_CHECK(pages.size() == (whole->records.size() + 63) / 64);
  for (std::size_t p = 0; p < pages.size(); ++p) {
    FUZZ_CHECK(pages[p].size() == 1024);
    for (std::size_t r = 0; r < 64; ++r) {
      const std::size_t k = 64 * p + r;
      const std::string_view record = std::string_view(pages[p]).substr(16 * r, 16);
      FUZZ_CHECK(k < whole->records.size() ? record == whole->records[k] : record == formats::EMPTY_RECORD);
    }
  }

  // What the save of a read-back writes reads back as the same records.
  const auto saved = fuzzing::scratch_path("saved.txt");
  FUZZ_CHECK(formats::write_record_file(saved, whole->records));
  std::string saved_bytes;
  FUZZ_CHECK(fuzzing::read_file(saved, saved_bytes));
  FUZZ_CHECK(saved_bytes == formats::record_file_bytes(whole->records));
  FUZZ_CHECK(saved_bytes.size() == 18 * whole->records.size());
  FUZZ_CHECK(formats::records_from_bytes(saved_bytes).records == whole->records);
  FUZZ_CHECK(fuzzing::scratch_entries() == 2);  // no temporary left behind
  return 0;
}
