// The voice file (.WBN) from arbitrary bytes, through the voice upload as the command
// line and the window start it: the file is chosen, loaded and checked, and the page write
// starts at page 16 only for a file that was accepted whole.
//
// A file is whole when it holds the tag "WAVEDATA", a clip count of 0..150, that many
// index records (voice number 16-bit, clip size 32-bit, little-endian, signed) with sizes
// of 0 or more, and every page those sizes name (size / 1024 each, at most 1985 in all),
// none of them carrying the frame characters "$" or "*".
// A file that is not whole is refused with "file format error!" and leaves the wave area
// and the voice index empty. Voice numbers outside 1..150 name no index entry; whether
// they refuse the file is the loader's choice, so both outcomes are allowed here.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sentrel/engine/core.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/operations.h"
#include "sentrel/engine/testing/fakes.h"

using namespace sentrel::engine;

namespace {

std::int32_t little_endian(std::string_view bytes, std::size_t at, int size) {
  std::uint32_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return size == 2 ? static_cast<std::int16_t>(value) : static_cast<std::int32_t>(value);
}

struct Expected {
  bool whole = false;
  bool odd_voice = false;  // a voice number outside 1..150
  int count = 0;
  std::vector<std::string> pages;
  std::vector<std::int32_t> index = std::vector<std::int32_t>(151, 0);
};

Expected expected_from(std::string_view file) {
  Expected e;
  if (file.size() < 10 || file.substr(0, 8) != "WAVEDATA") return e;
  const int count = little_endian(file, 8, 2);
  if (count < 0 || count > 150) return e;
  if (file.size() < 10 + 6 * static_cast<std::size_t>(count)) return e;
  std::size_t at = 10 + 6 * static_cast<std::size_t>(count);
  std::int64_t total = 0;
  for (int i = 0; i < count; ++i) {
    const int voice = little_endian(file, 10 + 6 * i, 2);
    const std::int32_t size = little_endian(file, 12 + 6 * i, 4);
    if (size < 0) return e;
    if (voice < 0 || voice > 150) e.odd_voice = true;
    const std::int64_t pages = size / 1024;
    if (voice >= 1 && voice <= 150) e.index[voice] = static_cast<std::int32_t>(16 + total);
    total += pages;
    if (total > 1985) return e;
    if (file.size() < at + 1024 * static_cast<std::size_t>(pages)) return e;
    for (std::int64_t k = 0; k < pages; ++k, at += 1024) {
      e.pages.emplace_back(file.substr(at, 1024));
      // Inside a "$...*" page frame these would be framing to the device.
      if (e.pages.back().find_first_of("$*") != std::string::npos) return e;
    }
  }
  e.whole = true;
  e.count = count;
  return e;
}

void check_empty(const EngineData& data) {
  FUZZ_CHECK(data.WaveArea.voice_count == 0);
  FUZZ_CHECK(data.WaveArea.page_count == 0);
  for (int k = 1; k <= 150; ++k) FUZZ_CHECK(data.WaveIndex[k] == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view file = fuzzing::as_text(bytes, size);
  const auto path = fuzzing::scratch_path("voice.WBN");
  fuzzing::write_file(path, file);

  testing::FakeLink link;
  testing::FakeDisplay display;
  display.open_file = path.string();
  testing::NoHost host;
  Core core(link, display, host);
  Engine& engine = core.engine();
  Operations& operations = core.operations();
  // Something in the area from before: a load must replace it or clear it.
  engine.data().WaveArea.voice_count = 3;
  engine.data().WaveArea.page_count = 2;
  engine.data().WaveIndex[7] = 99;

  const bool started = operations.upload_voice_data() && engine.busy();
  const EngineData& data = engine.data();
  const Expected expected = expected_from(file);
  const bool refused = display.messages.size() == 1 && display.messages[0].id == MessageId::FileFormatError;

  FUZZ_CHECK(data.WaveArea.voice_count >= 0 && data.WaveArea.voice_count <= 150);
  FUZZ_CHECK(data.WaveArea.page_count >= 0 && data.WaveArea.page_count <= 1985);
  for (int k = 1; k <= 150; ++k)
    FUZZ_CHECK(data.WaveIndex[k] == 0 || (data.WaveIndex[k] >= 16 && data.WaveIndex[k] <= 2000));

  if (!expected.whole || refused) {
    // Refused: only a file that is not whole, or one with an odd voice number.
    FUZZ_CHECK(refused);
    FUZZ_CHECK(!expected.whole || expected.odd_voice);
    FUZZ_CHECK(!started && link.frames.empty());
    check_empty(data);
    return 0;
  }

  FUZZ_CHECK(display.messages.empty() || expected.pages.empty());
  FUZZ_CHECK(data.WaveArea.voice_count == expected.count);
  FUZZ_CHECK(data.WaveArea.page_count == static_cast<int>(expected.pages.size()));
  for (std::size_t k = 0; k < expected.pages.size(); ++k)
    FUZZ_CHECK(data.WaveArea.pages.at(static_cast<int>(k)) == expected.pages[k]);
  for (int k = 1; k <= 150; ++k) FUZZ_CHECK(data.WaveIndex[k] == expected.index[k]);

  if (expected.count > 0 && !expected.pages.empty()) {
    FUZZ_CHECK(started);
    FUZZ_CHECK(link.frames.size() == 1 && link.frames[0] == "$GPRMCWRITE,0016*");
    FUZZ_CHECK(engine.state() == STATE_WRITE_HEAD);
  } else {
    FUZZ_CHECK(!started && link.frames.empty());
  }
  return 0;
}
