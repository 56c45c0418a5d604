// The engine against an in-memory device: whole chains, reply by reply.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "sentrel/engine/engine.h"
#include "sentrel/engine/operations.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/testing/fake_device.h"

namespace sentrel::engine {
namespace {

using testing::FakeDevice;
using testing::FakeDisplay;

class EngineWithDevice : public ::testing::Test {
 protected:
  EngineWithDevice() {
    device.attach(engine);
    engine.on_chain_end = [this](const ChainEnd& end) { outcomes.push_back(end.outcome); };
  }

  // A page of 64 distinct records.
  static std::string numbered_page(int page) {
    std::string text;
    for (int r = 0; r < 64; ++r) text += pad_left(std::to_string(page * 1000 + r), "0", 16);
    return text;
  }

  FakeDevice device;
  FakeDisplay display;
  Engine engine{device, display};
  std::vector<Outcome> outcomes;  // the chains' ends
};

TEST_F(EngineWithDevice, ConnectionWritesAFreshPage0ToAnErasedDevice) {
  ASSERT_EQ(engine.send_struct_read(), StartResult::Started);
  device.deliver();
  EXPECT_EQ(engine.state(), STATE_IDLE);
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Completed});
  EXPECT_TRUE(display.messages.empty());  // the connection ends without a message
  EXPECT_TRUE(display.download_enabled());
  EngineData fresh;
  EXPECT_EQ(device.flash[0], build_struct_page(fresh));
}

TEST_F(EngineWithDevice, WritesThreePagesAndReadsThemBack) {
  engine.send_struct_read();
  device.deliver();

  PageBuffer& base = engine.data().BaseArea.pages;
  for (int p = 0; p < 3; ++p) base[p] = numbered_page(p);
  engine.data().BaseArea.page_count = 3;
  engine.data().BaseArea.record_count = count_used_records(base, 3);
  ASSERT_EQ(engine.start_page_write(2001, base, 3, true), StartResult::Started);
  device.deliver();

  for (int p = 0; p < 3; ++p) EXPECT_EQ(device.flash[2001 + p], numbered_page(p)) << p;
  EXPECT_EQ(device.flash[2004], std::string(1024, 'F'));
  EXPECT_EQ(device.flash[0].substr(16, 8), "C0000000");  // 192 records
  EXPECT_EQ(display.ids(), std::vector<MessageId>{MessageId::DownloadFinished});
  EXPECT_FALSE(engine.busy());

  const auto path = std::filesystem::temp_directory_path() / "engine-device-readback.txt";
  std::filesystem::remove(path);
  engine.data().BaseArea.pages.clear();
  ASSERT_EQ(engine.start_page_read(2001, 3, AfterRead::IntoBaseArea), StartResult::Started);
  device.deliver();
  for (int p = 0; p < 3; ++p) EXPECT_EQ(engine.data().BaseArea.pages.at(p), numbered_page(p)) << p;
  EXPECT_EQ(engine.data().BaseArea.record_count, 192);
  EXPECT_EQ(save_record_file(engine.data().BaseArea.pages, 192, path.string()), "");

  std::ifstream in(path, std::ios::binary);
  std::ostringstream saved;
  saved << in.rdbuf();
  std::string expected;
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 64; ++r) expected += numbered_page(p).substr(16 * r, 16) + "\r\n";
  EXPECT_EQ(saved.str(), expected);
  in.close();  // Windows deletes no file that is still open
  std::filesystem::remove(path);
  EXPECT_EQ(outcomes.back(), Outcome::Completed);
}

TEST_F(EngineWithDevice, ErasesTheBaseAreaAndWritesPage0) {
  for (int p = 2001; p < 2004; ++p) device.flash[p] = numbered_page(p);
  engine.data().BaseArea.record_count = 192;
  engine.data().UserArea.record_count = 3;
  ASSERT_EQ(engine.send_erase(2001, 4095, AfterErase::ClearBaseArea), StartResult::Started);
  device.deliver();
  EXPECT_EQ(device.flash[2001], std::string(1024, 'F'));
  EXPECT_EQ(display.captions.front(), "ERASE FLASH....");
  EXPECT_EQ(engine.data().BaseArea.record_count, 0);
  EXPECT_EQ(device.flash[0].substr(16, 8), "00000000");  // base count
  EXPECT_EQ(device.flash[0].substr(48, 8), "03000000");  // user count kept
  EXPECT_EQ(display.ids(), std::vector<MessageId>{MessageId::DownloadFinished});
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Completed});
}

TEST_F(EngineWithDevice, ErasingEverythingRereadsAndRewritesPage0) {
  device.flash[0] = numbered_page(0);
  device.flash[5] = numbered_page(5);
  engine.data().WaveIndex[1] = 16;
  ASSERT_EQ(engine.send_erase(0, 4095, AfterErase::ReadStruct), StartResult::Started);
  device.deliver();
  EXPECT_EQ(device.flash[5], std::string(1024, 'F'));
  EngineData fresh;
  EXPECT_EQ(device.flash[0], build_struct_page(fresh));
  EXPECT_EQ(engine.data().WaveIndex[1], 0);
  EXPECT_EQ(display.ids(), std::vector<MessageId>{MessageId::DownloadFinished});
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Completed});
}

TEST_F(EngineWithDevice, RefusedHeaderStopsTheWrite) {
  device.refuse_header = 2;
  PageBuffer pages(17);
  for (int p = 0; p < 3; ++p) pages[p] = numbered_page(p);
  engine.start_page_write(1, pages, 3, true);
  device.deliver();
  EXPECT_EQ(device.flash[1], numbered_page(0));
  EXPECT_EQ(device.flash[2], std::string(1024, 'F'));
  EXPECT_EQ(engine.state(), STATE_IDLE);
  EXPECT_FALSE(display.download_enabled());
  EXPECT_EQ(display.messages, (std::vector<Message>{{MessageId::NotConnected, {}, 2}}));
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::DeviceRefused});
}

}  // namespace
}  // namespace sentrel::engine
