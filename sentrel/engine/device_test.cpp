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
#include "sentrel/engine/testing/fakes.h"

namespace sentrel::engine {
namespace {

using testing::FakeDevice;
using testing::FakeDisplay;

// Fixture joining an Engine to a FakeDevice. Every chain end is recorded with its outcome, in
// order, so outcomes.back() is the latest chain's.
class EngineWithDevice : public ::testing::Test {
 protected:
  // Attaching the engine to the device first lets device.deliver() answer everything the engine
  // sends.
  EngineWithDevice() {
    device.attach(engine);
    engine.on_chain_end = [this](const ChainEnd& end) {
      ends.push_back(end);
      outcomes.push_back(outcome_of(end.error));
    };
  }

  // A page of 64 distinct records.
  static std::string numbered_page(int page) {
    std::string text;
    // Each record is page * 1000 + r padded to 16 characters, so 64 records fill the 1024
    // characters of a page. Page 2, record 5 reads "…2005".
    for (int r = 0; r < 64; ++r) text += pad_left(std::to_string(page * 1000 + r), "0", 16);
    return text;
  }

  // Members are built in declaration order, so the device and display exist before the engine that
  // holds them.
  FakeDevice device;
  FakeDisplay display;
  Engine engine{device, display};
  std::vector<ChainEnd> ends;      // the chains' ends
  std::vector<Outcome> outcomes;  // and how each one ended
};

TEST_F(EngineWithDevice, ConnectionWritesAFreshPage0ToAnErasedDevice) {
  // The connection chain on an erased device reads page 0, finds it erased and writes a fresh one.
  ASSERT_EQ(engine.send_struct_read(), Error{});
  device.deliver();
  EXPECT_EQ(engine.state(), STATE_IDLE);
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Completed});
  EXPECT_TRUE(display.messages.empty());  // the engine shows progress only
  EXPECT_EQ(ends.back().link, LinkState::Ready);  // the device took page 0's header
  EngineData fresh;
  EXPECT_EQ(device.flash[0], build_struct_page(fresh));
}

TEST_F(EngineWithDevice, WritesThreePagesAndReadsThemBack) {
  engine.send_struct_read();
  device.deliver();

  PageBuffer& base = engine.data().BaseArea.pages;
  for (int p = 0; p < 3; ++p) base[p] = numbered_page(p);
  engine.data().BaseArea.page_count = 3;
  // Three full pages give 3 × 64 = 192 used records.
  engine.data().BaseArea.record_count = count_used_records(base, 3);
  // Pages 0 to 2 of the buffer go to 2001 to 2003; 2004 must stay erased.
  ASSERT_EQ(engine.start_page_write(2001, base, 3, Task::Update), Error{});
  device.deliver();

  for (int p = 0; p < 3; ++p) EXPECT_EQ(device.flash[2001 + p], numbered_page(p)) << p;
  EXPECT_EQ(device.flash[2004], std::string(1024, 'F'));
  // The base count is 8 hex digits at offset 16, lowest byte first: 192 is hex C0, written
  // "C0000000".
  EXPECT_EQ(device.flash[0].substr(16, 8), "C0000000");  // 192 records
  EXPECT_EQ(ends.back().pages_written, 3);
  EXPECT_EQ(ends.back().chain.task, Task::Update);
  EXPECT_FALSE(engine.busy());

  const auto path = std::filesystem::temp_directory_path() / "engine-device-readback.txt";
  // Removing any leftover file first makes the saved file this run's only.
  std::filesystem::remove(path);
  ASSERT_EQ(engine.start_page_read(2001, 3, Task::ReadBase), Error{});
  device.deliver();
  for (int p = 0; p < 3; ++p) EXPECT_EQ(engine.transfer_pages().at(p), numbered_page(p)) << p;
  EXPECT_EQ(ends.back().pages_read, 3);
  EXPECT_EQ(count_used_records(engine.transfer_pages(), 3), 192);
  EXPECT_EQ(save_record_file(engine.transfer_pages(), 192, path.string()), Error{});

  std::ifstream in(path, std::ios::binary);
  std::ostringstream saved;
  saved << in.rdbuf();
  std::string expected;
  // The saved file holds each 16-character record followed by "\r\n", page after page.
  for (int p = 0; p < 3; ++p)
    for (int r = 0; r < 64; ++r) expected += numbered_page(p).substr(16 * r, 16) + "\r\n";
  EXPECT_EQ(saved.str(), expected);
  in.close();  // Windows deletes no file that is still open
  std::filesystem::remove(path);
  EXPECT_EQ(outcomes.back(), Outcome::Completed);
}

