#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sentrel/engine/engine.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/testing/fakes.h"

namespace sentrel::engine {
namespace {

using testing::FakeDisplay;
using testing::FakeLink;
using Msg = FakeDisplay::Message;
using Pic = FakeDisplay::Picture;

const std::string OK = "$OK*";
const std::string ERASED(1024, 'F');
const std::string ERASE_ERROR = "clear flash error\xEF\xBC\x81";

std::string read_reply(const std::string& page) { return "$OK*," + page + "*"; }
std::string page_of(char c) { return std::string(1024, c); }

struct Rig {
  FakeLink link;
  FakeDisplay display;
  Engine engine{link, display};

  PageBuffer pages(int n) {
    PageBuffer buffer(17);
    for (int i = 0; i < n; ++i) buffer[i] = page_of(static_cast<char>('A' + i));
    return buffer;
  }
  // Chains brought to a state.
  void reading(int pages_to_read) { engine.start_page_read(1, pages_to_read); }
  void writing(int n) { engine.start_page_write(2001, pages(n), n, {TASK_DOWN_SYS}); }
  void writing_data(int n) {
    writing(n);
    engine.on_device_reply(OK);
  }
  void struct_reading() { engine.send_struct_read(); }
  void struct_head() {
    struct_reading();
    engine.on_device_reply(read_reply(ERASED));
  }
  void struct_data(std::vector<std::string> tasks) {
    struct_head();
    engine.task_list() = std::move(tasks);
    engine.on_device_reply(OK);
  }
  void erasing(std::vector<std::string> tasks) { engine.send_erase(1, 15, std::move(tasks)); }
  // The event loop's part after a reply: the short wait of page 0's acknowledgement ends.
  void settle() {
    if (link.timer == LAST_ACK_SETTLE_MS) engine.on_reply_timeout();
  }
  void forget() {
    link.clear();
    display.messages.clear();
    display.pictures.clear();
    display.outcomes.clear();
  }
};

struct Row {
  const char* name;
  std::function<void(Rig&)> setup;
  std::string reply;
  EngineState state;
  std::string frame;  // the frame the reply makes the engine send, "" for none
  std::vector<Msg> messages;
  std::vector<Pic> pictures;
  std::optional<Outcome> outcome;  // how the chain ended, none while it runs
};

TEST(Dispatcher, EachStateJudgesItsReply) {
  const Pic refused{MSG_ERROR, PIC_NOT_CONNECTED, PIC_YES};
  const std::string struct_page_frame = [] {
    EngineData fresh;
    return "$" + build_struct_page(fresh) + "*";
  }();
  const Row rows[] = {
      {"read page, more to come", [](Rig& r) { r.reading(2); }, read_reply(page_of('1')),
       STATE_READ_PAGE, "$GPRMCREAD,0002*", {}, {}, std::nullopt},
      {"read page, the last, no tasks", [](Rig& r) { r.reading(1); }, read_reply(page_of('1')),
       STATE_IDLE, "", {{"OK", Icon::Information}}, {}, Outcome::Completed},
      {"read page, device error", [](Rig& r) { r.reading(2); }, "$ER*" + std::string(1026, 'F'),
       STATE_IDLE, "", {{"Flash Read ERROR!", Icon::Error}}, {}, Outcome::DeviceError},
      {"read page, 1031 characters", [](Rig& r) { r.reading(2); }, read_reply(page_of('1')) + "\n",
       STATE_IDLE, "", {{"read data error,not $OK!", Icon::Error}}, {}, Outcome::DeviceError},
      {"write header acknowledged", [](Rig& r) { r.writing(2); }, OK + "xyz", STATE_WRITE_DATA,
       "$" + page_of('A') + "*", {}, {}, std::nullopt},
      {"write header refused", [](Rig& r) { r.writing(2); }, "$ER*", STATE_IDLE, "", {}, {refused},
       Outcome::DeviceRefused},
      {"page data acknowledged, more to come", [](Rig& r) { r.writing_data(2); }, OK,
       STATE_WRITE_HEAD, "$GPRMCWRITE,2002*", {}, {}, std::nullopt},
      {"page data acknowledged, the last", [](Rig& r) { r.writing_data(1); }, OK, STATE_STRUCT_HEAD,
       "$GPRMCWRITE,0000*", {}, {}, std::nullopt},
      {"page data refused", [](Rig& r) { r.writing_data(2); }, "$ER*", STATE_IDLE, "", {}, {refused},
       Outcome::DeviceRefused},
      {"page 0 header acknowledged", [](Rig& r) { r.struct_head(); }, OK, STATE_STRUCT_DATA,
       struct_page_frame, {}, {}, std::nullopt},
      {"page 0 header refused", [](Rig& r) { r.struct_head(); }, "$ER*", STATE_IDLE, "", {},
       {refused}, Outcome::DeviceRefused},
      {"page 0 written, no tasks", [](Rig& r) { r.struct_data({}); }, OK, STATE_IDLE, "", {}, {},
       Outcome::Completed},
      {"page 0 written, tasks", [](Rig& r) { r.struct_data({TASK_DOWN_SYS}); }, OK, STATE_IDLE, "",
       {}, {{MSG_INFORMATION, PIC_DOWNLOAD_FINISHED, PIC_YES}}, Outcome::Completed},
      {"page 0 refused", [](Rig& r) { r.struct_data({}); }, "$ER*", STATE_IDLE, "", {}, {refused},
       Outcome::DeviceRefused},
      {"page 0 read", [](Rig& r) { r.struct_reading(); }, read_reply(ERASED), STATE_STRUCT_HEAD,
       "$GPRMCWRITE,0000*", {}, {}, std::nullopt},
      {"page 0 read, device error", [](Rig& r) { r.struct_reading(); }, "$ER*" + std::string(1026, 'F'),
       STATE_IDLE, "", {{"Flash Read ERROR!", Icon::Error}}, {}, Outcome::DeviceError},
      {"page 0 read, other text", [](Rig& r) { r.struct_reading(); }, "$XY*" + std::string(1026, 'F'),
       STATE_IDLE, "", {{"read data error,not $OK!", Icon::Error}}, {}, Outcome::DeviceError},
      {"page 0 read, $OK* but short", [](Rig& r) { r.struct_reading(); }, "$OK*,FFFF*", STATE_IDLE,
       "", {{"read data error,not $OK!", Icon::Error}}, {}, Outcome::DeviceError},
      {"erase progress", [](Rig& r) { r.erasing({}); }, "$045*", STATE_ERASE, "", {}, {},
       std::nullopt},
      {"erase error (tested before OK)", [](Rig& r) { r.erasing({}); }, "$OKER", STATE_IDLE, "",
       {{ERASE_ERROR, Icon::Error}}, {}, Outcome::DeviceError},
      {"erase done, no tasks", [](Rig& r) { r.erasing({}); }, "$OK!*", STATE_IDLE, "",
       {{"erase all data ok!", Icon::Information}}, {}, Outcome::Completed},
      {"erase done, then page 0 written",
       [](Rig& r) { r.erasing({TASK_ERASE_USERDATA, TASK_WRITE_STRUCT}); }, "$OK!*",
       STATE_STRUCT_HEAD, "$GPRMCWRITE,0000*", {}, {}, std::nullopt},
      {"erase done, then page 0 read",
       [](Rig& r) { r.erasing({TASK_ERASE_ALLDATA, TASK_READ_STRUCTINFO}); }, "$OK!*",
       STATE_STRUCT_READ, "$GPRMCREAD,0000*", {}, {}, std::nullopt},
      {"erase done, one task only", [](Rig& r) { r.erasing({TASK_ERASE_ALLDATA}); }, "$OK!*",
       STATE_IDLE, "", {}, {}, Outcome::Completed},
      {"nothing awaited since start", [](Rig&) {}, OK, STATE_NONE, "", {}, {}, std::nullopt},
      {"nothing awaited after a chain", [](Rig& r) { r.struct_data({}); r.engine.on_device_reply(OK); },
       OK, STATE_IDLE, "", {}, {}, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    row.setup(rig);
    rig.forget();
    rig.engine.on_device_reply(row.reply);
    rig.settle();
    EXPECT_EQ(rig.engine.state(), row.state);
    EXPECT_EQ(rig.link.last_frame(), row.frame);
    EXPECT_EQ(rig.display.messages, row.messages);
    EXPECT_EQ(rig.display.pictures, row.pictures);
    if (row.outcome) {
      EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{*row.outcome});
      EXPECT_FALSE(rig.engine.busy());
    } else {
      EXPECT_TRUE(rig.display.outcomes.empty());
    }
    if (row.state == STATE_IDLE && row.outcome) {
      EXPECT_FALSE(rig.display.panel_visible);
    }
  }
}

struct FrameCase {
  const char* name;
  std::function<void(Engine&)> start;
  std::vector<std::string> log;  // the link calls, in order
};

TEST(Senders, PutTheirCommandsOnTheWireInOrder) {
  PageBuffer one(17);
  one[0] = "PAGE";
  const FrameCase cases[] = {
      {"page 2001 read", [](Engine& e) { e.start_page_read(2001, 1); },
       {"threshold 1030", "flush", "send $GPRMCREAD,2001*", "arm 1000"}},
      {"page 15 write header", [&](Engine& e) { e.start_page_write(15, one, 1); },
       {"threshold 4", "flush", "send $GPRMCWRITE,0015*", "arm 1000"}},
      {"page 0 read", [](Engine& e) { e.send_struct_read(); },
       {"threshold 1030", "flush", "send $GPRMCREAD,0000*", "arm 1000"}},
      {"user area erase", [](Engine& e) { e.send_erase(1, 15); },
       {"threshold 5", "flush", "send $GPRMCDEL0001-0015*", "arm 35000"}},
      {"base area erase", [](Engine& e) { e.send_erase(2001, 4095); },
       {"threshold 5", "flush", "send $GPRMCDEL2001-4095*", "arm 35000"}},
      {"whole flash erase", [](Engine& e) { e.send_erase(0, 4095); },
       {"threshold 5", "flush", "send $GPRMCDEL0000-4095*", "arm 35000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.start(rig.engine);
    EXPECT_EQ(rig.link.log, c.log);
  }
}

TEST(Senders, DataFramesKeepTheThresholdAndGoOutAsHeld) {
  Rig rig;
  PageBuffer short_page(17);
  short_page[0] = "ABC";
  rig.engine.start_page_write(2001, short_page, 1);
  rig.link.clear();
  rig.engine.on_device_reply(OK);
  EXPECT_EQ(rig.link.log, (std::vector<std::string>{"disarm", "flush", "send $ABC*", "arm 1000"}));

  rig.engine.on_device_reply(OK);  // last page: page 0 header
  rig.engine.on_device_reply(OK);  // page 0 data
  EXPECT_EQ(rig.link.last_threshold(), 4);
  EXPECT_EQ(rig.link.last_frame().size(), 1026u);
  EXPECT_EQ(rig.link.timer, 3000);
}

TEST(Chains, FourPageWriteShowsCopyThenHeaderPercentages) {
  Rig rig;
  rig.engine.start_page_write(2001, rig.pages(4), 4, {TASK_DOWN_SYS});
  for (int i = 0; i < 8; ++i) rig.engine.on_device_reply(OK);
  EXPECT_EQ(rig.display.captions,
            (std::vector<std::string>{"copy data...25%", "copy data...50%", "copy data...75%",
                                      "copy data...100%", "0%", "0%", "25%", "50%"}));
  EXPECT_EQ(rig.display.process_picture, PIC_WRITING);
  std::vector<std::string> headers;
  for (const auto& f : rig.link.frames)
    if (f.rfind("$GPRMCWRITE", 0) == 0) headers.push_back(f);
  EXPECT_EQ(headers, (std::vector<std::string>{"$GPRMCWRITE,2001*", "$GPRMCWRITE,2002*",
                                               "$GPRMCWRITE,2003*", "$GPRMCWRITE,2004*",
                                               "$GPRMCWRITE,0000*"}));
  // After the chain's page 0 write: the cursor is back at 0 and entry 0 holds page 0.
  rig.engine.on_device_reply(OK);
  rig.engine.on_device_reply(OK);
  rig.settle();
  EXPECT_EQ(rig.engine.data().TransferIndex, 0);
  EXPECT_EQ("$" + rig.engine.data().TransferBuffer.at(0) + "*", rig.link.frames.back());
  EXPECT_TRUE(rig.engine.task_list().empty());
  EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::Completed});
}

TEST(Chains, FourPageReadShowsReadPercentages) {
  Rig rig;
  rig.engine.start_page_read(1, 4);
  for (char c : std::string("1234")) rig.engine.on_device_reply(read_reply(page_of(c)));
  EXPECT_EQ(rig.display.captions,
            (std::vector<std::string>{"read data finshed:0%", "read data: 25%", "read data finshed:25%",
                                      "read data: 50%", "read data finshed:50%", "read data: 75%",
                                      "read data finshed:75%", "read data: 100%"}));
  EXPECT_EQ(rig.engine.data().TransferBuffer.at(3), page_of('4'));
  EXPECT_EQ(rig.link.frames.size(), 4u);
}

TEST(Chains, MalformedReadKeepsItsCharactersInTheBuffer) {
  Rig rig;
  rig.engine.start_page_read(1, 3);
  rig.engine.on_device_reply(read_reply(page_of('1')));
  rig.engine.on_device_reply("$OK*,ABC");
  EXPECT_EQ(rig.engine.data().TransferBuffer.at(1), "ABC");
  EXPECT_EQ(rig.link.frames.size(), 2u);
}

TEST(Chains, EraseShowsTheDeviceProgress) {
  struct Case {
    std::string reply;
    int bar;
    std::string caption;
  };
  const Case cases[] = {{"$045*", 45, "erase flash finshed:045"},
                        {"$150*", 100, "erase flash finshed:150"},  // clamped for the bar
                        {"$-05*", 0, "erase flash finshed:-05"},
                        {"$abc*", 0, "erase flash finshed:abc"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    Rig rig;
    rig.engine.send_erase(1, 15);
    EXPECT_EQ(rig.display.captions.front(), "ERASE FLASH....");
    rig.engine.on_device_reply(c.reply);
    EXPECT_EQ(rig.display.progress_value, c.bar);
    EXPECT_EQ(rig.display.progress_max, 100);
    EXPECT_EQ(rig.display.captions.back(), c.caption);
    EXPECT_EQ(rig.link.timer, 35000);  // still waiting for the end
    rig.engine.on_device_reply("$OK!*");
    EXPECT_EQ(rig.display.captions.back(), "finshed:100%");
    EXPECT_EQ(rig.display.progress_value, 100);
  }
}

TEST(Chains, EraseOfAnAreaClearsItsCountsOnly) {
  Rig rig;
  auto& data = rig.engine.data();
  data.UserArea.record_count = 5;
  data.UserArea.page_count = 1;
  data.BaseArea.record_count = 7;
  rig.engine.send_erase(1, 15, {TASK_ERASE_USERDATA, TASK_WRITE_STRUCT});
  rig.engine.on_device_reply("$OK!*");
  EXPECT_EQ(data.UserArea.record_count, 0);
  EXPECT_EQ(data.UserArea.page_count, 0);
  EXPECT_EQ(data.BaseArea.record_count, 7);
}

// ---- the decisions on what a chain does when it stops ----------------------------------

TEST(ReplyTimer, ExpiryStopsTheChainWithAMessage) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    int interval;
  };
  const Case cases[] = {
      {"page read", [](Rig& r) { r.reading(2); }, 1000},
      {"write header", [](Rig& r) { r.writing(2); }, 1000},
      {"page data", [](Rig& r) { r.writing_data(2); }, 1000},
      {"page 0 read", [](Rig& r) { r.struct_reading(); }, 1000},
      {"page 0 header", [](Rig& r) { r.struct_head(); }, 1000},
      {"page 0 data", [](Rig& r) { r.struct_head(); r.engine.on_device_reply(OK); }, 3000},
      {"erase", [](Rig& r) { r.erasing({}); }, 35000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    EXPECT_EQ(rig.link.timer, c.interval);
    rig.forget();
    rig.engine.on_reply_timeout();
    EXPECT_EQ(rig.engine.state(), STATE_IDLE);
    EXPECT_FALSE(rig.display.panel_visible);
    EXPECT_EQ(rig.display.messages, (std::vector<Msg>{{"device not responding!", Icon::Error}}));
    EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::NoReply});
    EXPECT_TRUE(rig.link.frames.empty());
    EXPECT_FALSE(rig.engine.busy());
  }
  Rig idle;
  idle.engine.on_reply_timeout();
  EXPECT_TRUE(idle.display.messages.empty());
}

