#include "sentrel/cli/device_info.h"

#include <vector>

#include "sentrel/cli/port_listing.h"
#include "sentrel/engine/pages.h"

namespace sentrel::cli {

namespace engine = sentrel::engine;

namespace {

int pages_for(int records) {
  return records <= 0 ? 0 : (records + engine::RECORDS_PER_PAGE - 1) / engine::RECORDS_PER_PAGE;
}

struct Voice {
  int number;
  int first_page;
};

std::vector<Voice> voices(const engine::EngineData& data) {
  std::vector<Voice> list;
  for (int k = 1; k <= engine::VOICE_SLOTS; ++k) {
    if (data.WaveIndex[k] != 0) list.push_back({k, data.WaveIndex[k]});
  }
  return list;
}

std::vector<std::string> settings(const engine::EngineData& data) {
  const auto& s = data.settings;
  return {s.setting1, s.setting2, s.setting3, s.setting4, s.setting5, s.setting6, s.setting7};
}

std::string area_text(int records, int first_page) {
  std::string text = std::to_string(records);
  if (records > 0)
    text += " (" + std::to_string(pages_for(records)) + " pages from page " +
            std::to_string(first_page) + ")";
  return text;
}

std::string area_json(int records, int first_page) {
  return "{\"records\": " + std::to_string(records) + ", \"pages\": " +
         std::to_string(pages_for(records)) + ", \"first_page\": " + std::to_string(first_page) + "}";
}

}  // namespace

std::string device_info_text(const engine::EngineData& data, const std::string& port) {
  std::string out = "port: " + port + "\n";
  out += "base records: " + area_text(data.BaseArea.record_count, engine::BASE_FIRST_PAGE) + "\n";
  out += "user records: " + area_text(data.UserArea.record_count, engine::USER_FIRST_PAGE) + "\n";
  out += "voices: " + std::to_string(data.WaveArea.voice_count) + "\n";
  for (const auto& voice : voices(data))
    out += "  voice " + std::to_string(voice.number) + " from page " +
           std::to_string(voice.first_page) + "\n";
  out += "settings:";
  for (const auto& setting : settings(data)) out += " " + setting;
  out += "\nsetting block: " + data.settings.setting_block + "\n";
  return out;
}

std::string device_info_json(const engine::EngineData& data, const std::string& port) {
  std::string out = "{\n  \"port\": " + json_quote(port) + ",\n";
  out += "  \"base\": " + area_json(data.BaseArea.record_count, engine::BASE_FIRST_PAGE) + ",\n";
  out += "  \"user\": " + area_json(data.UserArea.record_count, engine::USER_FIRST_PAGE) + ",\n";
  out += "  \"voice_count\": " + std::to_string(data.WaveArea.voice_count) + ",\n";
  out += "  \"voices\": [";
  const auto list = voices(data);
  for (std::size_t i = 0; i < list.size(); ++i)
    out += std::string(i ? ", " : "") + "{\"voice\": " + std::to_string(list[i].number) +
           ", \"first_page\": " + std::to_string(list[i].first_page) + "}";
  out += "],\n  \"settings\": [";
  const auto values = settings(data);
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + json_quote(values[i]);
  out += "],\n  \"setting_block\": " + json_quote(data.settings.setting_block) + "\n}\n";
  return out;
}

}  // namespace sentrel::cli
