// A text that answers nothing, arriving after a chain has stopped, through the real serial
// link, the real engine and the operations that take its chain ends, on a pseudo-terminal
// whose device side the test plays. Unlike
// the headless program, which exits as soon as a chain stops, these chains stop and the
// program goes on running: the late text reaches the engine, and nothing may be sent in
// answer to it, no chain may advance and no second message may appear.
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sentrel/engine/core.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/testing/fakes.h"
#include "sentrel/link/serial_link.h"
#include "sentrel/link/tests/pty_device.h"

namespace sentrel::faults {
namespace {

namespace engine = sentrel::engine;
using engine::Outcome;
using engine::testing::FakeDisplay;
using engine::testing::NoHost;
using link::testing::PtyDevice;

constexpr int WAIT_MS = 30000;  // generous: only a fault makes a wait run out

const std::string OK = "$OK*";
const std::string ER = "$ER*";
const std::string PAGE(1024, 'A');
const std::string READ_REPLY = "$OK*," + std::string(1024, 'F') + "*";

// One exchange of the chain: the frame the program must send (its beginning) and the
// device's answer ("" for none).
struct Exchange {
  std::string frame;
  std::string answer;
};

struct Case {
  const char* name;
  std::function<void(engine::Engine&)> start;
  std::vector<Exchange> script;
  Outcome outcome;
  std::string stray;  // the text that arrives after the chain has stopped
  bool partial = false;  // pages were written or erased: the device is said to hold a part
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

engine::PageBuffer pages(int n) {
  engine::PageBuffer buffer(17);
  for (int i = 0; i < n; ++i) buffer[i] = PAGE;
  return buffer;
}

void write_pages(engine::Engine& e, int n) {
  e.start_page_write(2001, pages(n), n, engine::Task::Update);
}

const Case CASES[] = {
    {"refused write header", [](engine::Engine& e) { write_pages(e, 2); },
     {{"$GPRMCWRITE,2001*", ER}}, Outcome::DeviceRefused, OK},
    {"refused page data", [](engine::Engine& e) { write_pages(e, 2); },
     {{"$GPRMCWRITE,2001*", OK}, {"$" + PAGE + "*", ER}}, Outcome::DeviceRefused, OK, true},
    {"refused page 0 header", [](engine::Engine& e) { write_pages(e, 1); },
     {{"$GPRMCWRITE,2001*", OK}, {"$" + PAGE + "*", OK}, {"$GPRMCWRITE,0000*", ER}},
     Outcome::DeviceRefused, OK, true},
    {"refused page 0", [](engine::Engine& e) { write_pages(e, 1); },
     {{"$GPRMCWRITE,2001*", OK}, {"$" + PAGE + "*", OK}, {"$GPRMCWRITE,0000*", OK}, {"$", ER}},
     Outcome::DeviceRefused, OK, true},
    {"unanswered write header (the late answer)", [](engine::Engine& e) { write_pages(e, 2); },
     {{"$GPRMCWRITE,2001*", ""}}, Outcome::NoReply, OK},
    {"unanswered page data (the late answer)", [](engine::Engine& e) { write_pages(e, 2); },
     {{"$GPRMCWRITE,2001*", OK}, {"$" + PAGE + "*", ""}}, Outcome::NoReply, OK, true},
    {"read error", [](engine::Engine& e) {
       e.start_page_read(2001, 2, engine::Task::ReadBase);
     },
     {{"$GPRMCREAD,2001*", ER}}, Outcome::DeviceError, READ_REPLY},
    {"malformed read reply", [](engine::Engine& e) {
       e.start_page_read(2001, 2, engine::Task::ReadBase);
     },
     {{"$GPRMCREAD,2001*", READ_REPLY + "\r\n"}}, Outcome::DeviceError, READ_REPLY},
    {"erase error", [](engine::Engine& e) {
       e.send_erase(1, 15, engine::AfterErase::WritePage0, engine::Task::EraseUser);
     },
     {{"$GPRMCDEL0001-0015*", "$000*$ER!*"}}, Outcome::DeviceError, "$OK!*", true},
    {"erase ended", [](engine::Engine& e) { e.send_erase(0, 4095, engine::AfterErase::Nothing, engine::Task::EraseAll); },
     {{"$GPRMCDEL0000-4095*", "$000*$050*$OK!*"}}, Outcome::Completed, "$OK!*"},
};

class StrayReplyTest : public ::testing::TestWithParam<Case> {
 protected:
  StrayReplyTest() {
    link_.set_handlers([this](std::string_view text) { core_.on_reply(text); },
                       [this](std::string_view collected) { core_.on_reply_timeout(collected); },
                       [this](const std::string& why) { core_.on_link_lost(why); });
  }