// A reply that answers no command of the chain (a stray "$OK*" taken for the answer, with
// the device's real answer behind it) stops the chain; line ends after a reply do not.
TEST(OutOfStep, AReplyTheFlushWouldDropStopsTheChain) {
  const std::string OUT_OF_STEP = "device error:unexpected reply ";
  const std::string STEP = ", the exchange is out of step";
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;  // brings the chain to the reply
    std::string unread;               // what arrives behind the reply, unread
    std::string reply;
    std::string frame;                // the frame sent after the reply, "" for none
    std::vector<Msg> messages;
    std::optional<Outcome> outcome;
  };
  const Case cases[] = {
      {"refusal behind a header's acknowledgement", [](Rig& r) { r.writing(2); }, "$ER*", OK, "",
       {{OUT_OF_STEP + "before page 2001" + STEP, Icon::Error}}, Outcome::DeviceError},
      {"refusal in the same delivery as the acknowledgement", [](Rig& r) { r.writing_data(2); },
       "", OK + "$ER*", "", {{OUT_OF_STEP + "before page 2002" + STEP, Icon::Error}},
       Outcome::DeviceError},
      {"a reply cut by the delivery", [](Rig& r) { r.writing_data(2); }, "R*", OK + "\r\n$E", "",
       {{OUT_OF_STEP + "before page 2002" + STEP, Icon::Error}}, Outcome::DeviceError},
      {"line ends and noise", [](Rig& r) { r.writing_data(2); }, "\n\xFF", OK + "\r",
       "$GPRMCWRITE,2002*", {}, std::nullopt},
      {"leftovers before a chain's first command", [](Rig&) {}, "", "", "", {}, std::nullopt},
      {"refusal behind page 0's acknowledgement", [](Rig& r) { r.struct_data({TASK_DOWN_SYS}); },
       "$ER*", OK, "", {{OUT_OF_STEP + "after page 0" + STEP, Icon::Error}},
       Outcome::DeviceError},
      {"line end behind page 0's acknowledgement",
       [](Rig& r) { r.struct_data({TASK_DOWN_SYS}); }, "\r\n", OK, "", {}, Outcome::Completed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (std::string(c.name).starts_with("leftovers")) {
      rig.link.unread = "$OK*$ER*";
      rig.writing(1);
      EXPECT_EQ(rig.link.last_frame(), "$GPRMCWRITE,2001*");
      continue;
    }
    c.setup(rig);
    rig.forget();
    rig.link.unread = c.unread;
    if (!c.reply.empty()) rig.engine.on_device_reply(c.reply);
    rig.settle();
    EXPECT_EQ(rig.link.last_frame(), c.frame);
    EXPECT_EQ(rig.display.messages, c.messages);
    if (c.outcome) {
      EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{*c.outcome});
      EXPECT_EQ(rig.engine.state(), STATE_IDLE);
    } else {
      EXPECT_TRUE(rig.display.outcomes.empty());
    }
    if (c.outcome != Outcome::Completed) EXPECT_TRUE(rig.display.pictures.empty());
  }
}

