// The operations end to end: the program's own Session (operations, engine, connector and
// the real serial link) drives the device emulator (devsim) on a pseudo-terminal, the real converters turn the chosen files
// into the page image, and the test answers the dialogs. What counts is what the emulator's
// flash file holds afterwards.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "sentrel/app/session.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/operations.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/testing/fakes.h"
#include "sentrel/engine/testing/records.h"
#include "sentrel/link/serial_link.h"

namespace sentrel {
namespace {

using engine::Outcome;
using engine::testing::page_of_records;
using engine::testing::read_file;
using engine::testing::record;
using engine::testing::records_text;

const std::string ERASED(1024, 'F');
constexpr std::size_t FLASH_BYTES = 4096u * 1024u;

// Binary mode keeps every byte as given, with no line-ending translation; an existing file is
// overwritten.
void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Each test gets a fresh temporary folder, its own emulator process and its own Session; ends_seen
// counts the end reports that wait_end has already taken, so a surplus report shows up in
// TearDown.
class OperationsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    flash_path = path("flash.img");
    log_path = path("frames.log");
  }

  void TearDown() override {
    // Pending events are run first so that an end report still queued is counted before the check;
    // the link is closed before the emulator is stopped.
    QCoreApplication::processEvents();
    EXPECT_EQ(display.outcomes.size(), ends_seen) << "an end came that no operation awaited";
    link.close();
    if (devsim.state() != QProcess::NotRunning) {
      devsim.terminate();
      devsim.waitForFinished(10000);
    }
  }

  std::string path(const std::string& name) const { return dir.filePath(QString::fromStdString(name)).toStdString(); }

  // Starts the emulator (with flash, when given, as its flash) and links to it; the engine
  // then reads and writes back page 0, as after a connect.
  void start_device(const std::string& flash = {}) {
    // The image is written before the emulator starts so that it loads it as its flash; with no
    // image, no file is written beforehand.
    if (!flash.empty()) write_file(flash_path, flash);
    devsim.start(DEVSIM, {"--flash", QString::fromStdString(flash_path), "--log",
                          QString::fromStdString(log_path), "--erase-ms", "20"});
    ASSERT_TRUE(devsim.waitForStarted(10000));
    while (!devsim.canReadLine()) ASSERT_TRUE(devsim.waitForReadyRead(10000)) << "devsim printed no path";
    // The emulator's first output line is the pseudo-terminal path; the loop above waits until
    // that whole line can be read.
    const QString pty = QString::fromUtf8(devsim.readLine()).trimmed();
    session.connector().set_named_port(pty);
    host.set_application_dir(APP_DIR);
    host.set_page_image_path(path("cache/BIN_TMP"));
    std::filesystem::create_directories(path("cache"));
    // Connecting is itself an operation that reports an end, so it is taken here; clearing its
    // message afterwards lets each test's ids() and texts() see only the messages of its own
    // operations.
    ASSERT_TRUE(operations.connect());
    ASSERT_EQ(wait_end(), Outcome::Completed);
    ASSERT_EQ(display.results.back().port, pty.toStdString());
    display.messages.clear();  // "Connection OK"
  }

