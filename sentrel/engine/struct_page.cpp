/*
 * Converts between the engine's counts, area ranges, voice index and device settings and the
 * 1024-character text of device page 0, and sums up a received page 0 in words. build_struct_page
 * and read_struct_page use the same character positions. Numbers go out through number_field and
 * come back through swap_pairs, so both directions agree on least-significant-byte-first order.
 */
#include "sentrel/engine/struct_page.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace sentrel::engine {

namespace {

// The page holds these names as hex text, 16 characters each, and they are compared only after
// hex_to_text and upper-casing.
const std::string BASE_NAME = "DATABASE";
const std::string USER_NAME = "USERDATA";
const std::string WAVE_NAME = "WAVEDATA";

// Positions count from 1, as field() takes them: 96 characters of area blocks and 150
// four-character voice slots end at 696, and the seven settings fill 697..710.
constexpr int SETTINGS_AT = 697;       // first character (from 1) of setting1
constexpr int SETTING_BLOCK_AT = 711;  // first character of the settings block
constexpr int SETTING_BLOCK_CHARS = 64;

// Characters first..first+count-1 (from 1) of the page, fewer when the page is shorter.
std::string_view field(std::string_view page, int first, int count) {
  // A start past the end gives an empty field instead of a throw from substr, and substr itself
  // shortens a count that runs past the end.
  const auto start = static_cast<std::size_t>(first - 1);
  if (start >= page.size()) return {};
  return page.substr(start, static_cast<std::size_t>(count));
}

// Fixed-width text: a shorter text is filled with blanks, a longer one cut.
std::string fixed(std::string_view text, int width) { return pad_right(text, " ", width); }

// Gives 32 characters for an eight-letter name, for example DATABASE, 1234, 2001, 4095 giving
// 4441544142415345D2040000D107FF0F.
std::string area_block(const std::string& name, std::int32_t count, const FlashArea& area) {
  return text_to_hex(name) + number_field(count, 8) + number_field(area.first_page, 4) +
         number_field(area.last_page, 4);
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A setting outside its range becomes its default; one inside keeps its characters.
void sanitise(std::string& setting, int low, int high, const char* fallback) {
  // Unreadable characters do not by themselves reject a setting: the tests show "7Z" reading as 7
  // and "ZZ" as 0, and both are kept as received.
  const std::int32_t value = hex_value(setting);
  if (value < low || value > high) setting = fallback;
}

}  // namespace

std::string hex_digits(std::int32_t x) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // The unsigned cast turns a negative value into its 32-bit two's complement, so -2 gives
  // FFFFFFFE; digits come from the low nibble and are inserted at the front.
  auto u = static_cast<std::uint32_t>(x);
  if (u == 0) return "0";
  std::string out;
  while (u != 0) {
    out.insert(out.begin(), digits[u & 0x0F]);
    u >>= 4;
  }
  return out;
}

std::string number_field(std::int32_t x, int width) {
  return swap_pairs(pad_left(hex_digits(x), "0", width));
}

std::string build_struct_page(const EngineData& data) {
  std::string page;
  page.reserve(PAGE_CHARS);
  page += area_block(BASE_NAME, data.BaseArea.record_count, data.BaseArea);
  page += area_block(USER_NAME, data.UserArea.record_count, data.UserArea);
  page += area_block(WAVE_NAME, data.WaveArea.voice_count, data.WaveArea);
  for (int k = 1; k <= VOICE_SLOTS; ++k) page += number_field(data.WaveIndex[k], 4);
  const DeviceSettings& s = data.settings;
  for (const std::string* setting :
       {&s.setting1, &s.setting2, &s.setting3, &s.setting4, &s.setting5, &s.setting6, &s.setting7})
    page += fixed(*setting, 2);
  page += fixed(s.setting_block, SETTING_BLOCK_CHARS);
  // With the standard widths the page is 774 characters here, and the F fill brings it to 1024.
  return pad_right(page, "F", PAGE_CHARS);
}

