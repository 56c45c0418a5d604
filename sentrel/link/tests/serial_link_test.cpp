// The serial link against a pseudo-terminal whose other side the test writes and reads.
#include "sentrel/link/serial_link.h"
#include "sentrel/link/tests/pty_device.h"

#include <QEventLoop>
#include <QSerialPort>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <sys/ioctl.h>

namespace sentrel::link {
namespace {

using testing::PtyDevice;

constexpr int WAIT_MS = 10000;  // generous: only a fault makes a wait run out

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    link.set_handlers([this](std::string_view text) { replies.emplace_back(text); },
                      [this](std::string_view collected) {
                        ++timeouts;
                        collected_.emplace_back(collected);
                      }, [this](const std::string& why) { lost.push_back(why); });
    ASSERT_TRUE(link.open(device.path()).ok);
  }

  bool wait_for_replies(std::size_t count) {
    return QTest::qWaitFor([&] { return replies.size() >= count; }, WAIT_MS);
  }

  PtyDevice device;
  SerialLink link;
  std::vector<std::string> replies;
  int timeouts = 0;
  std::vector<std::string> collected_;  // what each time-out brought along
  std::vector<std::string> lost;
};

TEST_F(SerialLinkTest, SendsFramesByteForByte) {
  const std::string frame = std::string("$GPRMCSET*") + "\xE9\x01" + std::string(1024, 'F') + "*";
  link.send(frame);
  std::string seen;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    seen += device.read();
    return seen.size() >= frame.size();
  }, WAIT_MS));
  EXPECT_EQ(seen, frame);
}

// --trace watches the link: what went out, what came in, what a flush dropped, what was
// left short when the reply timer ran out, and the timer itself.
TEST_F(SerialLinkTest, AWatcherSeesBothDirections) {
  struct Watcher : LinkWatcher {
    void sent(std::string_view frame, const QString&) override { seen.push_back("> " + std::string(frame)); }
    void received(std::string_view text, const char* note) override {
      seen.push_back("< " + std::string(text) + (*note ? " " : "") + note);
    }
    void event(const std::string& text) override { seen.push_back("! " + text); }
    std::vector<std::string> seen;
  } watcher;
  link.set_watcher(&watcher);
  link.set_threshold(4);
  link.send("$GPRMCSET*");
  device.write("$OK*");
  ASSERT_TRUE(wait_for_replies(1));
  device.write("\r\n");
  ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes_waiting() == 2; }, WAIT_MS));
  link.flush();
  device.write("$E");
  ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes_waiting() == 2; }, WAIT_MS));
  link.arm_reply_timer(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts == 1; }, WAIT_MS));
  EXPECT_EQ(watcher.seen, (std::vector<std::string>{"> $GPRMCSET*", "< $OK*", "< \r\n (dropped by the flush)",
                                                    "< $E (short of the reply)", "! no reply in time"}));
  link.set_watcher(nullptr);
}

TEST_F(SerialLinkTest, ReplyInPiecesIsDeliveredOnceTheThresholdIsReached) {
  // However long the line pauses in the middle of a reply, its pieces make one delivery.
  link.set_threshold(4);
  link.arm_reply_timer(60 * 60 * 1000);
  device.write("$O");
  ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes_waiting() == 2; }, WAIT_MS));
  QTest::qWait(400);
  EXPECT_TRUE(replies.empty());
  device.write("K*tail");
  ASSERT_TRUE(wait_for_replies(1));
  EXPECT_EQ(replies.front().substr(0, 4), "$OK*");
  EXPECT_EQ(link.reply_text(), replies.back());
}

TEST_F(SerialLinkTest, PageReadReplyWaitsForAll1030Characters) {
  link.set_threshold(1030);
  const std::string reply = "$OK*," + std::string(1024, 'A') + "*";
  device.write(reply.substr(0, 1029));
  ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes_waiting() == 1029; }, WAIT_MS));
  EXPECT_TRUE(replies.empty());
  device.write(reply.substr(1029));
  ASSERT_TRUE(wait_for_replies(1));
  EXPECT_EQ(replies, std::vector<std::string>{reply});
}