  // Runs the event loop until the running operation reports its end (once).
  Outcome wait_end() {
    // Ends are counted from ends_seen: with ends_seen 1, a new outcome makes the size 2 and that
    // outcome is returned. If none comes within 60 s, the EXPECT fails and NoReply is returned as
    // a placeholder; two new outcomes at once are reported as a double end.
    const std::size_t before = ends_seen;
    QDeadlineTimer deadline(60000);
    while (display.outcomes.size() == before && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_GT(display.outcomes.size(), before) << "the operation did not end";
    if (display.outcomes.size() == before) return Outcome::NoReply;
    EXPECT_EQ(display.outcomes.size(), before + 1) << "an operation reported its end twice";
    ends_seen = display.outcomes.size();
    return display.outcomes.back();
  }

  std::string flash() const { return read_file(flash_path); }
  // Page k starts at byte k * 1024, so page 2001 is the bytes from offset 2049024.
  std::string page(int k) const { return flash().substr(static_cast<std::size_t>(k) * 1024, 1024); }
  // Parses page 0 from the emulator's flash file, not the engine's copy, so the checks see what
  // the device holds.
  engine::EngineData page0() const {
    engine::EngineData data;
    engine::read_struct_page(data, page(0));
    return data;
  }
  std::string choose(const std::string& name, const std::string& bytes) {
    write_file(path(name), bytes);
    // Setting open_file makes the next file dialog answer with this path; the path is also
    // returned.
    return display.open_file = path(name);
  }
  // Frames the emulator has received so far.
  std::size_t frames_received() const {
    const std::string log = read_file(log_path);
    std::size_t n = 0;
    // Each " < " in the emulator's log counts as one received frame; ++at resumes the search just
    // past the match.
    for (std::size_t at = 0; (at = log.find(" < ", at)) != std::string::npos; ++at) ++n;
    return n;
  }

  QTemporaryDir dir;
  std::string flash_path;
  std::string log_path;
  QProcess devsim;
  engine::testing::FakeDisplay display;  // answers the dialogs and the question at once
  // Members are built in declaration order, so the references below bind only after session
  // exists; moving them above it would bind them to an unbuilt object.
  app::Session session{display};
  link::SerialLink& link = session.link();
  app::QtHost& host = session.host();
  engine::Engine& engine = session.engine();
  engine::Operations& operations = session.operations();
  std::size_t ends_seen = 0;
};

// Page 2002 starts with record 64, so each page holds 64 records here: 65 records spill one record
// onto page 2002, and page 2003 must stay erased.
TEST_F(OperationsEndToEnd, BaseUpdateOf65Records) {
  start_device();
  choose("points.mdb", records_text(65));
  ASSERT_TRUE(operations.update_base());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  EXPECT_EQ(page(2001), page_of_records(0, 65));
  EXPECT_EQ(page(2002), page_of_records(64, 65));
  EXPECT_EQ(page(2003), ERASED);
  EXPECT_EQ(page0().BaseArea.record_count, 65);
  EXPECT_EQ(display.ids(), std::vector<engine::MessageId>{engine::MessageId::DownloadFinished});
  // The page image is kept at the cache path set in start_device.
  EXPECT_TRUE(std::filesystem::exists(path("cache/BIN_TMP")));
}

TEST_F(OperationsEndToEnd, BinaryFileGoesThroughHexlay) {
  start_device();
  // The first line passes the record check; the bytes after it are binary.
  std::string bytes = "0123456789ABCDEF\r\n";
  // The values wrap when truncated to char, giving binary bytes of every kind after the text line.
  for (int i = 0; i < 600; ++i) bytes += static_cast<char>(i * 7 + 3);
  choose("points.BIN", bytes);
  ASSERT_TRUE(operations.update_base());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  std::string hex;
  // Each byte becomes two upper-case hex digits: 18 + 600 bytes give 1236 characters, padded with
  // 'F' to 2048, which are two pages.
  for (unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", c);
    hex += two;
  }
  hex.resize(2048, 'F');
  EXPECT_EQ(page(2001), hex.substr(0, 1024));
  EXPECT_EQ(page(2002), hex.substr(1024, 1024));
  EXPECT_EQ(page(2003), ERASED);
}

TEST_F(OperationsEndToEnd, PageImageTooLargeIsRefusedBeforeAnythingIsSent) {
  start_device();
  const std::string before = flash();
  const std::size_t frames = frames_received();
  // One record more than page 0 can count: the device would zero the count at the next
  // connect and the database would be lost.
  choose("huge.mdb", records_text(133121));
  // The check happens before any frame: the frame count and the flash must be unchanged
  // afterwards.
  ASSERT_TRUE(operations.update_base());
  EXPECT_EQ(wait_end(), Outcome::FileRejected);
  ASSERT_EQ(display.ids(), std::vector<engine::MessageId>{engine::MessageId::FileTooLarge});
  EXPECT_EQ(display.texts()[0],
            "the file is too large for the device: 133121 records, the base area holds at most 133120 records!");
  EXPECT_FALSE(operations.busy());
  EXPECT_EQ(frames_received(), frames);
  EXPECT_EQ(flash(), before);
}

// User records start at page 1, with the same 64-records-per-page split as the base area.
TEST_F(OperationsEndToEnd, UserUploadAndReadBack) {
  start_device();
  choose("user.txt", records_text(65));
  ASSERT_TRUE(operations.upload_user_data());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  EXPECT_EQ(page(1), page_of_records(0, 65));
  EXPECT_EQ(page(2), page_of_records(64, 65));
  EXPECT_EQ(page(3), ERASED);
  EXPECT_EQ(page0().UserArea.record_count, 65);

  // save_file answers the save dialog; the space in the name checks that such a path is accepted.
  display.save_file = path("user back.txt");
  ASSERT_TRUE(operations.read_user_area());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  EXPECT_EQ(read_file(display.save_file), records_text(65));
}

TEST_F(OperationsEndToEnd, BaseReadBackAfterUpdateWithVerify) {
  start_device();
  // With verify on, "verify data ok!" follows "Download finished" as the last of the messages.
  operations.set_verify(true);
  choose("points.mdb", records_text(130));
  ASSERT_TRUE(operations.update_base());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  ASSERT_GE(display.messages.size(), 2u);
  EXPECT_EQ(display.texts()[display.messages.size() - 2], "Download finished");
  EXPECT_EQ(display.texts().back(), "verify data ok!");
  // Verify is switched off again so that the read-back below is a plain read.
  operations.set_verify(false);

  display.save_file = path("base back.txt");
  ASSERT_TRUE(operations.read_base_area());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  EXPECT_EQ(read_file(display.save_file), records_text(130));
}

TEST_F(OperationsEndToEnd, VoiceUploadAndReadBack) {
  start_device();
  // Three clips: voice 2 with 2 pages, voice 9 with 1 page (1500 bytes), voice 5 with 1.
  struct Clip {
    int voice;
    std::int32_t size;
  };
  const std::vector<Clip> clips = {{2, 2048}, {9, 1500}, {5, 1024}};
  std::string file = "WAVEDATA";
  // Writes v in bytes little-endian bytes: a 2-byte clip count, then for each clip a 2-byte voice
  // number and a 4-byte size, after the "WAVEDATA" tag.
  auto put = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) file += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  put(static_cast<std::uint32_t>(clips.size()), 2);
  for (const auto& c : clips) {
    put(static_cast<std::uint32_t>(c.voice), 2);
    put(static_cast<std::uint32_t>(c.size), 4);
  }
  const std::string digits = "0123456789ABCDE";
  std::string data;
  for (std::size_t c = 0; c < clips.size(); ++c)
    for (std::int32_t j = 0; j < clips[c].size; ++j) data += digits[(c * 5 + static_cast<std::size_t>(j) / 1024) % 15];
  file += data;
  choose("voice.WBN", file);
  ASSERT_TRUE(operations.upload_voice_data());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(page(16 + p), data.substr(static_cast<std::size_t>(p) * 1024, 1024)) << p;
  EXPECT_EQ(page(20), ERASED);
  const auto written = page0();
  EXPECT_EQ(written.WaveArea.voice_count, 3);
  EXPECT_EQ(written.WaveIndex[2], 16);
  EXPECT_EQ(written.WaveIndex[9], 18);
  EXPECT_EQ(written.WaveIndex[5], 19);

