#include "reclay/reclay.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "formats/console_progress.h"
#include "formats/file_io.h"
#include "formats/page_image.h"
#include "formats/record_file.h"

namespace {

constexpr std::int64_t kLineBytes = formats::RECORD_LINE_BYTES;  // 18
constexpr std::int64_t kRecordChars = formats::RECORD_CHARS;     // 16
constexpr std::int64_t kPageChars = formats::PAGE_CHARS;         // 1024
// Inputs from 2^31 bytes on are refused: the counts no longer fit the messages' numbers.
constexpr std::int64_t kLargestInput = 0x7FFFFFFF;

}  // namespace

int OrderGpsFile(const std::string& input_path, const std::string& output_path) {
  const auto input_name = formats::path_from_utf8(input_path);
  const auto output_name = formats::path_from_utf8(output_path);

  std::FILE* input = formats::names_directory(input_name) ? nullptr : formats::open_file(input_name, "rb");
  const std::int64_t length = input != nullptr ? formats::file_length(input) : -1;
  if (input == nullptr || length < 0) {
    if (input != nullptr) std::fclose(input);
    std::printf("  file path:%s error!\n", input_path.c_str());
    return 1;
  }
  if (length > kLargestInput) {
    std::fclose(input);
    formats::remove_stale_file(output_name);
    std::printf("  file path:%s error! the file has 2 GiB or more, which cannot be converted; no output written\n",
                input_path.c_str());
    return 1;
  }

  const std::int64_t n = formats::record_count_for_length(length);
  std::printf("record:%lld\n", static_cast<long long>(n));

  // The first line, terminated so that it prints as text.
  char first[kLineBytes + 1] = {};
  const std::size_t first_got = formats::read_bytes(input, first, kLineBytes);
  if (n > 0) {
    std::printf("first_record:%s", first);
  } else {
    std::printf("first_record:");
  }

  // Everything after the first line; it holds the n - 1 further records whole (only the
  // line end of the last one may be missing).
  std::string rest;
  try {
    rest.resize(static_cast<std::size_t>(length - static_cast<std::int64_t>(first_got)));
  } catch (const std::bad_alloc&) {
    std::fclose(input);
    formats::remove_stale_file(output_name);
    std::printf("\n  file path:%s error! not enough memory to convert it; no output written\n", input_path.c_str());
    return 1;
  }
  const std::size_t rest_got = formats::read_bytes(input, rest.data(), rest.size());
  const bool read_failed = static_cast<std::int64_t>(first_got) < std::min<std::int64_t>(length, kLineBytes) ||
                           rest_got != rest.size() || std::ferror(input) != 0;
  std::fclose(input);
  if (read_failed) {
    formats::remove_stale_file(output_name);
    std::printf("\n  file path:%s error! the file could not be read; no output written\n", input_path.c_str());
    return 1;
  }

  formats::OutputFile output;
  const bool opened = output.open(output_name);
  std::printf("\n");
  if (!opened) {
    std::printf("  file path:%s error!\n", output_path.c_str());
    return 1;
  }

  if (n > 0) output.write(first, kRecordChars);
  std::printf("create new file:%s\n", output_path.c_str());
  const std::int64_t ext = (kRecordChars * n) % kPageChars;
  const std::int64_t further = n > 0 ? n - 1 : 0;
  std::printf("data_1k_ext:%lld record_count:%lld\n", static_cast<long long>(ext), static_cast<long long>(further));

  {
    formats::ProgressPrinter progress;
    for (std::int64_t i = 0; i < further; ++i) {
      output.write(rest.data() + i * kLineBytes, kRecordChars);
      progress.print(static_cast<long long>(i * 100 / further + 1));
    }
  }

  if (ext > 0) output.write(std::string(static_cast<std::size_t>(kPageChars - ext), 'F'));
  if (!output.commit()) {
    formats::remove_stale_file(output_name);
    std::printf("  file path:%s error! the file could not be written; no output written\n", output_path.c_str());
    return 1;
  }
  return 0;
}
