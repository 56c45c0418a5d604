// Page 0 as the device sends it back, along the real path: the engine asks for page 0,
// the reply "$OK*" + one character + 1024 characters + one character arrives through
// on_device_reply, the page is judged (uppercase hexadecimal text only), parsed and
// sanitised, and the engine writes it back and reads it back.
//
// Input: up to 1024 bytes of page (completed with 'F'), then optionally the characters
// that stand before and after the page in the reply.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/testing/fakes.h"

using namespace sentrel::engine;

namespace {

void check_limits(const EngineData& data) {
  FUZZ_CHECK(data.UserArea.record_count >= 0 && data.UserArea.record_count <= 960);
  FUZZ_CHECK(data.WaveArea.voice_count >= 0 && data.WaveArea.voice_count <= 150);
  FUZZ_CHECK(data.BaseArea.record_count >= 0 && data.BaseArea.record_count <= 133120);
  for (int k = 1; k <= 150; ++k) FUZZ_CHECK(data.WaveIndex[k] >= 0 && data.WaveIndex[k] <= 0x7FFF);
  const DeviceSettings& s = data.settings;
  for (const std::string* setting :
       {&s.setting1, &s.setting2, &s.setting3, &s.setting4, &s.setting5, &s.setting6, &s.setting7})
    FUZZ_CHECK(setting->size() == 2);
  FUZZ_CHECK(s.setting_block.size() == 64);
  FUZZ_CHECK(data.UserArea.first_page == 1 && data.UserArea.last_page == 15);
  FUZZ_CHECK(data.WaveArea.first_page == 16 && data.WaveArea.last_page == 2000);
  FUZZ_CHECK(data.BaseArea.first_page == 2001 && data.BaseArea.last_page == 4095);
}

bool same_contents(const EngineData& a, const EngineData& b) {
  for (int k = 1; k <= 150; ++k)
    if (a.WaveIndex[k] != b.WaveIndex[k]) return false;
  const DeviceSettings& s = a.settings;
  const DeviceSettings& t = b.settings;
  return a.UserArea.record_count == b.UserArea.record_count &&
         a.WaveArea.voice_count == b.WaveArea.voice_count &&
         a.BaseArea.record_count == b.BaseArea.record_count && s.setting1 == t.setting1 &&
         s.setting2 == t.setting2 && s.setting3 == t.setting3 && s.setting4 == t.setting4 &&
         s.setting5 == t.setting5 && s.setting6 == t.setting6 && s.setting7 == t.setting7 &&
         s.setting_block == t.setting_block;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  const std::string_view input = fuzzing::as_text(bytes, size);
  std::string page(input.substr(0, 1024));
  page.resize(1024, 'F');
  const char before = size > 1024 ? input[1024] : '$';
  const char after = size > 1025 ? input[1025] : '*';
  const std::string reply = "$OK*" + std::string(1, before) + page + std::string(1, after);

  testing::FakeLink link;
  testing::FakeDisplay display;
  Engine engine(link, display);
  std::vector<ChainEnd> ends;  // what the engine hands the operations
  engine.on_chain_end = [&ends](const ChainEnd& end) { ends.push_back(end); };
  FUZZ_CHECK(!engine.send_struct_read());
  FUZZ_CHECK(engine.state() == STATE_STRUCT_READ);
  FUZZ_CHECK(link.last_frame() == "$GPRMCREAD,0000*");
  link.clear();

  engine.on_device_reply(reply);

  if (!read_reply_fault(reply).empty()) {
    // Not hexadecimal text: nothing of it is taken, nothing is written back.
    FUZZ_CHECK(link.frames.empty());
    FUZZ_CHECK(ends.size() == 1 && ends[0].error.cause == Cause::Malformed);
    FUZZ_CHECK(ends[0].error.page == 0);
    FUZZ_CHECK(display.messages.empty());  // the engine shows progress only
    FUZZ_CHECK(!engine.busy());
    return 0;
  }

  // The same page parsed on its own, to tell what the engine should have done.
  EngineData direct;
  bool overflow = false;
  try {
    read_struct_page(direct, page);
  } catch (const OverflowError&) {
    overflow = true;
  }

  if (overflow) {
    // A count beyond 32 bits: reported, nothing written back, the chain has ended.
    FUZZ_CHECK(link.frames.empty());
    FUZZ_CHECK(ends.size() == 1);
    FUZZ_CHECK(error_text(ends[0].error) == "device error:Overflow");
    FUZZ_CHECK(!engine.busy());
    return 0;
  }

  check_limits(engine.data());
  FUZZ_CHECK(same_contents(engine.data(), direct));
  FUZZ_CHECK(display.messages.empty());
  FUZZ_CHECK(engine.state() == STATE_STRUCT_HEAD);
  FUZZ_CHECK(link.frames.size() == 1 && link.frames[0] == "$GPRMCWRITE,0000*");

  // The device accepts the header: page 0 goes out, built from what was read.
  engine.on_device_reply("$OK*");
  FUZZ_CHECK(engine.state() == STATE_STRUCT_DATA);
  FUZZ_CHECK(link.frames.size() == 2);
  const std::string& frame = link.frames[1];
  FUZZ_CHECK(frame.size() == 1026 && frame.front() == '$' && frame.back() == '*');
  const std::string written = frame.substr(1, 1024);
  FUZZ_CHECK(written == build_struct_page(engine.data()));
  FUZZ_CHECK(written.substr(774) == std::string(250, 'F'));
  FUZZ_CHECK(written.substr(0, 16) == "4441544142415345" && written.substr(32, 16) == "5553455244415441" &&
             written.substr(64, 16) == "5741564544415441");

  // Reading the page written back gives the same contents: what was sanitised stays so.
  EngineData again;
  read_struct_page(again, written);
  FUZZ_CHECK(same_contents(again, engine.data()));

  // The acknowledgement of page 0 is followed by its read-back; the page written ends it.
  engine.on_device_reply("$OK*");
  FUZZ_CHECK(engine.state() == STATE_STRUCT_READ && engine.busy());
  FUZZ_CHECK(link.frames.size() == 3 && link.frames[2] == "$GPRMCREAD,0000*");
  engine.on_device_reply("$OK*," + written + "*");
  FUZZ_CHECK(engine.state() == STATE_IDLE && !engine.busy());
  FUZZ_CHECK(ends.size() == 1 && !ends[0].error);
  FUZZ_CHECK(display.messages.empty());
  return 0;
}