TEST_F(SerialLinkTest, OneDeliveryCarriesAtMost2048Characters) {
  link.set_threshold(4);
  std::string flood;
  for (int k = 0; k < 3000; ++k) flood += static_cast<char>('A' + k % 26);
  device.write(flood);
  std::string joined;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    joined.clear();
    for (const auto& reply : replies) joined += reply;
    return joined.size() >= flood.size();
  }, WAIT_MS));
  EXPECT_EQ(joined, flood);
  for (const auto& reply : replies) EXPECT_LE(reply.size(), 2048u);
}

TEST_F(SerialLinkTest, ShortReplyGoesWithTheTimeOut) {
  // A device error to a page read is shorter than the read's threshold: it is no delivery,
  // and the reply timer hands it over when it expires.
  link.set_threshold(1030);
  link.arm_reply_timer(300);
  device.write("$ER*");
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts == 1; }, WAIT_MS));
  EXPECT_TRUE(replies.empty());
  EXPECT_EQ(collected_, std::vector<std::string>{"$ER*"});

  link.arm_reply_timer(50);
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts == 2; }, WAIT_MS));
  EXPECT_EQ(collected_.back(), "");
}

TEST_F(SerialLinkTest, FlushDiscardsWhatWaitedAndReturnsIt) {
  link.set_threshold(1030);
  device.write("stale text");
  ASSERT_TRUE(QTest::qWaitFor([&] { return link.bytes_waiting() == 10; }, WAIT_MS));
  // Text that the event loop has not read yet is with the driver: it is returned as well.
  device.write("$ER*\r\n");
  const int fd = static_cast<int>(link.findChild<QSerialPort*>()->handle());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
  int with_driver = 0;
  while (::ioctl(fd, FIONREAD, &with_driver) == 0 && with_driver < 6 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(with_driver, 6);
  EXPECT_EQ(link.flush(), "stale text$ER*\r\n");
  EXPECT_EQ(link.bytes_waiting(), 0);
  EXPECT_EQ(link.flush(), "");
  link.set_threshold(4);
  device.write("$OK*");
  ASSERT_TRUE(wait_for_replies(1));
  EXPECT_EQ(replies, std::vector<std::string>{"$OK*"});
}

TEST(SerialLinkOpen, TextWaitingBeforeTheOpenIsDropped) {
  PtyDevice device;
  device.write("$OK*");  // left over from an earlier conversation on this port
  SerialLink link;
  std::vector<std::string> replies;
  link.set_handlers([&](std::string_view text) { replies.emplace_back(text); }, {}, {});
  ASSERT_TRUE(link.open(device.path()).ok);
  device.write("$ER*");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !replies.empty(); }, WAIT_MS));
  EXPECT_EQ(replies, std::vector<std::string>{"$ER*"});
}