// While page 0's acknowledgement settles, a further reply is out of step at once.
TEST(OutOfStep, AReplyWhilePageZerosAcknowledgementSettles) {
  Rig rig;
  rig.struct_data({TASK_DOWN_SYS});
  rig.engine.on_device_reply(OK);
  EXPECT_EQ(rig.link.timer, LAST_ACK_SETTLE_MS);
  EXPECT_TRUE(rig.display.pictures.empty());
  rig.engine.on_device_reply("\r\n\r\n");  // line ends pass; the wait starts again
  EXPECT_EQ(rig.link.timer, LAST_ACK_SETTLE_MS);
  rig.engine.on_device_reply("$ER*");
  EXPECT_EQ(rig.display.messages,
            (std::vector<Msg>{{"device error:unexpected reply after page 0, the exchange is out "
                               "of step", Icon::Error}}));
  EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::DeviceError});
  EXPECT_TRUE(rig.display.pictures.empty());
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
}

// Characters that never reached the threshold come with the time-out and are judged as
// the reply as far as it goes; only when that leads nowhere is it no reply.
TEST(ReplyTimer, WhatCameShortOfTheThresholdIsJudgedFirst) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string collected;
    std::string frame;  // sent after the time-out, "" for none
    std::vector<Msg> messages;
    std::vector<Pic> pictures;
    std::optional<Outcome> outcome;
  };
  const Pic refused{MSG_ERROR, PIC_NOT_CONNECTED, PIC_YES};
  const Case cases[] = {
      {"short read error", [](Rig& r) { r.reading(2); }, "$ER*", "",
       {{"Flash Read ERROR!", Icon::Error}}, {}, Outcome::DeviceError},
      {"half an acknowledgement", [](Rig& r) { r.writing(2); }, "$O", "", {}, {refused},
       Outcome::DeviceRefused},
      {"half an erase reply", [](Rig& r) { r.erasing({}); }, "$0",
       "", {{"device not responding!", Icon::Error}}, {}, Outcome::NoReply},
      {"a short end of an erase", [](Rig& r) {
         r.erasing({TASK_ERASE_USERDATA, TASK_WRITE_STRUCT});
       }, "$OK*", "$GPRMCWRITE,0000*", {}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    rig.forget();
    rig.engine.on_reply_timeout(c.collected);
    EXPECT_EQ(rig.link.last_frame(), c.frame);
    EXPECT_EQ(rig.display.messages, c.messages);
    EXPECT_EQ(rig.display.pictures, c.pictures);
    if (c.outcome) {
      EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{*c.outcome});
    } else {
      EXPECT_TRUE(rig.display.outcomes.empty());
      EXPECT_TRUE(rig.engine.busy());
    }
  }
}

