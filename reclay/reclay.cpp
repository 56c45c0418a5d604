/*
 * Converts a record text file into a page image file without holding it whole. The record count n
 * comes from the file length alone, not from the content. The first 18-byte line is read and
 * printed on its own; the further records follow in slices of up to kLinesPerSlice lines, and the
 * first 16 characters of each line are written in order. 'F' characters then complete the last
 * page. The output is published only by the final commit, and read, memory and commit failures
 * remove the file of that name.
 */
#include "reclay/reclay.h"

#include <cstdint>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "formats/console_progress.h"
#include "formats/file_io.h"
#include "formats/page_image.h"
#include "formats/record_file.h"

namespace {

constexpr std::int64_t kLineBytes = formats::RECORD_LINE_BYTES;  // 18
constexpr std::int64_t kRecordChars = formats::RECORD_CHARS;     // 16
constexpr std::int64_t kPageChars = formats::PAGE_CHARS;         // 1024
// Lines read and converted at a time.
constexpr std::int64_t kLinesPerSlice = 4096;

}  // namespace

int OrderGpsFile(const std::string& input_path, const std::string& output_path) {
  const auto output_name = formats::path_from_utf8(output_path);
  std::int64_t length = 0;
  std::FILE* input = formats::open_converter_input(input_path, output_name, "  file path:", length);
  if (input == nullptr) return 1;

  const std::int64_t n = formats::record_count_for_length(length);
  std::printf("record:%lld\n", static_cast<long long>(n));

  // The first line, terminated so that it prints as text.
  char first[kLineBytes + 1] = {};
  // first is zeroed and one byte longer than a line, so it always prints as terminated text, with
  // the line's own CR LF ending it.
  const std::size_t first_got = formats::read_bytes(input, first, kLineBytes);
  if (n > 0) {
    std::printf("first_record:%s", first);
  } else {
    std::printf("first_record:");
  }

  // The further records are read in slices of whole lines, so that a large input never
  // has to be held at once; the output only appears once complete, so a read error part
  // way leaves nothing behind.
  const std::int64_t further = n > 0 ? n - 1 : 0;
  // A read counts as short only against what the file can supply: a 10-byte file needs all 10
  // bytes, a longer file needs 18.
  const bool first_read_failed =
      static_cast<std::int64_t>(first_got) < std::min<std::int64_t>(length, kLineBytes) || std::ferror(input) != 0;
  std::vector<char> slice;
  std::vector<char> records;
  try {
    slice.resize(kLinesPerSlice * kLineBytes);
    records.resize(kLinesPerSlice * kRecordChars);
  } catch (const std::bad_alloc&) {
    std::fclose(input);
    formats::remove_stale_file(output_name);
    std::printf("\n  file path:%s error! not enough memory to convert it; no output written\n", input_path.c_str());
    return 1;
  }

  formats::OutputFile output;
  // The output is opened only after the first read succeeded, so a failed read never creates it;
  // the newline ends the printed first_record line.
  const bool opened = !first_read_failed && output.open(output_name);
  std::printf("\n");
  if (first_read_failed) {
    std::fclose(input);
    formats::remove_stale_file(output_name);
    std::printf("  file path:%s error! the file could not be read; no output written\n", input_path.c_str());
    return 1;
  }
  if (!opened) {
    std::fclose(input);
    std::printf("  file path:%s error!\n", output_path.c_str());
    return 1;
  }

  // Only the record's 16 characters go out; its CR LF is dropped.
  if (n > 0) output.write(first, kRecordChars);
  std::printf("create new file:%s\n", output_path.c_str());
  // ext is the number of characters in the last, partial page; n = 70 gives 1120 % 1024 = 96, so
  // 928 'F' are appended at the end, and 0 means the pages are already complete.
  const std::int64_t ext = (kRecordChars * n) % kPageChars;
  std::printf("data_1k_ext:%lld record_count:%lld\n", static_cast<long long>(ext), static_cast<long long>(further));

  bool read_failed = false;
  {
    formats::ProgressPrinter progress;
    // The value shown after record i is i * 100 / further + 1, kept as quotient and
    // remainder so that no division is needed per record.
    long long quotient = 0;
    std::int64_t remainder = 0;
    // bytes_left is the input that remains after the first line.
    std::int64_t bytes_left = length - static_cast<std::int64_t>(first_got);
    std::int64_t records_left = further;
    while (records_left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::int64_t>(bytes_left, kLinesPerSlice * kLineBytes));
      if (formats::read_bytes(input, slice.data(), want) != want) {
        read_failed = true;
        break;
      }
      bytes_left -= static_cast<std::int64_t>(want);
      // Adding 2 counts a final line that lacks its CR LF: want = 34 gives 2 records (18 + 16).
      // Because every slice but the last is a whole number of lines, only the last can end part
      // way.
      const std::int64_t count =
          std::min<std::int64_t>(records_left, (static_cast<std::int64_t>(want) + 2) / kLineBytes);
      for (std::int64_t k = 0; k < count; ++k) {
        std::memcpy(records.data() + k * kRecordChars, slice.data() + k * kLineBytes, kRecordChars);
        progress.print(quotient + 1);
        // Traced with further = 3: record 0 shows 1 and leaves quotient 33 and remainder 1, record
        // 1 shows 34, and record 2 shows 67. When further is 0 the outer loop never runs, so this
        // inner loop never meets a zero divisor.
        remainder += 100;
        while (remainder >= further) {
          remainder -= further;
          ++quotient;
        }
      }
      output.write(records.data(), static_cast<std::size_t>(count * kRecordChars));
      records_left -= count;
    }
  }
  std::fclose(input);
  if (read_failed) {
    output.abandon();
    formats::remove_stale_file(output_name);
    std::printf("  file path:%s error! the file could not be read; no output written\n", input_path.c_str());
    return 1;
  }

  // The padding completes the last page to 1024 characters.
  if (ext > 0) output.write(std::string(static_cast<std::size_t>(kPageChars - ext), 'F'));
  // Only the commit makes the output appear under its name.
  if (!output.commit()) {
    formats::remove_stale_file(output_name);
    std::printf("  file path:%s error! the file could not be written; no output written\n", output_path.c_str());
    return 1;
  }
  return 0;
}