TEST(SerialLinkOpen, MissingPortFailsAndSendingFails) {
  SerialLink link;
  const auto result = link.open(QStringLiteral("/dev/no-such-serial-port"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, QSerialPort::DeviceNotFoundError);
  EXPECT_FALSE(link.is_open());
  EXPECT_EQ(link.send("$GPRMCSET*").cause, sentrel::engine::Cause::LinkLost);
  link.flush();  // harmless without a port
}

TEST_F(SerialLinkTest, ReplyTimerFiresWithoutReplyAndIsDisarmedByOne) {
  link.arm_reply_timer(50);
  ASSERT_TRUE(QTest::qWaitFor([&] { return timeouts == 1; }, WAIT_MS));

  link.arm_reply_timer(300);
  device.write("$OK*");
  ASSERT_TRUE(wait_for_replies(1));
  QTest::qWait(600);
  EXPECT_EQ(timeouts, 1);

  link.arm_reply_timer(300);
  link.disarm_reply_timer();
  QTest::qWait(600);
  EXPECT_EQ(timeouts, 1);
}

TEST_F(SerialLinkTest, TextArrivingWhileAHandlerRunsWaitsForItToReturn) {
  // No handler of the program spins an event loop any more; should one ever do, a reply
  // arriving meanwhile is still not delivered inside the first (Qt does not announce new
  // data from inside its own announcement).
  int depth = 0;
  int deepest = 0;
  link.set_handlers(
      [&](std::string_view text) {
        ++depth;
        deepest = std::max(deepest, depth);
        replies.emplace_back(text);
        if (replies.size() == 1) {
          EXPECT_EQ(text, "$OK*");
          device.write("$ER*");
          EXPECT_TRUE(QTest::qWaitFor([&] { return link.bytes_waiting() == 4; }, WAIT_MS));
          QTest::qWait(50);
          EXPECT_EQ(link.reply_text(), "$OK*");
        }
        --depth;
      },
      {}, {});
  device.write("$OK*");
  ASSERT_TRUE(wait_for_replies(2));
  EXPECT_EQ(deepest, 1);
  EXPECT_EQ(replies, (std::vector<std::string>{"$OK*", "$ER*"}));
}

TEST_F(SerialLinkTest, HangUpClosesThePortAndReportsItOnce) {
  const QString port = link.port_name();
  link.arm_reply_timer(60 * 60 * 1000);
  device.hang_up();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.empty(); }, WAIT_MS));
  EXPECT_FALSE(link.is_open());
  EXPECT_NE(lost.front().find(port.toStdString()), std::string::npos) << lost.front();
  QTest::qWait(200);
  EXPECT_EQ(lost.size(), 1u);
  EXPECT_EQ(timeouts, 0);
  EXPECT_EQ(link.send("$GPRMCREAD,0000*").cause, sentrel::engine::Cause::LinkLost);
}

// Between Qt's report of a failed port and its close on the next turn of the event loop, a
// frame that the engine sends is refused with the loss itself named, not sent into a dead
// port (nor refused as "not open", which would hide why).
TEST_F(SerialLinkTest, ASendOnAPortThatFailedNamesTheLoss) {
  const std::string port = link.port_name().toStdString();
  auto* serial = link.findChild<QSerialPort*>();
  ASSERT_NE(serial, nullptr);
  emit serial->errorOccurred(QSerialPort::ResourceError);  // as Qt reports a hang-up
  EXPECT_FALSE(link.is_open());
  const std::string refusal = link.send("$GPRMCREAD,0000*").detail;
  EXPECT_EQ(refusal, "The connection to the device on " + port +
                         " was lost: the device was unplugged or the port was closed.");
  EXPECT_EQ(device.read(), "");  // nothing went out
  ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.empty(); }, WAIT_MS));
  EXPECT_EQ(lost, std::vector<std::string>{refusal});
}

TEST_F(SerialLinkTest, ReopeningAfterALossWorks) {
  device.hang_up();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !lost.empty(); }, WAIT_MS));
  PtyDevice again;
  ASSERT_TRUE(link.open(again.path()).ok);
  again.write("$OK*");
  ASSERT_TRUE(wait_for_replies(1));
  EXPECT_EQ(replies.back(), "$OK*");
  EXPECT_EQ(lost.size(), 1u);
}

// Qt reports passing conditions (a look at the port that found nothing, for one) through
// the same signal as failures, and clearing them is reported there again; the link must
// take neither for a lost port nor go round in circles.
TEST_F(SerialLinkTest, PassingPortConditionsAreHarmless) {
  auto* port = link.findChild<QSerialPort*>();
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->waitForReadyRead(0));  // reports a time-out
  EXPECT_TRUE(link.is_open());
  device.write("$OK*");
  ASSERT_TRUE(wait_for_replies(1));
  EXPECT_TRUE(lost.empty());
}


}  // namespace
}  // namespace sentrel::link
