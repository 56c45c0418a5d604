/*
 * Checks the hexadecimal text rules, the padding and both number readers against worked values. It
 * also checks the record count on small page buffers, the index limits of the page buffers and of
 * the wave index, and the starting state of EngineData. Each table-driven case streams its input
 * into the failure message.
 */
#include "sentrel/engine/pages.h"

#include <gtest/gtest.h>

#include <string>

#include "sentrel/engine/state.h"

namespace sentrel::engine {
namespace {

struct TextCase {
  std::string input;
  std::string expected;
};

// Codes below 16 lose their leading zero, so a tab gives "9" and a NUL gives "0".
TEST(TextToHex, WritesEachCodeWithoutLeadingZeros) {
  const TextCase cases[] = {
      {"DATABASE", "4441544142415345"},
      {"USERDATA", "5553455244415441"},
      {"WAVEDATA", "5741564544415441"},
      {"\t", "9"},
      {std::string(1, '\0'), "0"},
      {"\xE9", "E9"},  // Latin-1 e acute
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_to_hex(c.input), c.expected) << c.input;
}

// "ZZ41" shows that a pair without a hexadecimal digit becomes a NUL and the decoding goes on. The
// round trip uses letters, whose codes all take two digits.
TEST(HexToText, DecodesPairsAndIsTheInverseOfTextToHex) {
  const TextCase cases[] = {
      {"4441544142415345", "DATABASE"},
      {"6461746162617365", "database"},
      {"E9", "\xE9"},
      {"", ""},
      {"ZZ41", std::string("\0A", 2)},  // no hexadecimal digit reads as 0
  };
  for (const auto& c : cases) EXPECT_EQ(hex_to_text(c.input), c.expected) << c.input;
  EXPECT_EQ(hex_to_text(text_to_hex("USERDATA")), "USERDATA");
}

// An odd length keeps its final character as a part of its own. Swapping an even-length string
// twice restores it.
TEST(SwapPairs, ReversesTwoCharacterParts) {
  const TextCase cases[] = {
      {"0001", "0100"}, {"000003C0", "C0030000"}, {"ABCDE", "ECDAB"}, {"", ""},
      {"A", "A"},       {"000004D2", "D2040000"}, {"07D1", "D107"},
  };
  for (const auto& c : cases) EXPECT_EQ(swap_pairs(c.input), c.expected) << c.input;
  EXPECT_EQ(swap_pairs(swap_pairs("12345678")), "12345678");
}

struct PadCase {
  std::string text;
  std::string fill;
  int width;
  std::string left;
  std::string right;
};

// The rows cover cutting to the width, a two-character fill cut short ("xyx"), an empty fill that
// leaves the text unpadded, and width 0.
TEST(Pad, AlignsInTheWidthOrCuts) {
  const PadCase cases[] = {
      {"7D0", "0", 4, "07D0", "7D00"},
      {"12345", "0", 4, "1234", "1234"},
      {"", "0", 4, "0000", "0000"},
      {"7", "", 4, "7", "7"},
      {"ABC", "F", 6, "FFFABC", "ABCFFF"},
      {"AB", "xy", 5, "xyxAB", "ABxyx"},
      {"ABC", "0", 0, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pad_left(c.text, c.fill, c.width), c.left) << c.text << " width " << c.width;
    EXPECT_EQ(pad_right(c.text, c.fill, c.width), c.right) << c.text << " width " << c.width;
  }
  // 1100 characters cut to 1024, one page's length, keep only the leading A's.
  const std::string long_text = std::string(1024, 'A') + std::string(76, 'B');
  EXPECT_EQ(pad_right(long_text, "F", 1024), std::string(1024, 'A'));
}

// "G" in the fourth place from the right gives 16 * 4096 = 65536, and the minus sign of "-1" reads
// as 0.
TEST(HexToLong, ReadsItsOwnDigitRule) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"7FFFFFFF", 2147483647}, {"00000ff0", 4080}, {"0000G000", 65536}, {"", 0},
      {"000004D2", 1234},       {"Z", 35},          {"-1", 1},           {"00000000", 0},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(hex_to_long(text), value) << text;
}

// Catching std::exception shows that OverflowError reaches a handler for the standard base.
// "Z0000000" overflows because 35 * 16^7 exceeds INT32_MAX.
TEST(HexToLong, OverflowIsAnErrorTheCallerCanCatch) {
  for (const char* text : {"80000000", "FFFFFFFF", "8FFFFFFF", "Z0000000"}) {
    try {
      hex_to_long(text);
      ADD_FAILURE() << text << " did not overflow";
    } catch (const std::exception& error) {
      EXPECT_STREQ(error.what(), "Overflow") << text;
    }
  }
}