TEST(StoppedChains, LateTextsDoNothing) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> stop;
    std::string late;
  };
  const Case cases[] = {
      {"after a refused write header", [](Rig& r) { r.writing(2); r.engine.on_device_reply("$ER*"); },
       OK},
      {"after a refused page 0 header",
       [](Rig& r) { r.struct_head(); r.engine.on_device_reply("$ER*"); }, OK},
      {"after a refused page 0", [](Rig& r) { r.struct_data({}); r.engine.on_device_reply("$ER*"); },
       OK},
      {"after the last page read", [](Rig& r) { r.reading(1); r.engine.on_device_reply(read_reply(ERASED)); },
       read_reply(ERASED)},
      {"after a malformed read", [](Rig& r) { r.reading(2); r.engine.on_device_reply("$OK*"); },
       read_reply(ERASED)},
      {"after an unanswered page 0 read",
       [](Rig& r) { r.struct_reading(); r.engine.on_device_reply("$XX*"); }, read_reply(ERASED)},
      {"after the end of an erase", [](Rig& r) { r.erasing({}); r.engine.on_device_reply("$OK!*"); },
       "$OK!*"},
      {"after a time-out", [](Rig& r) { r.writing(2); r.engine.on_reply_timeout(); }, OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.stop(rig);
    EXPECT_EQ(rig.engine.state(), STATE_IDLE);
    rig.forget();
    rig.engine.on_device_reply(c.late);
    EXPECT_TRUE(rig.link.frames.empty());
    EXPECT_TRUE(rig.display.messages.empty());
    EXPECT_TRUE(rig.display.pictures.empty());
    EXPECT_TRUE(rig.display.outcomes.empty());
  }
}

