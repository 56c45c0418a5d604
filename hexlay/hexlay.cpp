/*
 * Converts a binary file into a page image file by reading the whole input into memory, padding it
 * with 0xFF to a whole number of blocks, turning each block into one page of hexadecimal text
 * through a 256-entry table of digit pairs, and writing the text in chunks of kBlocksPerChunk
 * pages. The output goes through formats::OutputFile and is published only by the final commit.
 * Memory, read and commit failures abandon it and remove the file of that name.
 */
#include "hexlay/hexlay.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <new>
#include <vector>

#include "formats/console_progress.h"
#include "formats/file_io.h"
#include "formats/page_image.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::uint32_t kPageChars = static_cast<std::uint32_t>(formats::PAGE_CHARS);
// With PAGE_CHARS at 1024, a block is 512 input bytes.
constexpr std::uint32_t kBlockBytes = kPageChars / 2;  // two characters a byte
// Pages converted before they are handed to the output file.
constexpr std::size_t kBlocksPerChunk = 256;

// The two digits of every byte value, built from byte_to_ascii.
const std::array<char, 512>& digit_pairs() {
  // The table is built once, on the first call; value v owns t[2v] and t[2v+1], so 0xA7 (167) sits
  // at t[334..335] as "A7".
  static const std::array<char, 512> table = [] {
    std::array<char, 512> t{};
    for (unsigned value = 0; value < 256; ++value) byte_to_ascii(static_cast<unsigned char>(value), &t[2 * value]);
    return t;
  }();
  return table;
}

}  // namespace

// Writes exactly two characters and no terminator; 0x3C gives '3' then 'C'.
void byte_to_ascii(unsigned char byte, char* text) {
  text[0] = kDigits[(byte >> 4) & 0x0F];
  text[1] = kDigits[byte & 0x0F];
}

// text needs room for 2 x count characters; a count of 0 writes nothing.
void bytes_to_asciistring(const unsigned char* bytes, std::size_t count, char* text) {
  const char* pairs = digit_pairs().data();
  for (std::size_t i = 0; i < count; ++i) {
    const char* pair = pairs + 2 * static_cast<std::size_t>(bytes[i]);
    text[2 * i] = pair[0];
    text[2 * i + 1] = pair[1];
  }
}

int binFileTOtxtFile(const std::string& input_path, const std::string& output_path) {
  const auto output_name = formats::path_from_utf8(output_path);
  std::int64_t length = 0;
  std::FILE* input = formats::open_converter_input(input_path, output_name, "", length);
  if (input == nullptr) return 1;

  const auto L = static_cast<std::uint32_t>(length);
  const std::uint32_t rem = L % kBlockBytes;
  // The block count rounds up, so L = 1300 gives rem = 276 and c = 3 (two whole blocks and one
  // partial).
  const std::uint32_t c = L / kBlockBytes + (rem != 0 ? 1 : 0);

  formats::OutputFile output;
  if (!output.open(output_name)) {
    std::fclose(input);
    std::printf("%s error!\n", output_path.c_str());
    return 1;
  }

  std::printf("record_count:%lld,record*512:%lld,filelength+record_ext:%lld\n", static_cast<long long>(c),
              static_cast<long long>(c) * kBlockBytes, static_cast<long long>(L) + rem);

  std::vector<unsigned char> data;
  std::vector<char> text;
  try {
    // data holds c whole blocks so the padding loop can fill past L; text holds one chunk of 256
    // pages.
    data.resize(static_cast<std::size_t>(c) * kBlockBytes);
    text.resize(kBlocksPerChunk * kPageChars);
  } catch (const std::bad_alloc&) {
    std::fclose(input);
    output.abandon();
    formats::remove_stale_file(output_name);
    std::printf("%s error! not enough memory to convert it; no output written\n", input_path.c_str());
    return 1;
  }

  std::printf("begin translet data:\n");
  std::fflush(stdout);

  // The whole input is read at once; any short read counts as a failure.
  const std::size_t got = formats::read_bytes(input, data.data(), L);
  std::fclose(input);
  if (got != L) {
    output.abandon();
    formats::remove_stale_file(output_name);
    std::printf("%s error! the file could not be read; no output written\n", input_path.c_str());
    return 1;
  }
  // The last, partial block is completed with erased-flash bytes.
  for (std::size_t k = L; k < data.size(); ++k) data[k] = 0xFF;

  {
    formats::ProgressPrinter progress;
    std::size_t in_chunk = 0;
    for (std::uint32_t j = 0; j < c; ++j) {
      // The percentage is taken in 64 bits so (j + 1) * 100 cannot overflow; with c = 3 it shows
      // 33, 66, 100. When c is 0 the loop does not run, so nothing is divided by zero.
      progress.print(static_cast<long long>((static_cast<std::uint64_t>(j) + 1) * 100 / c));
      bytes_to_asciistring(data.data() + static_cast<std::size_t>(j) * kBlockBytes, kBlockBytes,
                           text.data() + in_chunk * kPageChars);
      // A full chunk is written and the chunk restarts at its beginning.
      if (++in_chunk == kBlocksPerChunk) {
        output.write(text.data(), in_chunk * kPageChars);
        in_chunk = 0;
      }
    }
    progress.finish();
    std::printf("write data now..'%s'..\n", output_path.c_str());
    // Writes the pages of the last, partial chunk; this is zero characters when c is a multiple of
    // 256.
    output.write(text.data(), in_chunk * kPageChars);
  }

  // Only the commit makes the output appear under its name.
  if (!output.commit()) {
    formats::remove_stale_file(output_name);
    std::printf("%s error! the file could not be written; no output written\n", output_path.c_str());
    return 1;
  }
  std::printf("finshed.\n");
  return 0;
}
