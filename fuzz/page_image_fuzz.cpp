// The page image file from arbitrary bytes: the whole-file reader, the page-by-page
// reader that the base update uses, a limited read, and writing the pages back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/page_image.h"
#include "fuzz/fuzz_support.h"

// Checks on arbitrary bytes that the file reader, the page-by-page reader, the in-memory split and
// the writer all agree on size / 1024 pages, with any shorter tail dropped.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzing::as_text(data, size);
  const auto path = fuzzing::scratch_path("BIN_TMP");
  fuzzing::write_file(path, bytes);
  const std::size_t count = size / 1024;

  const auto whole = formats::read_page_image_file(path);
  FUZZ_CHECK(whole.has_value());
  FUZZ_CHECK(whole->page_count == static_cast<std::int64_t>(count));
  FUZZ_CHECK(whole->pages.size() == count);
  for (std::size_t k = 0; k < count; ++k) FUZZ_CHECK(whole->pages[k] == bytes.substr(1024 * k, 1024));

  // The last byte picks a limit of 0 to 3 (0 for empty input), so limits below, at and above the
  // page count all occur. The limited read returns min(limit, count) pages while page_count stays
  // whole.
  const std::size_t limit = size > 0 ? data[size - 1] % 4 : 0;
  const auto limited = formats::read_page_image_file(path, limit);
  FUZZ_CHECK(limited.has_value());
  FUZZ_CHECK(limited->page_count == static_cast<std::int64_t>(count));
  FUZZ_CHECK(limited->pages.size() == std::min(limit, count));

  {
    formats::PageImageReader reader;
    FUZZ_CHECK(reader.open(path));
    FUZZ_CHECK(reader.page_count() == static_cast<std::int64_t>(count));
    std::string page;
    for (std::size_t k = 0; k < count; ++k) {
      FUZZ_CHECK(reader.next_page(page));
      FUZZ_CHECK(page == whole->pages[k]);
    }
    FUZZ_CHECK(!reader.next_page(page));  // the tail never makes a page
    FUZZ_CHECK(!reader.next_page(page));
    // Reopening starts again from the first page.
    FUZZ_CHECK(reader.open(path));
    if (count > 0) {
      FUZZ_CHECK(reader.next_page(page) && page == whole->pages[0]);
    }
  }

  // pages_from_bytes must split memory exactly as the file reader split the file.
  const auto from_memory = formats::pages_from_bytes(bytes);
  FUZZ_CHECK(from_memory.page_count == static_cast<std::int64_t>(count) && from_memory.pages == whole->pages);

  const auto copy = fuzzing::scratch_path("BIN_TMP.copy");
  FUZZ_CHECK(formats::write_page_image_file(copy, whole->pages));
  std::string written;
  FUZZ_CHECK(fuzzing::read_file(copy, written));
  // Writing the pages back must reproduce the input up to its last whole page, and only BIN_TMP
  // and the copy may remain in the scratch folder.
  FUZZ_CHECK(written == bytes.substr(0, 1024 * count));
  FUZZ_CHECK(fuzzing::scratch_entries() == 2);
  return 0;
}
