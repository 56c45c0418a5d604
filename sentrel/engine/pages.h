// Page buffers and the hexadecimal text rules of the transfer engine.
//
// All device data is text: a page of flash (512 bytes) is a string of 1024 hexadecimal
// characters, a record is 16 of them. The buffers below have fixed capacities; every
// access by index is checked and an index beyond the capacity throws std::out_of_range,
// so no caller can write past a buffer.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "formats/page_image.h"
#include "formats/record_file.h"
#include "formats/voice_file.h"

namespace sentrel::engine {

// The page and record sizes are the files' (formats/), as ints for the engine's arithmetic.
inline constexpr int PAGE_CHARS = static_cast<int>(formats::PAGE_CHARS);
inline constexpr int RECORD_CHARS = static_cast<int>(formats::RECORD_CHARS);
inline constexpr int RECORDS_PER_PAGE = static_cast<int>(formats::RECORDS_PER_PAGE);
using formats::EMPTY_RECORD;
inline constexpr int DEVICE_PAGES = 4096;     // pages 0..4095
inline constexpr int LAST_DEVICE_PAGE = DEVICE_PAGES - 1;

// Capacities of the page buffers (hard limits).
inline constexpr int USER_AREA_CAPACITY = 17;
inline constexpr int WAVE_AREA_CAPACITY = 3001;
inline constexpr int BASE_AREA_CAPACITY = 3001;
inline constexpr int TRANSFER_CAPACITY = 4097;

// Page ranges of the three areas; page 0 (the structure-info page) belongs to none.
inline constexpr int USER_FIRST_PAGE = 1;
inline constexpr int USER_LAST_PAGE = 15;
inline constexpr int WAVE_FIRST_PAGE = 16;
inline constexpr int WAVE_LAST_PAGE = 2000;
inline constexpr int BASE_FIRST_PAGE = 2001;
inline constexpr int BASE_LAST_PAGE = 4095;

// Limits of the counts carried by the structure-info page.
inline constexpr int USER_RECORD_LIMIT = 960;     // 15 pages x 64
inline constexpr int VOICE_COUNT_LIMIT = formats::VOICE_COUNT_LIMIT;
inline constexpr int BASE_RECORD_LIMIT = 133120;  // 2080 pages x 64
inline constexpr int VOICE_SLOTS = VOICE_COUNT_LIMIT;         // WaveIndex entries 1..150

// A fixed-capacity array of page strings, indexed from 0. Its size never changes.
class PageBuffer {
 public:
  explicit PageBuffer(int capacity) : pages_(static_cast<std::size_t>(capacity)) {}

  int capacity() const { return static_cast<int>(pages_.size()); }
  // Checked access: an index outside 0..capacity-1 throws std::out_of_range.
  std::string& at(int index) { return pages_.at(checked(index)); }
  const std::string& at(int index) const { return pages_.at(checked(index)); }
  std::string& operator[](int index) { return at(index); }
  const std::string& operator[](int index) const { return at(index); }
  // Empties every page string.
  void clear() {
    for (auto& page : pages_) page.clear();
  }

 private:
  std::size_t checked(int index) const {
    if (index < 0 || index >= capacity())
      throw std::out_of_range("page index " + std::to_string(index) + " outside the buffer of " +
                              std::to_string(capacity()) + " pages");
    return static_cast<std::size_t>(index);
  }
  std::vector<std::string> pages_;
};

// One area of the device's flash with its page buffer.
struct FlashArea {
  explicit FlashArea(int capacity) : pages(capacity) {}

  std::int32_t first_page = 0;
  std::int32_t last_page = 0;
  std::int32_t record_count = 0;  // position of the last non-empty record
  PageBuffer pages;               // filled from index 0
  std::int32_t page_count = 0;    // valid entries of pages, from index 0
};

struct WaveFlashArea : FlashArea {
  using FlashArea::FlashArea;
  std::int32_t voice_count = 0;  // number of voice clips
};

// First device page of voice clip k (1..150), 0 when there is no clip k.
class WaveIndexTable {
 public:
  // Checked access: k outside 1..150 throws std::out_of_range.
  std::int32_t& operator[](int k) { return entries_.at(checked(k)); }
  std::int32_t operator[](int k) const { return entries_.at(checked(k)); }
  void clear() { entries_.assign(entries_.size(), 0); }

 private:
  static std::size_t checked(int k) {
    if (k < 1 || k > VOICE_SLOTS)
      throw std::out_of_range("voice number " + std::to_string(k) + " outside 1.." +
                              std::to_string(VOICE_SLOTS));
    return static_cast<std::size_t>(k - 1);
  }
  std::vector<std::int32_t> entries_ = std::vector<std::int32_t>(VOICE_SLOTS, 0);
};

// hex_to_long's error: the value does not fit a 32-bit signed integer. what() is "Overflow".
struct OverflowError : std::overflow_error {
  OverflowError() : std::overflow_error("Overflow") {}
};

// Hexadecimal codes of the characters (bytes, Latin-1), upper case, no leading zeros:
// a tab gives "9", "A" gives "41".
std::string text_to_hex(std::string_view text);
// The characters that the two-character pairs encode (each read by hex_value). A final
// single character of an odd length is read on its own.
std::string hex_to_text(std::string_view hex);
// The two-character pairs in reverse order (an odd final character is a part of its own).
std::string swap_pairs(std::string_view hex);
// The text right-aligned in width with the fill repeated in front, or its first width
// characters. A width below 1 gives "".
std::string pad_left(std::string_view text, std::string_view fill, int width);
// The text left-aligned in width followed by the fill repeated, or its first width characters.
std::string pad_right(std::string_view text, std::string_view fill, int width);
// Reads up to 8 digits ("0".."9", letters count from "A" = 10 on, anything else 0).
// Throws OverflowError when the value exceeds 2147483647.
std::int32_t hex_to_long(std::string_view hex);
// The value of a hexadecimal literal: blanks ignored, digits read up to the first other
// character, up to four digits as a 16-bit two's complement value (FFFF gives -1),
// five to eight as 32-bit. No digit gives 0.
std::int32_t hex_value(std::string_view text);
// Position (from 1) of the last record that is not exactly EMPTY_RECORD in pages 0..n-1,
// or 0. n beyond the buffer's capacity throws std::out_of_range.
std::int32_t count_used_records(const PageBuffer& pages, int n);

}  // namespace sentrel::engine
