// The record text file from arbitrary bytes: the format check on the file and on its
// head, the record reader (whole and limited), and the records made into pages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzing::as_text(data, size);
  const auto path = fuzzing::scratch_path("records.mdb");
  fuzzing::write_file(path, bytes);

  const int expected = expected_check(bytes);
  FUZZ_CHECK(formats::check_record_file(path) == expected);
  FUZZ_CHECK(formats::check_record_head(bytes) == expected);
  FUZZ_CHECK(formats::check_record_head(bytes.substr(0, std::min<std::size_t>(size, 18))) == expected);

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
