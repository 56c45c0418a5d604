// The state of the transfer engine, all in one place: the three areas, the transfer buffer
// and its cursor, the voice index, the device settings of page 0, the engine state and the
// progress bar. It lives as long as the program.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sentrel/engine/pages.h"

namespace sentrel::engine {

// What the engine waits for. The values are fixed; 1..3, 10 and 11 are not used.
enum EngineState : int {
  STATE_NONE = 0,          // no command sent since the program started
  STATE_READ_PAGE = 4,     // the reply to a page read
  STATE_WRITE_HEAD = 5,    // the acknowledgement of a write header
  STATE_WRITE_DATA = 6,    // the acknowledgement of page data
  STATE_STRUCT_HEAD = 7,   // the acknowledgement of the write header for page 0
  STATE_STRUCT_DATA = 8,   // the acknowledgement of the structure-info page data
  STATE_STRUCT_READ = 9,   // the reply to the read of page 0
  STATE_ERASE = 12,        // erase progress or the end of the erase
  STATE_IDLE = 13,         // a chain has ended
};

// What page 0 carries beyond the counts and the voice index: seven two-character settings
// and a 64-character block, held as text and written back as read (after sanitising).
// Until the first read of page 0 they hold the values a read of an erased page gives.
struct DeviceSettings {
  std::string setting1 = "00";
  std::string setting2 = "00";
  std::string setting3 = "01";
  std::string setting4 = "82";
  std::string setting5 = "04";
  std::string setting6 = "12";
  std::string setting7 = "00";
  std::string setting_block = std::string(64, 'F');
};

struct EngineData {
  EngineData() { reset_area_ranges(); }

  FlashArea UserArea{USER_AREA_CAPACITY};
  WaveFlashArea WaveArea{WAVE_AREA_CAPACITY};
  FlashArea BaseArea{BASE_AREA_CAPACITY};

  // The running transfer: pages from index 0; entry 0 is also where page 0 is built.
  PageBuffer TransferBuffer{TRANSFER_CAPACITY};
  std::int32_t TransferStart = 0;  // device page of entry 0
  std::int32_t TransferIndex = 0;  // entry being read or written
  std::int32_t TransferCount = 0;  // pages in the running transfer

  WaveIndexTable WaveIndex;  // entries 1..150
  DeviceSettings settings;

  EngineState state = STATE_NONE;

  int progress_value = 0;  // progbar Value (Min is 0)
  int progress_max = 0;    // progbar Max

  // The three areas get their page ranges; nothing else changes.
  void reset_area_ranges() {
    UserArea.first_page = USER_FIRST_PAGE;
    UserArea.last_page = USER_LAST_PAGE;
    WaveArea.first_page = WAVE_FIRST_PAGE;
    WaveArea.last_page = WAVE_LAST_PAGE;
    BaseArea.first_page = BASE_FIRST_PAGE;
    BaseArea.last_page = BASE_LAST_PAGE;
  }
  void clear_wave_index() { WaveIndex.clear(); }
};

}  // namespace sentrel::engine
