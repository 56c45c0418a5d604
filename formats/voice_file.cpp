/*
 * Reads and validates a voice file in one pass, failing at the first problem. It checks the
 * eight-byte tag, the 16-bit clip count and then every six-byte index record. Only after the
 * summed page count passes max_pages are the pages read, and each PAGE_CHARS page holding '$' or
 * '*' is refused. Every failure goes through refuse, which stores a reason in *problem (or in a
 * discarded local when problem is null) and returns nullopt. The FILE is held by a unique_ptr with
 * FileCloser, so each early return closes it.
 */
#include "formats/voice_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>
#include <utility>

#include "formats/file_io.h"
#include "formats/input_check.h"
#include "formats/page_image.h"

namespace formats {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const {
    if (file != nullptr) std::fclose(file);
  }
};

// Builds the value from the last byte down, so bytes[0] ends up least significant. Two-byte values
// are sign-extended through int16_t: {0x96, 0x00} gives 150, but {0xFF, 0xFF} gives -1, which the
// range checks then refuse.
std::int32_t little_endian(const unsigned char* bytes, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  if (size == 2) return static_cast<std::int16_t>(value);
  return static_cast<std::int32_t>(value);
}

// No '$' or '*': voice page text can travel inside a "$...*" frame unchanged (clips are
// taken as they are otherwise).
bool is_page_text(std::string_view page) {
  return page.find_first_of("$*") == std::string_view::npos;
}

}  // namespace

std::optional<VoiceFile> read_voice_file(const std::filesystem::path& path, int max_pages,
                                         std::string* problem) {
  std::string ignored;
  std::string& why = problem != nullptr ? *problem : ignored;
  const auto refuse = [&why](std::string text) -> std::optional<VoiceFile> {
    why = std::move(text);
    return std::nullopt;
  };
  // Opened without waiting on a pipe or a device that took the name after it was judged.
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path));
  if (!file) return refuse("the file cannot be opened as a regular file");
  unsigned char head[10];
  const std::size_t got = read_bytes(file.get(), head, sizeof head);
  const std::string_view tag(reinterpret_cast<const char*>(head), std::min<std::size_t>(got, 8));
  // tag is compared with the same-length prefix of WAVEDATA, so a file cut short inside a correct
  // tag still lands here through got < 8. Unprintable bytes are shown as '?' in the message.
  if (tag != std::string_view("WAVEDATA").substr(0, tag.size()) || got < 8) {
    std::string shown;
    for (const char c : tag) shown += (c >= 0x20 && c < 0x7F) ? c : '?';
    return refuse(got == 0 ? "the file is empty"
                           : "the file starts with '" + shown + "', not 'WAVEDATA': it is no voice file");
  }
  if (got != sizeof head) return refuse("the file ends before its count of clips");
  const int count = little_endian(head + 8, 2);
  if (count < 0 || count > VOICE_COUNT_LIMIT)
    return refuse("the file counts " + std::to_string(count) + " clips; a voice file holds at most " +
                  std::to_string(VOICE_COUNT_LIMIT));

  // The index records, checked before any page is read.
  VoiceFile voice;
  std::int64_t total_pages = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char record[6];
    if (read_bytes(file.get(), record, sizeof record) != sizeof record)
      return refuse("the file ends inside the index of its clips (clip " + std::to_string(i + 1) + ")");
    const int number = little_endian(record, 2);
    const std::int32_t size = little_endian(record + 2, 4);
    if (number < 0 || number > VOICE_SLOTS)
      return refuse("clip " + std::to_string(i + 1) + " has the voice number " + std::to_string(number) +
                    "; numbers go from 0 to " + std::to_string(VOICE_SLOTS));
    if (size < 0) return refuse("clip " + std::to_string(i + 1) + " has a negative size");
    // Sizes are truncated to whole pages: 2047 characters count as one page.
    const int pages = static_cast<int>(size / static_cast<std::int32_t>(PAGE_CHARS));
    voice.clips.push_back({number, pages});
    total_pages += pages;
  }
  // The sum is kept in 64 bits and checked before the reserve below, so a huge size in the index
  // is refused before any memory is taken for pages.
  if (total_pages > max_pages)
    return refuse("the clips fill " + std::to_string(total_pages) + " pages; the wave area holds " +
                  std::to_string(max_pages));

  voice.pages.reserve(static_cast<std::size_t>(total_pages));
  for (std::int64_t k = 0; k < total_pages; ++k) {
    std::string page(PAGE_CHARS, '\0');
    if (read_bytes(file.get(), page.data(), page.size()) != page.size())
      return refuse("the file ends inside page " + std::to_string(k + 1) + " of " +
                    std::to_string(total_pages) + " of its clips");
    if (!is_page_text(page))
      return refuse("page " + std::to_string(k + 1) + " of the clips holds '$' or '*', which the device "
                    "takes as the frame's edges");
    voice.pages.push_back(std::move(page));
  }
  return voice;
}

}  // namespace formats