  // The next whole frame the program sent ("$...*"), or "" when none came.
  std::string next_frame() {
    std::size_t end = std::string::npos;
    [[maybe_unused]] const bool came = QTest::qWaitFor(
        [&] {
          received_ += device_.read();
          const std::size_t begin = received_.find('$');
          end = begin == std::string::npos ? begin : received_.find('*', begin);
          return end != std::string::npos;
        },
        WAIT_MS);
    if (end == std::string::npos) return {};
    const std::size_t begin = received_.find('$');
    std::string frame = received_.substr(begin, end - begin + 1);
    received_.erase(0, end + 1);
    return frame;
  }

  PtyDevice device_;
  link::SerialLink link_;
  FakeDisplay display_;
  NoHost host_;
  engine::Core core_{link_, display_, host_};  // the operations take every end of a chain
  engine::Engine& engine_ = core_.engine();
  std::string received_;
};

TEST_P(StrayReplyTest, IsIgnoredOnceTheChainHasStopped) {
  const Case& c = GetParam();
  ASSERT_TRUE(link_.open(device_.path()).ok);
  c.start(engine_);
  for (const auto& step : c.script) {
    const std::string frame = next_frame();
    ASSERT_EQ(frame.substr(0, step.frame.size()), step.frame) << frame.substr(0, 40);
    if (!step.answer.empty()) device_.write(step.answer);
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return !display_.outcomes.empty(); }, WAIT_MS));
  EXPECT_EQ(display_.outcomes, std::vector<Outcome>{c.outcome});
  EXPECT_EQ(engine_.state(), engine::STATE_IDLE);
  EXPECT_FALSE(engine_.busy());
  const auto messages = display_.messages;
  ASSERT_EQ(messages.size(), c.partial ? 2u : 1u)
      << "one message says what happened, and one what the device holds";
  if (c.partial) {
    const bool erase = c.script.front().frame.rfind("$GPRMCDEL", 0) == 0;
    EXPECT_EQ(messages.back().id,
              erase ? engine::MessageId::PartialErase : engine::MessageId::PartialDatabase);
  }

  // The stray text arrives; the link hands it to the engine.
  link_.clear_reply_text();
  device_.write(c.stray);
  ASSERT_TRUE(QTest::qWaitFor([&] { return link_.reply_text() == c.stray; }, WAIT_MS));
  QTest::qWait(100);  // what the engine might have sent reaches the device side
  received_ += device_.read();
  EXPECT_EQ(received_, "") << "sent in answer to a stray text";
  EXPECT_EQ(engine_.state(), engine::STATE_IDLE);
  EXPECT_EQ(display_.outcomes, std::vector<Outcome>{c.outcome});
  EXPECT_EQ(display_.messages, messages);
  EXPECT_TRUE(link_.is_open());
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
  std::string name;
  bool upper = true;
  for (const char* p = info.param.name; *p; ++p) {
    const char ch = *p;
    if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9')) {
      name += upper && ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      upper = false;
    } else {
      upper = true;
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(AfterTheChainStopped, StrayReplyTest, ::testing::ValuesIn(CASES),
                         case_name);

}  // namespace
}  // namespace sentrel::faults
