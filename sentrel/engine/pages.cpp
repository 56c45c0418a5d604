/*
 * Converts device text to and from hexadecimal codes, reorders and pads hexadecimal strings, reads
 * them as 32-bit numbers under two different rules, and finds the last used record in a page
 * buffer. hex_to_text reads each pair with hex_value, and both pad functions build their fill with
 * repeated.
 */
#include "sentrel/engine/pages.h"

#include <cstdint>

namespace sentrel::engine {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string text_to_hex(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string hex;
  hex.reserve(text.size() * 2);
  for (char c : text) {
    const auto code = static_cast<unsigned char>(c);
    // Codes below 16 get a single digit, so a tab (9) gives "9" and a NUL gives "0".
    if (code >= 16) hex += digits[code >> 4];
    hex += digits[code & 0x0F];
  }
  return hex;
}

std::string hex_to_text(std::string_view hex) {
  std::string text;
  text.reserve(hex.size() / 2 + 1);
  while (!hex.empty()) {
    const auto pair = hex.substr(0, 2);
    // A pair such as "E9" reads as 233 and keeps its low byte. A pair with no leading hexadecimal
    // digit, such as "ZZ", reads as 0 and gives a NUL.
    text += static_cast<char>(static_cast<unsigned char>(hex_value(pair) & 0xFF));
    hex.remove_prefix(pair.size());
  }
  return text;
}

std::string swap_pairs(std::string_view hex) {
  std::string swapped;
  swapped.reserve(hex.size());
  // Parts from the left: the last part is the single final character of an odd length.
  std::size_t end = hex.size();
  std::size_t last_part = hex.size() % 2 == 1 ? 1 : 2;
  // Parts are cut from the right end. For "ABCDE" the first cut is "E" alone, then "CD", then
  // "AB", which gives "ECDAB".
  while (end > 0) {
    const std::size_t len = std::min(last_part, end);
    swapped.append(hex.substr(end - len, len));
    end -= len;
    last_part = 2;
  }
  return swapped;
}

namespace {

// An empty fill or a width below 1 gives "", which leaves the padded text without any fill.
std::string repeated(std::string_view fill, int width) {
  std::string out;
  if (fill.empty() || width <= 0) return out;
  out.reserve(fill.size() * static_cast<std::size_t>(width));
  for (int i = 0; i < width; ++i) out.append(fill);
  return out;
}

}  // namespace

std::string pad_left(std::string_view text, std::string_view fill, int width) {
  if (width <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  if (text.size() >= w) return std::string(text.substr(0, w));
  // Only width minus the text length characters of the repeated fill are used: "AB" with "xy" in
  // width 5 takes "xyx".
  std::string out = repeated(fill, width).substr(0, w - text.size());
  out.append(text);
  return out;
}

std::string pad_right(std::string_view text, std::string_view fill, int width) {
  if (width <= 0) return {};
  const auto w = static_cast<std::size_t>(width);
  if (text.size() >= w) return std::string(text.substr(0, w));
  std::string out(text);
  out.append(repeated(fill, width).substr(0, w - text.size()));
  return out;
}

std::int32_t hex_to_long(std::string_view hex) {
  std::int64_t value = 0;
  std::int64_t weight = 1;
  for (auto it = hex.rbegin(); it != hex.rend(); ++it) {
    auto code = static_cast<unsigned char>(*it);
    // Upper-case form in Latin-1: a..z and the accented small letters (not the division sign).
    if ((code >= 'a' && code <= 'z') || (code >= 0xE0 && code <= 0xFE && code != 0xF7))
      code = static_cast<unsigned char>(code - 32);
    std::int64_t digit = 0;
    // Codes up to '@' count only as 0..9 and otherwise read as 0. Above it, the code minus 55
    // makes 'A' 10, 'G' 16 and 'Z' 35.
    if (code <= 64) {
      digit = (code >= '0' && code <= '9') ? code - '0' : 0;
    } else {
      digit = static_cast<std::int64_t>(code) - 55;
    }
    // The weight grows past any 32-bit value after 8 digits; a non-zero digit there
    // overflows, a zero digit adds nothing.
    if (digit != 0) {
      if (weight > INT32_MAX) throw OverflowError();
      value += digit * weight;
      if (value > INT32_MAX) throw OverflowError();
    }
    // The weight stops at 16^8 once it passes INT32_MAX, so it stays within 64 bits however long
    // the text is.
    if (weight <= INT32_MAX) weight *= 16;
  }
  return static_cast<std::int32_t>(value);
}

std::int32_t hex_value(std::string_view text) {
  std::uint64_t value = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    const int d = hex_digit(c);
    if (d < 0) break;
    value = (value << 4) | static_cast<std::uint64_t>(d);
    value &= 0xFFFFFFFFull;
    ++digits;
  }
  if (digits == 0) return 0;
  // One to four digits are sign-extended from 16 bits, so "8000" gives -32768, while the five
  // digits of "FFFFF" give 1048575.
  if (digits <= 4) return static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

std::int32_t count_used_records(const PageBuffer& pages, int n) {
  if (n > pages.capacity())
    throw std::out_of_range("page count " + std::to_string(n) + " beyond the buffer of " +
                            std::to_string(pages.capacity()) + " pages");
  for (int p = n - 1; p >= 0; --p) {
    const std::string& page = pages.at(p);
    // The scan runs backwards from the last record of page n-1, so the first record found gives
    // the result. Record 64 of page 2 gives 2 * 64 + 64 = 192. An n of 0 or below skips the scan
    // and returns 0.
    for (int r = RECORDS_PER_PAGE; r >= 1; --r) {
      const std::size_t start = static_cast<std::size_t>(RECORD_CHARS) * (r - 1);
      // A record that starts past the page string's end becomes an empty view, and a short tail
      // becomes a shorter view. Neither equals EMPTY_RECORD, so both count as used.
      const std::string_view record =
          start < page.size() ? std::string_view(page).substr(start, RECORD_CHARS) : std::string_view();
      if (record != EMPTY_RECORD) return p * RECORDS_PER_PAGE + r;
    }
  }
  return 0;
}

}  // namespace sentrel::engine
