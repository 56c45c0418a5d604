#include "formats/voice_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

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

std::optional<VoiceFile> read_voice_file(const std::filesystem::path& path, int max_pages) {
  // Opened without waiting on a pipe or a device that took the name after it was judged.
  std::unique_ptr<std::FILE, FileCloser> file(open_regular_file(path));
  if (!file) return std::nullopt;
  unsigned char head[10];
  if (read_bytes(file.get(), head, sizeof head) != sizeof head) return std::nullopt;
  if (std::string_view(reinterpret_cast<const char*>(head), 8) != "WAVEDATA") return std::nullopt;
  const int count = little_endian(head + 8, 2);
  if (count < 0 || count > VOICE_COUNT_LIMIT) return std::nullopt;

  // The index records, checked before any page is read.
  VoiceFile voice;
  std::int64_t total_pages = 0;
  for (int i = 0; i < count; ++i) {
    unsigned char record[6];
    if (read_bytes(file.get(), record, sizeof record) != sizeof record) return std::nullopt;
    const int number = little_endian(record, 2);
    const std::int32_t size = little_endian(record + 2, 4);
    if (number < 0 || number > VOICE_SLOTS || size < 0) return std::nullopt;
    const int pages = static_cast<int>(size / static_cast<std::int32_t>(PAGE_CHARS));
    voice.clips.push_back({number, pages});
    total_pages += pages;
  }
  if (total_pages > max_pages) return std::nullopt;

  voice.pages.reserve(static_cast<std::size_t>(total_pages));
  for (std::int64_t k = 0; k < total_pages; ++k) {
    std::string page(PAGE_CHARS, '\0');
    if (read_bytes(file.get(), page.data(), page.size()) != page.size()) return std::nullopt;
    if (!is_page_text(page)) return std::nullopt;
    voice.pages.push_back(std::move(page));
  }
  return voice;
}

}  // namespace formats