TEST(OneChainAtATime, StartsAreRefusedWhileAChainRuns) {
  Rig rig;
  rig.engine.start_page_read(1, 2, {TASK_READ_USERDATA, TASK_SAVE_USERDATA});
  ASSERT_TRUE(rig.engine.busy());
  rig.forget();
  EXPECT_EQ(rig.engine.start_page_write(2001, rig.pages(1), 1, {TASK_DOWN_SYS}), StartResult::Busy);
  EXPECT_EQ(rig.engine.start_page_read(2001, 1, {TASK_READ_BASEDATA}), StartResult::Busy);
  EXPECT_EQ(rig.engine.send_erase(0, 4095, {TASK_ERASE_ALLDATA}), StartResult::Busy);
  EXPECT_FALSE(rig.engine.send_struct_read());
  EXPECT_TRUE(rig.link.frames.empty());
  EXPECT_EQ(rig.engine.task_list(), (std::vector<std::string>{TASK_READ_USERDATA, TASK_SAVE_USERDATA}));
  EXPECT_EQ(rig.engine.state(), STATE_READ_PAGE);

  // The connect operation abandons the chain and may read page 0 at once.
  rig.engine.abandon();
  EXPECT_FALSE(rig.engine.busy());
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
  EXPECT_TRUE(rig.engine.send_struct_read());
  EXPECT_EQ(rig.link.last_frame(), "$GPRMCREAD,0000*");
  EXPECT_TRUE(rig.display.outcomes.empty());  // abandoning reports nothing
}