TEST_F(EngineWithDevice, ErasesTheBaseAreaAndWritesPage0) {
  // Fills the three base pages so the erase has something to clear.
  for (int p = 2001; p < 2004; ++p) device.flash[p] = numbered_page(p);
  engine.data().BaseArea.record_count = 192;
  engine.data().UserArea.record_count = 3;
  // The operations clear the area's counts; the engine erases and writes page 0.
  testing::NoHost host;
  Operations operations(engine, display, host);
  ASSERT_TRUE(operations.erase_base_area());
  device.deliver();
  EXPECT_EQ(device.flash[2001], std::string(1024, 'F'));
  EXPECT_EQ(display.captions.front(), "ERASE FLASH....");
  EXPECT_EQ(engine.data().BaseArea.record_count, 0);
  // The user count at offset 48 keeps its 3 ("03000000") while the base count is cleared.
  EXPECT_EQ(device.flash[0].substr(16, 8), "00000000");  // base count
  EXPECT_EQ(device.flash[0].substr(48, 8), "03000000");  // user count kept
  EXPECT_EQ(display.ids(), std::vector<MessageId>{MessageId::DownloadFinished});
  EXPECT_EQ(display.outcomes, std::vector<Outcome>{Outcome::Completed});
  EXPECT_EQ(display.results.back().holds, Holds::AsAsked);
}

// Erasing all pages and then reading page 0 finds it erased, so a fresh page 0 is written and
// WaveIndex is reset.
TEST_F(EngineWithDevice, ErasingEverythingRereadsAndRewritesPage0) {
  device.flash[0] = numbered_page(0);
  device.flash[5] = numbered_page(5);
  engine.data().WaveIndex[1] = 16;
  ASSERT_EQ(engine.send_erase(0, 4095, AfterErase::ReadPage0, Task::EraseAll), Error{});
  device.deliver();
  EXPECT_EQ(device.flash[5], std::string(1024, 'F'));
  EngineData fresh;
  EXPECT_EQ(device.flash[0], build_struct_page(fresh));
  EXPECT_EQ(engine.data().WaveIndex[1], 0);
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::Completed});
}

TEST_F(EngineWithDevice, RefusedHeaderStopsTheWrite) {
  // The device refuses the write header for page 2, after page 1 was written.
  device.refuse_header = 2;
  PageBuffer pages(17);
  for (int p = 0; p < 3; ++p) pages[p] = numbered_page(p);
  engine.start_page_write(1, pages, 3, Task::UploadUser);
  device.deliver();
  EXPECT_EQ(device.flash[1], numbered_page(0));
  EXPECT_EQ(device.flash[2], std::string(1024, 'F'));
  EXPECT_EQ(engine.state(), STATE_IDLE);
  // The chain ends Linked rather than Ready, and it is partial because page 1 was already changed.
  EXPECT_EQ(ends.back().link, LinkState::Linked);  // the device takes no writes
  EXPECT_EQ(ends.back().error, (Error{Cause::Refused, {}, 2}));
  EXPECT_TRUE(ends.back().partial);
  EXPECT_EQ(outcomes, std::vector<Outcome>{Outcome::DeviceRefused});
}

}  // namespace
}  // namespace sentrel::engine