void read_struct_page(EngineData& data, std::string_view page) {
  const std::string_view base_name = field(page, 1, 16);
  const std::string_view user_name = field(page, 33, 16);
  const std::string_view wave_name = field(page, 65, 16);
  std::string base_count = swap_pairs(field(page, 17, 8));
  std::string user_count = swap_pairs(field(page, 49, 8));
  std::string wave_count = swap_pairs(field(page, 81, 8));

  // The voice index is taken before the names are checked, and a rejected page clears it again
  // below.
  for (int k = 1; k <= VOICE_SLOTS; ++k) {
    const std::int32_t first = hex_value(swap_pairs(field(page, 97 + 4 * (k - 1), 4)));
    // A slot that hex_value reads as negative, as 8000 and FFFF do in the tests, is stored as 0.
    data.WaveIndex[k] = first < 0 ? 0 : first;
  }

  DeviceSettings& s = data.settings;
  std::array<std::string*, 7> settings = {&s.setting1, &s.setting2, &s.setting3, &s.setting4,
                                          &s.setting5, &s.setting6, &s.setting7};
  for (int i = 0; i < 7; ++i) *settings[i] = fixed(field(page, SETTINGS_AT + 2 * i, 2), 2);
  s.setting_block = fixed(field(page, SETTING_BLOCK_AT, SETTING_BLOCK_CHARS), SETTING_BLOCK_CHARS);
  sanitise(s.setting1, 0, 1, "00");
  sanitise(s.setting2, 0, 4, "00");
  sanitise(s.setting4, 30, 250, "82");
  sanitise(s.setting3, 0, 1, "01");
  sanitise(s.setting5, 0, 8, "04");
  sanitise(s.setting7, 0, 1, "00");
  sanitise(s.setting6, 0, 25, "12");

  const bool accepted = upper(hex_to_text(base_name)) == BASE_NAME &&
                        upper(hex_to_text(user_name)) == USER_NAME &&
                        upper(hex_to_text(wave_name)) == WAVE_NAME;
  // hex_to_long may throw OverflowError in these three checks. No count has been assigned yet and
  // the ranges are reset only afterwards, so a throw leaves counts and ranges unchanged.
  if (accepted) {
    if (hex_to_long(user_count) > USER_RECORD_LIMIT) user_count = "00000000";
    if (hex_to_long(wave_count) > VOICE_COUNT_LIMIT) wave_count = "00000000";
    if (hex_to_long(base_count) > BASE_RECORD_LIMIT) base_count = "00000000";
    data.UserArea.record_count = hex_to_long(user_count);
    data.BaseArea.record_count = hex_to_long(base_count);
    data.WaveArea.voice_count = hex_to_long(wave_count);
  } else {
    data.UserArea.record_count = 0;
    data.WaveArea.voice_count = 0;
    data.BaseArea.record_count = 0;
    data.clear_wave_index();
  }
  data.reset_area_ranges();
}

std::string describe_struct_page(std::string_view page) {
  const bool named = upper(hex_to_text(field(page, 1, 16))) == BASE_NAME &&
                     upper(hex_to_text(field(page, 33, 16))) == USER_NAME &&
                     upper(hex_to_text(field(page, 65, 16))) == WAVE_NAME;
  if (!named) return "does not describe the areas";
  const auto count = [&](int first) {
    // The value is built digit by digit in 64 bits, so an eight-digit field cannot overflow here,
    // and a digit rated below 0 counts as 0. For example, D2040000 swaps to 000004D2, which is
    // 1234.
    std::uint64_t value = 0;
    for (const char c : swap_pairs(field(page, first, 8)))
      value = value * 16 + static_cast<std::uint64_t>(std::max(0, hex_value(std::string(1, c))));
    return std::to_string(value);
  };
  return "counts " + count(17) + " base records, " + count(49) + " user records and " + count(81) +
         " voices";
}

}  // namespace sentrel::engine