TEST(OneChainAtATime, ZeroPagesStartNothing) {
  Rig rig;
  EXPECT_EQ(rig.engine.start_page_write(2001, rig.pages(1), 0), StartResult::Empty);
  EXPECT_EQ(rig.engine.start_page_read(1, 0, {TASK_READ_USERDATA}), StartResult::Empty);
  EXPECT_TRUE(rig.link.log.empty());
  EXPECT_FALSE(rig.engine.busy());
  EXPECT_TRUE(rig.engine.task_list().empty());
}

TEST(OneChainAtATime, TransfersBeyondTheBuffersOrTheAreasAreRefused) {
  Rig rig;
  PageBuffer user(17);
  EXPECT_THROW(rig.engine.start_page_write(1, user, 18), std::out_of_range);
  EXPECT_THROW(rig.engine.start_page_write(0, user, 1), std::out_of_range);  // page 0 is no area page
  EXPECT_THROW(rig.engine.start_page_read(4095, 2), std::out_of_range);
  EXPECT_THROW(rig.engine.send_erase(0, 4096), std::out_of_range);
  EXPECT_TRUE(rig.link.log.empty());
  EXPECT_FALSE(rig.engine.busy());
}

TEST(Interleaving, AReplyDuringAModalMessageIsHandledAfterIt) {
  Rig rig;
  rig.struct_data({TASK_DOWN_SYS});
  std::size_t frames_inside = 0;
  rig.display.during_modal = [&] {
    // The user connects again while "Download finished" is open; the device answers.
    rig.display.during_modal = nullptr;
    rig.engine.abandon();
    rig.engine.send_struct_read();
    rig.engine.on_device_reply(read_reply(ERASED));
    frames_inside = rig.link.frames.size();
  };
  const std::size_t before = rig.link.frames.size();
  rig.engine.on_device_reply(OK);
  rig.settle();
  EXPECT_EQ(frames_inside, before + 1);  // only the read of page 0 went out inside the box
  EXPECT_EQ(rig.link.last_frame(), "$GPRMCWRITE,0000*");
  EXPECT_EQ(rig.engine.state(), STATE_STRUCT_HEAD);
  EXPECT_TRUE(rig.engine.busy());
  EXPECT_TRUE(rig.display.outcomes.empty());  // the abandoned chain reports no end
}