// "1G" stops at G, "0 1" skips the blank, and four digits or fewer read as 16-bit, so "8000" is
// negative.
TEST(HexValue, ReadsAHexadecimalLiteral) {
  const std::pair<std::string, std::int32_t> cases[] = {
      {"FFFF", -1}, {"8000", -32768}, {"7FFF", 32767}, {"FF", 255}, {"", 0},  {"1G", 1},
      {"1e", 30},   {"  ", 0},        {"0 1", 1},      {"ZZ", 0},   {"FFFFF", 1048575},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(hex_value(text), value) << '"' << text << '"';
}

// Fills the buffer from index 0. A list longer than the capacity throws from the checked
// operator[].
PageBuffer pages_of(std::initializer_list<std::string> pages, int capacity = 4) {
  PageBuffer buffer(capacity);
  int i = 0;
  for (const auto& page : pages) buffer[i++] = page;
  return buffer;
}

std::string empty_page() { return std::string(1024, 'F'); }

TEST(CountUsedRecords, GivesThePositionOfTheLastNonEmptyRecord) {
  std::string first_used = empty_page();
  first_used.replace(0, 16, "0123456789ABCDEF");
  std::string last_used = empty_page();
  // Offset 1008 starts the 64th and last record.
  last_used.replace(1008, 16, "0000000000000000");
  std::string lower_case = empty_page();
  // Record index 9 at offset 144 gives position 10. Lower-case f's differ from EMPTY_RECORD under
  // the exact comparison.
  lower_case.replace(16 * 9, 16, "ffffffffffffffff");

  struct Case {
    const char* name;
    PageBuffer pages;
    int n;
    int expected;
  };
  // The "" page leaves all 64 records of page 1 counted, which gives 128. The 20-character page
  // has an empty first record, a 4-character second record and none after, so its count reaches
  // 64.
  const Case cases[] = {
      {"all empty", pages_of({empty_page(), empty_page()}), 2, 0},
      {"no pages", pages_of({first_used}), 0, 0},
      {"first record of page 0", pages_of({first_used, empty_page()}), 2, 1},
      {"last record of the last page", pages_of({empty_page(), empty_page(), last_used}), 3, 192},
      {"empty page string counts all its records", pages_of({empty_page(), ""}), 2, 128},
      {"lower case is used", pages_of({lower_case}), 1, 10},
      {"records missing from a short page count as used", pages_of({std::string(20, 'F')}), 1, 64},
      {"pages beyond n are not looked at", pages_of({empty_page(), first_used}), 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(count_used_records(c.pages, c.n), c.expected) << c.name;
}

TEST(PageBuffers, CapacitiesAreHardLimits) {
  EngineData data;
  EXPECT_EQ(data.UserArea.pages.capacity(), 17);
  EXPECT_EQ(data.WaveArea.pages.capacity(), 3001);
  EXPECT_EQ(data.BaseArea.pages.capacity(), 3001);
  EXPECT_EQ(data.TransferBuffer.capacity(), 4097);

  // Index 16 is the last of 17 pages. Each buffer accepts capacity - 1 and throws at its capacity.
  EXPECT_NO_THROW(data.UserArea.pages[16] = "x");
  EXPECT_THROW(data.UserArea.pages[17] = "x", std::out_of_range);
  EXPECT_THROW(data.BaseArea.pages.at(3001), std::out_of_range);
  EXPECT_THROW(data.TransferBuffer.at(-1), std::out_of_range);
  EXPECT_NO_THROW(data.TransferBuffer.at(4096));
  EXPECT_THROW(data.TransferBuffer.at(4097), std::out_of_range);
  // An n of 18 exceeds the capacity of 17, so it throws before any page is read.
  EXPECT_THROW(count_used_records(data.UserArea.pages, 18), std::out_of_range);

  // The wave index counts from 1, so 0 and 151 throw while 150 is accepted.
  EXPECT_THROW(data.WaveIndex[0], std::out_of_range);
  EXPECT_THROW(data.WaveIndex[151], std::out_of_range);
  EXPECT_NO_THROW(data.WaveIndex[150] = 7);
}

TEST(EngineData, StartsWithTheRangesSetAndEverythingElseEmpty) {
  EngineData data;
  EXPECT_EQ(std::make_pair(data.UserArea.first_page, data.UserArea.last_page), std::make_pair(1, 15));
  EXPECT_EQ(std::make_pair(data.WaveArea.first_page, data.WaveArea.last_page), std::make_pair(16, 2000));
  EXPECT_EQ(std::make_pair(data.BaseArea.first_page, data.BaseArea.last_page),
            std::make_pair(2001, 4095));
  EXPECT_EQ(data.state, STATE_NONE);
  EXPECT_EQ(data.UserArea.record_count + data.BaseArea.record_count + data.WaveArea.voice_count, 0);
  EXPECT_TRUE(data.TransferBuffer.at(0).empty());

  // Only the ranges are restored, and the changed record_count must survive.
  data.BaseArea.first_page = 7;
  data.BaseArea.record_count = 9;
  data.reset_area_ranges();
  EXPECT_EQ(data.BaseArea.first_page, 2001);
  EXPECT_EQ(data.BaseArea.record_count, 9);  // nothing but the ranges changes
}

TEST(EngineData, ClearWaveIndexZeroesAllEntries) {
  EngineData data;
  // k + 15 gives every entry a non-zero value, so the zeroing of each one can be seen.
  for (int k = 1; k <= 150; ++k) data.WaveIndex[k] = k + 15;
  data.clear_wave_index();
  for (int k = 1; k <= 150; ++k) EXPECT_EQ(data.WaveIndex[k], 0) << k;
}

}  // namespace
}  // namespace sentrel::engine
