// RECLAY's conversion on arbitrary input: the page image holds the 16 characters at
// every 18-byte stride that makes a whole record, in order, completed with "F" to whole
// pages; it replaces an older file of that name; nothing else is left in the folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "reclay/reclay.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzzing::as_text(data, size);
  const auto input = fuzzing::scratch_path("points.mdb");
  const auto output = fuzzing::scratch_path("BIN_TMP");
  fuzzing::write_file(input, bytes);
  fuzzing::write_file(output, "an older page image");

  FUZZ_CHECK(OrderGpsFile(input.string(), output.string()) == 0);

  std::string expected;
  for (std::size_t k = 0; k < (size + 2) / 18; ++k) expected += bytes.substr(18 * k, 16);
  fuzzing::check_page_image(output, std::move(expected));
  return 0;
}