TEST(Interleaving, TextReceivedBeforeACommandIsNotItsAnswer) {
  Rig rig;
  // A stray "$OK*" arrives while the pages are copied, before the first header goes out.
  rig.display.during_events = [&] { rig.engine.on_device_reply(OK); };
  rig.engine.start_page_write(2001, rig.pages(2), 2);
  rig.display.during_events = nullptr;
  EXPECT_EQ(rig.engine.state(), STATE_WRITE_HEAD);
  EXPECT_EQ(rig.link.frames, std::vector<std::string>{"$GPRMCWRITE,2001*"});
}

TEST(Errors, ParseOverflowIsReportedAndStopsTheChain) {
  Rig rig;
  std::string page = ERASED;
  page.replace(0, 16, text_to_hex("DATABASE"));
  page.replace(16, 8, "00000080");
  page.replace(32, 16, text_to_hex("USERDATA"));
  page.replace(64, 16, text_to_hex("WAVEDATA"));
  rig.engine.send_struct_read();
  rig.forget();
  rig.engine.on_device_reply(read_reply(page));
  EXPECT_EQ(rig.display.messages, (std::vector<Msg>{{"device error:Overflow", Icon::Error}}));
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
  EXPECT_TRUE(rig.link.frames.empty());
  EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::DeviceError});
}

TEST(Errors, SendFailuresAreReportedAndStopTheChain) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
    std::string message;
  };
  const Case cases[] = {
      {"page read", [](Rig& r) { r.link.fail_sends = 1; r.reading(2); }, "The serial port is not open."},
      {"write header", [](Rig& r) { r.link.fail_sends = 1; r.writing(2); }, "The serial port is not open."},
      {"erase", [](Rig& r) { r.link.fail_sends = 1; r.erasing({}); }, "The serial port is not open."},
      {"page data (inside the dispatcher)",
       [](Rig& r) { r.writing(2); r.link.fail_sends = 1; r.engine.on_device_reply(OK); },
       "device error:The serial port is not open."},
      {"page 0 header (inside the dispatcher)",
       [](Rig& r) { r.struct_reading(); r.link.fail_sends = 1; r.engine.on_device_reply(read_reply(ERASED)); },
       "device error:The serial port is not open."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
    EXPECT_EQ(rig.display.messages, (std::vector<Msg>{{c.message, Icon::Error}}));
    EXPECT_EQ(rig.engine.state(), STATE_IDLE);
    EXPECT_FALSE(rig.engine.busy());
    EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::LinkLost});
  }
}

