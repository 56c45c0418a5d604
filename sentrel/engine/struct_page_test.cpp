/*
 * Checks the page 0 layout against worked examples: byte-reversed number fields, a full page built
 * from known data, and reading erased, accepted, misnamed and overflowing pages. It also covers
 * the count limits, each setting's range and the settings block. page_with places names and raw
 * count fields on an erased page, and span reads 1-based ranges.
 */
#include "sentrel/engine/struct_page.h"

#include <gtest/gtest.h>

#include <string>

namespace sentrel::engine {
namespace {

// Characters first..last (from 1) of a page.
std::string span(const std::string& page, int first, int last) {
  // Converts the inclusive 1-based range to substr's 0-based start and length, so span(page, 97,
  // 108) is substr(96, 12).
  return page.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(last - first + 1));
}

// An erased page: its name fields hold no area names, so reading it takes the rejected path.
const std::string ERASED(1024, 'F');

// A page with the three names and the given count fields (already in device order).
std::string page_with(const std::string& base_count, const std::string& user_count,
                      const std::string& wave_count) {
  // The 0-based offsets 0, 16, 32, 48, 64 and 80 are the 1-based names and counts at 1, 17, 33,
  // 49, 65 and 81. Everything from 97 on, including voice slots and settings, stays F.
  std::string page = ERASED;
  page.replace(0, 16, text_to_hex("DATABASE"));
  page.replace(16, 8, base_count);
  page.replace(32, 16, text_to_hex("USERDATA"));
  page.replace(48, 8, user_count);
  page.replace(64, 16, text_to_hex("WAVEDATA"));
  page.replace(80, 8, wave_count);
  return page;
}

TEST(StructPage, NumberFieldsAreLeastSignificantByteFirst) {
  // 1234 is 4D2, padded to 000004D2 and reversed pair by pair; 2001 is 7D1, giving 07D1 and then
  // D107.
  EXPECT_EQ(number_field(1234, 8), "D2040000");
  EXPECT_EQ(number_field(2001, 4), "D107");
  EXPECT_EQ(number_field(0, 8), "00000000");
  EXPECT_EQ(number_field(-1, 8), "FFFFFFFF");
  EXPECT_EQ(number_field(0x12345, 4), "3412");  // the leftmost digits are kept
  EXPECT_EQ(hex_digits(-2), "FFFFFFFE");
}

TEST(StructPage, BuildsTheWorkedExample) {
  EngineData data;
  data.BaseArea.record_count = 1234;
  data.UserArea.record_count = 100;
  data.WaveArea.voice_count = 3;
  data.WaveIndex[1] = 16;
  data.WaveIndex[2] = 40;
  data.WaveIndex[3] = 41;

  const std::string page = build_struct_page(data);
  ASSERT_EQ(page.size(), 1024u);
  // Each block is name, count, first page and last page. The constructor's ranges here are base
  // 2001..4095 (D107, FF0F), user 1..15 and wave 16..2000.
  EXPECT_EQ(span(page, 1, 32), "4441544142415345D2040000D107FF0F");
  EXPECT_EQ(span(page, 33, 64), "55534552444154416400000001000F00");
  EXPECT_EQ(span(page, 65, 96), "5741564544415441030000001000D007");
  EXPECT_EQ(span(page, 97, 108), "100028002900");
  // Slots 4..150 are 0 and each is written as 0000: 147 slots give 588 characters.
  EXPECT_EQ(span(page, 109, 696), std::string(588, '0'));
  EXPECT_EQ(span(page, 697, 710), "00000182041200");  // the starting settings
  EXPECT_EQ(span(page, 711, 1024), std::string(314, 'F'));
}

TEST(StructPage, ReadingAnErasedPageClearsAndGivesTheDefaults) {
  EngineData data;
  data.BaseArea.record_count = 5;
  data.UserArea.record_count = 6;
  data.WaveArea.voice_count = 7;
  data.WaveIndex[9] = 99;
  data.BaseArea.first_page = 0;
  data.settings.setting1 = "01";

  // FF is outside every setting's range, so each setting falls back to its default. The names
  // fail, so the counts and slot 9 are cleared, and first_page returns to 2001 because the ranges
  // are reset on this path too.
  read_struct_page(data, ERASED);
  EXPECT_EQ(data.BaseArea.record_count, 0);
  EXPECT_EQ(data.UserArea.record_count, 0);
  EXPECT_EQ(data.WaveArea.voice_count, 0);
  EXPECT_EQ(data.WaveIndex[9], 0);
  EXPECT_EQ(data.BaseArea.first_page, 2001);
  const DeviceSettings& s = data.settings;
  EXPECT_EQ(s.setting1 + s.setting2 + s.setting3 + s.setting4 + s.setting5 + s.setting6 + s.setting7,
            "00000182041200");
  EXPECT_EQ(s.setting_block, std::string(64, 'F'));

  const std::string page = build_struct_page(data);
  EXPECT_EQ(span(page, 1, 32), "444154414241534500000000D107FF0F");
  EXPECT_EQ(span(page, 33, 64), "55534552444154410000000001000F00");
  EXPECT_EQ(span(page, 65, 96), "5741564544415441000000001000D007");
  EXPECT_EQ(span(page, 97, 696), std::string(600, '0'));
  EXPECT_EQ(span(page, 697, 710), "00000182041200");
  EXPECT_EQ(span(page, 711, 1024), std::string(314, 'F'));
}

TEST(StructPage, AcceptedPageGivesItsCountsAndVoiceIndex) {
  std::string page = page_with("D2040000", "64000000", "03000000");
  // Characters 97..108 are slots 1..3, holding 16, 40 and 41 in device order.
  page.replace(96, 12, "100028002900");
  page.replace(108, 4, "FF7F");  // 7FFF after the swap: kept
  page.replace(112, 4, "0080");  // 8000 after the swap: negative, stored as 0
  EngineData data;
  read_struct_page(data, page);
  EXPECT_EQ(data.BaseArea.record_count, 1234);
  EXPECT_EQ(data.UserArea.record_count, 100);
  EXPECT_EQ(data.WaveArea.voice_count, 3);
  EXPECT_EQ(data.WaveIndex[1], 16);
  EXPECT_EQ(data.WaveIndex[3], 41);
  EXPECT_EQ(data.WaveIndex[4], 32767);
  EXPECT_EQ(data.WaveIndex[5], 0);
  EXPECT_EQ(data.WaveIndex[6], 0);  // FFFF, erased
}

TEST(StructPage, LowerCaseNamesAreAccepted) {
  std::string page = page_with("01000000", "02000000", "03000000");
  // upper() is applied to the decoded names, so lower-case names match.
  page.replace(0, 16, text_to_hex("database"));
  page.replace(32, 16, text_to_hex("userdata"));
  page.replace(64, 16, text_to_hex("wavedata"));
  EngineData data;
  read_struct_page(data, page);
  EXPECT_EQ(data.BaseArea.record_count, 1);
  EXPECT_EQ(data.UserArea.record_count, 2);
  EXPECT_EQ(data.WaveArea.voice_count, 3);
}

TEST(StructPage, OneWrongNameClearsEverything) {
  std::string page = page_with("01000000", "02000000", "03000000");
  page.replace(32, 16, text_to_hex("USERDATX"));
  // Slot 1 is set to 16, but the rejected names clear the whole index, so it reads back 0.
  page.replace(96, 4, "1000");
  EngineData data;
  read_struct_page(data, page);
  EXPECT_EQ(data.BaseArea.record_count + data.UserArea.record_count + data.WaveArea.voice_count, 0);
  EXPECT_EQ(data.WaveIndex[1], 0);
}

TEST(StructPage, CountsOverTheirLimitsBecomeZero) {
  struct Case {
    int base, user, wave;
    int expected_base, expected_user, expected_wave;
  };
  // The first case sits exactly on the limits 133120, 960 and 150 and is kept. One more zeroes a
  // count, and the third case shows each count is checked on its own.
  const Case cases[] = {
      {133120, 960, 150, 133120, 960, 150},
      {133121, 961, 151, 0, 0, 0},
      {133121, 5, 6, 0, 5, 6},
  };
  for (const auto& c : cases) {
    EngineData data;
    read_struct_page(data, page_with(number_field(c.base, 8), number_field(c.user, 8),
                                     number_field(c.wave, 8)));
    EXPECT_EQ(data.BaseArea.record_count, c.expected_base) << c.base;
    EXPECT_EQ(data.UserArea.record_count, c.expected_user) << c.user;
    EXPECT_EQ(data.WaveArea.voice_count, c.expected_wave) << c.wave;
  }
}

TEST(StructPage, SettingsAreSanitisedOneByOne) {
  struct Case {
    int setting;           // 1..7
    std::string received;  // two characters
    std::string kept;      // what is held afterwards
  };
  // The edges tested are setting1 0..1, setting2 0..4, setting3 0..1, setting4 30..250 (1e is 30,
  // FA is 250), setting5 0..8, setting6 0..25 (19 is 25) and setting7 0..1. A kept value keeps its
  // received characters, lower case included.
  const Case cases[] = {
      {1, "01", "01"}, {1, "02", "00"}, {2, "04", "04"}, {2, "05", "00"}, {3, "00", "00"},
      {3, "02", "01"}, {4, "1e", "1e"}, {4, "1D", "82"}, {4, "FA", "FA"}, {4, "FB", "82"},
      {5, "08", "08"}, {5, "09", "04"}, {6, "19", "19"}, {6, "1A", "12"}, {7, "01", "01"},
      {7, "FF", "00"},
      {5, "7Z", "7Z"},  // read as its leading digit, 7: within range, kept as received
      {5, "9Z", "04"},  // read as 9: out of range
      {1, "ZZ", "ZZ"},  // no hexadecimal digit reads as 0: within range, kept
  };
  for (const auto& c : cases) {
    std::string page = page_with("00000000", "00000000", "00000000");
    // Offset 696 + 2*(setting-1) is character 697 for setting 1, 699 for setting 2, and so on.
    page.replace(static_cast<std::size_t>(696 + 2 * (c.setting - 1)), 2, c.received);
    EngineData data;
    read_struct_page(data, page);
    const DeviceSettings& s = data.settings;
    const std::string held[] = {s.setting1, s.setting2, s.setting3, s.setting4,
                                s.setting5, s.setting6, s.setting7};
    EXPECT_EQ(held[c.setting - 1], c.kept) << "setting" << c.setting << " " << c.received;
  }
}

TEST(StructPage, SettingBlockIsCopiedThrough) {
  std::string page = page_with("00000000", "00000000", "00000000");
  const std::string block = "0123456789ABCDEF0123456789abcdef0123456789ABCDEF0123456789ABCDEF";
  // Offset 710 is character 711. The block is never sanitised, so its lower-case run survives both
  // the read and the rebuild.
  page.replace(710, 64, block);
  EngineData data;
  read_struct_page(data, page);
  EXPECT_EQ(data.settings.setting_block, block);
  EXPECT_EQ(span(build_struct_page(data), 711, 774), block);
}

TEST(StructPage, OverflowStopsAfterTheVoiceIndexAndSettings) {
  // After swap_pairs the base field reads 80000000, which makes hex_to_long throw; by then slot 1
  // and setting1 are already stored.
  std::string page = page_with("00000080", "01000000", "01000000");  // base 80000000
  page.replace(96, 4, "1000");
  page.replace(696, 2, "01");
  EngineData data;
  // These values differ from what a completed read would leave, so the checks below show that no
  // count or range was assigned.
  data.BaseArea.record_count = 11;
  data.UserArea.record_count = 12;
  data.BaseArea.first_page = 0;
  EXPECT_THROW(read_struct_page(data, page), OverflowError);
  EXPECT_EQ(data.WaveIndex[1], 16);
  EXPECT_EQ(data.settings.setting1, "01");
  EXPECT_EQ(data.BaseArea.record_count, 11);
  EXPECT_EQ(data.UserArea.record_count, 12);
  EXPECT_EQ(data.BaseArea.first_page, 0);  // the ranges were not reset
}

TEST(StructPage, BuiltPageIsAlways1024CharactersEndingInF) {
  EngineData data;
  // The widths hold for any input length: "1" gets one blank, and 80 A are cut to 64, leaving 250
  // F for characters 775..1024.
  data.settings.setting1 = "1";                        // short: filled with a blank
  data.settings.setting_block = std::string(80, 'A');  // long: cut
  const std::string page = build_struct_page(data);
  ASSERT_EQ(page.size(), 1024u);
  EXPECT_EQ(span(page, 697, 698), "1 ");
  EXPECT_EQ(span(page, 711, 774), std::string(64, 'A'));
  EXPECT_EQ(span(page, 775, 1024), std::string(250, 'F'));
}

}  // namespace
}  // namespace sentrel::engine
