// The structure-info page (device page 0): what the areas hold, the voice index and the
// device settings, as 1024 hexadecimal characters. Numbers are written least significant
// byte first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sentrel/engine/state.h"

namespace sentrel::engine {

// x in upper-case hexadecimal without leading zeros; a negative value as the eight digits
// of its 32-bit two's complement.
std::string hex_digits(std::int32_t x);
// x as a number field of width 8 or 4: left-padded with "0" (cut to the leftmost digits
// when longer), then with its byte pairs reversed.
std::string number_field(std::int32_t x, int width);

// Page 0 built from the counts, ranges, voice index and settings: always 1024 characters.
std::string build_struct_page(const EngineData& data);

// Reads a page 0 into the counts, the voice index and the settings, sanitising them, and
// resets the area ranges. Names that do not match clear the counts and the voice index.
// Throws OverflowError when a count field does not fit 32 bits; the voice index and the
// settings have been taken by then, the counts and the ranges are unchanged.
void read_struct_page(EngineData& data, std::string_view page);

// What a page 0 claims, as the end of a sentence about the device's page 0: "counts 66 base
// records, 65 user records and 2 voices", or "does not describe the areas" when its area
// names are not there. The counts are taken as they stand, unsanitised.
std::string describe_struct_page(std::string_view page);

}  // namespace sentrel::engine