  display.save_file = path("wave back.txt");
  ASSERT_TRUE(operations.read_wave_area());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  std::string expected;
  // The wave area reads back as 16-character lines ending in CRLF: 4 pages give 256 lines.
  for (std::size_t r = 0; r < 4 * 64; ++r) expected += data.substr(r * 16, 16) + "\r\n";
  EXPECT_EQ(read_file(display.save_file), expected);
}

TEST_F(OperationsEndToEnd, ErasesAndTheirFollowUps) {
  // A device whose user and base areas hold data and whose page 0 counts them.
  std::string image(FLASH_BYTES, 'F');
  image.replace(1024, 1024, page_of_records(0, 64));
  image.replace(2001 * 1024, 1024, page_of_records(0, 64));
  {
    engine::EngineData data;
    data.UserArea.record_count = 64;
    data.BaseArea.record_count = 64;
    image.replace(0, 1024, engine::build_struct_page(data));
  }
  start_device(image);
  // The connect read page 0, so the engine already knows the count before any erase.
  EXPECT_EQ(engine.data().UserArea.record_count, 64);

  ASSERT_TRUE(operations.erase_user_area());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  EXPECT_EQ(page(1), ERASED);
  // Erasing the user area leaves the base data and its count untouched.
  EXPECT_EQ(page(2001), page_of_records(0, 64));
  EXPECT_EQ(page0().UserArea.record_count, 0);
  EXPECT_EQ(page0().BaseArea.record_count, 64);

  ASSERT_TRUE(operations.erase_base_area());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  EXPECT_EQ(page(2001), ERASED);
  EXPECT_EQ(page0().BaseArea.record_count, 0);

  // Erase all: Cancel first sends nothing, then OK erases everything and page 0 is rebuilt.
  choose("user.txt", records_text(3));
  ASSERT_TRUE(operations.upload_user_data());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  const std::size_t frames = frames_received();
  // A false answer is Cancel: the operation still ends, with Cancelled, and no frame reaches the
  // emulator.
  display.confirm_answer = false;
  ASSERT_TRUE(operations.erase_all_areas());  // asked, not refused
  EXPECT_EQ(wait_end(), Outcome::Cancelled);
  EXPECT_EQ(frames_received(), frames);
  EXPECT_EQ(page(1), page_of_records(0, 3));
  display.confirm_answer = true;
  ASSERT_TRUE(operations.erase_all_areas());
  ASSERT_EQ(wait_end(), Outcome::Completed);
  const std::string after = flash();
  // After erase-all, every page past page 0 is erased, while page 0 is rewritten rather than left
  // erased, with a zero count in both the flash and the engine.
  EXPECT_EQ(after.substr(1024), std::string(FLASH_BYTES - 1024, 'F'));
  EXPECT_NE(page(0), ERASED);
  EXPECT_EQ(page0().UserArea.record_count, 0);
  EXPECT_EQ(engine.data().UserArea.record_count, 0);
}

}  // namespace
}  // namespace sentrel