TEST(Errors, StartReportsAFailedFirstSend) {
  Rig rig;
  rig.link.fail_sends = 1;
  EXPECT_EQ(rig.engine.start_page_read(1, 1), StartResult::SendFailed);
  rig.link.fail_sends = 1;
  rig.display.outcomes.clear();
  EXPECT_THROW(rig.engine.send_struct_read(), LinkError);
  EXPECT_TRUE(rig.display.outcomes.empty());  // the caller reports it
  EXPECT_FALSE(rig.engine.busy());
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
}

TEST(Errors, LostLinkStopsARunningChain) {
  Rig rig;
  rig.writing(2);
  rig.engine.on_link_lost("COM3 was removed.");
  EXPECT_EQ(rig.display.messages.back(), (Msg{"COM3 was removed.", Icon::Error}));
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
  EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::LinkLost});
  Rig idle;
  idle.engine.on_link_lost("COM3 was removed.");
  EXPECT_TRUE(idle.display.messages.empty());
}

// ---- saving a read-back ------------------------------------------------------------------

class SaveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("engine-save-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  static std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::filesystem::path dir_;
};

TEST_F(SaveTest, WritesTheRecordsOnePerLine) {
  Rig rig;
  PageBuffer pages(17);
  for (int p = 0; p < 3; ++p) {
    pages[p].clear();
    for (int r = 0; r < 64; ++r) pages[p] += pad_left(std::to_string(p * 64 + r), "0", 16);
  }
  const auto path = (dir_ / "out.txt").string();
  {
    std::ofstream old(path);
    old << "old content";
  }
  rig.display.save_file = path;
  EXPECT_TRUE(rig.engine.save_record_file(pages, 130));
  const std::string text = slurp(path);
  EXPECT_EQ(text.size(), 130u * 18);
  EXPECT_EQ(text.substr(0, 18), "0000000000000000\r\n");
  EXPECT_EQ(text.substr(129 * 18), "0000000000000129\r\n");
  EXPECT_EQ(rig.display.filters, std::vector<std::string>{"gps file(*.txt)|*.txt"});
  EXPECT_EQ(rig.display.captions,
            (std::vector<std::string>{"save data to file....50%", "save data to file....100%"}));
  EXPECT_EQ(rig.display.messages.back(), (Msg{"file save to '" + path + "'!", Icon::Information}));
}

TEST_F(SaveTest, CancelWritesNothing) {
  Rig rig;
  PageBuffer pages(17);
  rig.display.save_file = "";
  EXPECT_FALSE(rig.engine.save_record_file(pages, 10));
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  EXPECT_TRUE(rig.display.messages.empty());
}

TEST_F(SaveTest, ReadBackSavesTheAreaAndKeepsTheSaveTask) {
  Rig rig;
  const auto path = (dir_ / "user.txt").string();
  rig.display.save_file = path;
  rig.engine.start_page_read(1, 2, {TASK_READ_USERDATA, TASK_SAVE_USERDATA});
  std::string second = ERASED;
  second.replace(0, 16, "0123456789ABCDEF");
  rig.engine.on_device_reply(read_reply(page_of('1')));
  rig.engine.on_device_reply(read_reply(second));
  const auto& user = rig.engine.data().UserArea;
  EXPECT_EQ(user.page_count, 2);
  EXPECT_EQ(user.record_count, 65);
  EXPECT_EQ(user.pages.at(1), second);
  EXPECT_EQ(rig.engine.task_list(), std::vector<std::string>{TASK_SAVE_USERDATA});
  EXPECT_EQ(slurp(path).size(), 65u * 18);
  EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::Completed});
  EXPECT_FALSE(rig.engine.busy());
}

TEST_F(SaveTest, AFailedWriteIsReportedNeverAsSuccess) {
  Rig rig;
  const auto path = (dir_ / "missing-folder" / "user.txt").string();
  rig.display.save_file = path;
  rig.engine.start_page_read(1, 1, {TASK_READ_USERDATA, TASK_SAVE_USERDATA});
  rig.engine.on_device_reply(read_reply(page_of('1')));
  ASSERT_EQ(rig.display.messages.size(), 1u);
  EXPECT_EQ(rig.display.messages[0].icon, Icon::Error);
  EXPECT_EQ(rig.display.messages[0].text.rfind("device error:", 0), 0u);
  EXPECT_EQ(rig.display.outcomes, std::vector<Outcome>{Outcome::DeviceError});
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace sentrel::engine
