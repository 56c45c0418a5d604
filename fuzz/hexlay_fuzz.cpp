// HEXLAY's conversion on arbitrary input: the page image is the uppercase hexadecimal
// form of the input, completed with "FF" to whole pages, and replaces an older file of
// that name; nothing else is left in the folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "fuzz/fuzz_support.h"
#include "hexlay/hexlay.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzzing::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto input = fuzzing::scratch_path("data.bin");
  const auto output = fuzzing::scratch_path("BIN_TMP");
  fuzzing::write_file(input, fuzzing::as_text(data, size));
  fuzzing::write_file(output, "an older page image");

  FUZZ_CHECK(binFileTOtxtFile(input.string(), output.string()) == 0);

  static const char digits[] = "0123456789ABCDEF";
  std::string expected;
  expected.reserve(2 * size + 1024);
  for (std::size_t i = 0; i < size; ++i) {
    expected += digits[data[i] >> 4];
    expected += digits[data[i] & 0x0F];
  }
  fuzzing::check_page_image(output, std::move(expected));
  return 0;
}
