/*
 * Turns what the device's page 0 holds into the info command's output, either as lines of text or
 * as one JSON document. Both writers share pages_for, and each area is shown as its record count,
 * the pages it takes and the page it starts on.
 */
#include "sentrel/cli/device_info.h"

#include <vector>

#include "sentrel/cli/port_listing.h"
#include "sentrel/engine/pages.h"

namespace sentrel::cli {

namespace engine = sentrel::engine;

namespace {

// Rounds up to whole pages, and a count of zero or below gives 0 pages, never a negative number.
int pages_for(int records) {
  return records <= 0 ? 0 : (records + engine::RECORDS_PER_PAGE - 1) / engine::RECORDS_PER_PAGE;
}

std::string area_text(int records, int first_page) {
  std::string text = std::to_string(records);
  // An empty area shows only its count, "0", with no pages or start page.
  if (records > 0)
    text += " (" + std::to_string(pages_for(records)) + " pages from page " +
            std::to_string(first_page) + ")";
  return text;
}

// Unlike the text, every key is written even for an empty area, which then has 0 pages.
std::string area_json(int records, int first_page) {
  return "{\"records\": " + std::to_string(records) + ", \"pages\": " +
         std::to_string(pages_for(records)) + ", \"first_page\": " + std::to_string(first_page) + "}";
}

}  // namespace

std::string device_info_text(const engine::DeviceContents& data, const std::string& port) {
  std::string out = "port: " + port + "\n";
  out += "base records: " + area_text(data.base_records, engine::BASE_FIRST_PAGE) + "\n";
  out += "user records: " + area_text(data.user_records, engine::USER_FIRST_PAGE) + "\n";
  out += "voices: " + std::to_string(data.voices) + "\n";
  for (const auto& [number, first_page] : data.voice_pages)
    out += "  voice " + std::to_string(number) + " from page " + std::to_string(first_page) + "\n";
  out += "settings:";
  // Each setting gets one space before it, so an empty list leaves "settings:" alone on its line.
  for (const auto& setting : data.settings) out += " " + setting;
  out += "\nsetting block: " + data.setting_block + "\n";
  return out;
}

std::string device_info_json(const engine::DeviceContents& data, const std::string& port) {
  std::string out = "{\n  \"port\": " + json_quote(port) + ",\n";
  out += "  \"base\": " + area_json(data.base_records, engine::BASE_FIRST_PAGE) + ",\n";
  out += "  \"user\": " + area_json(data.user_records, engine::USER_FIRST_PAGE) + ",\n";
  out += "  \"voice_count\": " + std::to_string(data.voices) + ",\n";
  out += "  \"voices\": [";
  const auto& list = data.voice_pages;
  // The comma goes before every item but the first, so no comma trails the last one.
  for (std::size_t i = 0; i < list.size(); ++i)
    out += std::string(i ? ", " : "") + "{\"voice\": " + std::to_string(list[i].first) +
           ", \"first_page\": " + std::to_string(list[i].second) + "}";
  out += "],\n  \"settings\": [";
  const auto& values = data.settings;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + json_quote(values[i]);
  out += "],\n  \"setting_block\": " + json_quote(data.setting_block) + "\n}\n";
  return out;
}

}  // namespace sentrel::cli
