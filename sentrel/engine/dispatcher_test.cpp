/*
 * Tests how the engine judges each reply, time-out and lost link, using a FakeLink that logs every
 * threshold, flush, send, arm and disarm and a FakeDisplay that records what is shown. Each test
 * builds a Rig and drives the engine into a state by feeding replies through on_device_reply. It
 * then gives one more reply, time-out or loss, and checks the state, the last frame sent, the
 * messages and the ChainEnd handed to on_chain_end. Table tests run each row in a fresh Rig under
 * SCOPED_TRACE, so a failure names its row. Rig::prove plays the device answering the closing read
 * of page 0, which a chain needs before it can end Completed.
 */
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
using Msg = Message;

// OK is the device's acknowledgement, and ERASED is a page as the device holds it after an erase:
// 1024 'F' characters.
const std::string OK = "$OK*";
const std::string ERASED(1024, 'F');

// A whole read reply is "$OK*," plus the 1024-character page plus "*": 4 + 1 + 1024 + 1 = 1030
// characters, the length the engine's messages name.
std::string read_reply(const std::string& page) { return "$OK*," + page + "*"; }
std::string page_of(char c) { return std::string(1024, c); }

// The link and the display are declared before the engine, so both exist when the engine is built
// on them.
struct Rig {
  FakeLink link;
  FakeDisplay display;
  Engine engine{link, display};
  std::vector<ChainEnd> ends;  // what the engine handed to the operations

  // Since the chain's error is shown here, message checks see what a user would see, even though
  // the engine itself shows only progress.
  Rig() {
    // The chain's error is shown as the operations would show it.
    engine.on_chain_end = [this](const ChainEnd& end) {
      ends.push_back(end);
      if (end.error) display.message(message_of(end.error));
    };
  }
  // Gives one outcome per recorded end, in the order the chains ended.
  std::vector<Outcome> outcomes() const {
    std::vector<Outcome> out;
    for (const auto& e : ends) out.push_back(outcome_of(e.error));
    return out;
  }

  // Buffers have 17 entries; the first n are filled with distinct pages 'A', 'B', … so a test can
  // tell which page a frame carried.
  PageBuffer pages(int n) {
    PageBuffer buffer(17);
    for (int i = 0; i < n; ++i) buffer[i] = page_of(static_cast<char>('A' + i));
    return buffer;
  }
  // Chains brought to a state.
  void reading(int pages_to_read) { engine.start_page_read(1, pages_to_read); }
  // Starts a write of n pages at 2001; afterwards the acknowledgement of page 2001's write header
  // is awaited.
  void writing(int n) { engine.start_page_write(2001, pages(n), n, Task::Update); }
  // The header is acknowledged, so the first page's data is on the wire and its acknowledgement is
  // awaited.
  void writing_data(int n) {
    writing(n);
    engine.on_device_reply(OK);
  }
  void struct_reading() { engine.send_struct_read(); }
  // Page 0 is read back erased, so the engine goes on to send page 0's write header.
  void struct_head() {
    struct_reading();
    engine.on_device_reply(read_reply(ERASED));
  }
  // Page 0 data sent, its acknowledgement awaited: by the connection chain, or by a write
  // chain that announces its end.
  void struct_data(bool announce) {
    // One-page write: the first OK acknowledges the header, and the second acknowledges the page
    // data, which makes the engine send page 0's header.
    if (announce) {
      writing(1);
      engine.on_device_reply(OK);
      engine.on_device_reply(OK);
    } else {
      struct_head();
    }
    // In both paths this OK acknowledges page 0's header, so page 0's data goes out and its
    // acknowledgement is awaited.
    engine.on_device_reply(OK);
  }
  // Erases pages 1 to 15; `after` says what the chain does once the device reports the end.
  void erasing(AfterErase after = AfterErase::Nothing) { engine.send_erase(1, 15, after); }
  // The device's part after page 0's acknowledgement: the read of page 0 that follows it is
  // answered with the page written (what a device that keeps it answers).
  void prove() {
    // The guard makes prove harmless after a chain that stopped early: it answers only a pending
    // page 0 read, and only once a page 0 has been written.
    if (engine.state() == STATE_STRUCT_READ && link.last_frame() == "$GPRMCREAD,0000*" &&
        !engine.written_page0().empty())
      engine.on_device_reply(read_reply(engine.written_page0()));
  }
  // Clears only what was recorded; the engine keeps its state, so the next reply is judged in the
  // state the setup reached.
  void forget() {
    link.clear();
    display.messages.clear();
    ends.clear();
  }
};

// One row of the dispatcher table: a setup that reaches a state, the reply given there and what
// must follow.
struct Row {
  const char* name;
  std::function<void(Rig&)> setup;
  std::string reply;
  EngineState state;
  std::string frame;  // the frame the reply makes the engine send, "" for none
  std::vector<Msg> messages;
  std::optional<Outcome> outcome;  // how the chain ended, none while it runs
};

TEST(Dispatcher, EachStateJudgesItsReply) {
  // A refused header or page shows NotConnected and names the page it was for.
  const auto refused = [](int page) { return Msg{MessageId::NotConnected, {}, page}; };
  // Page 0 of a default EngineData, framed as "$…*": what the engine writes when page 0 was read
  // back erased.
  const std::string struct_page_frame = [] {
    EngineData fresh;
    return "$" + build_struct_page(fresh) + "*";
  }();
  // "$ER*" plus 1026 'F' is 1030 characters long, so the reply passes the length check and its
  // prefix decides the result (ReadError). One extra "\n" makes 1031 and the reply is malformed.
  // "$OKER" shows the erase error test comes before the OK test. The last two rows differ: an
  // engine that never ran a chain stays STATE_NONE, while one after a chain is STATE_IDLE.
  const Row rows[] = {
      {"read page, more to come", [](Rig& r) { r.reading(2); }, read_reply(page_of('1')),
       STATE_READ_PAGE, "$GPRMCREAD,0002*", {}, std::nullopt},
      {"read page, the last, no tasks", [](Rig& r) { r.reading(1); }, read_reply(page_of('1')),
       STATE_IDLE, "", {}, Outcome::Completed},
      {"read page, device error", [](Rig& r) { r.reading(2); }, "$ER*" + std::string(1026, 'F'),
       STATE_IDLE, "", {{MessageId::ReadError, {}, 1}}, Outcome::DeviceError},
      {"read page, 1031 characters", [](Rig& r) { r.reading(2); }, read_reply(page_of('1')) + "\n",
       STATE_IDLE, "", {{MessageId::ReadMalformed, "page 1: the reply is 1031 characters long, not 1030", 1}},
       Outcome::DeviceError},
      {"write header acknowledged", [](Rig& r) { r.writing(2); }, OK + "xyz", STATE_WRITE_DATA,
       "$" + page_of('A') + "*", {}, std::nullopt},
      {"write header refused", [](Rig& r) { r.writing(2); }, "$ER*", STATE_IDLE, "", {refused(2001)},
       Outcome::DeviceRefused},
      {"page data acknowledged, more to come", [](Rig& r) { r.writing_data(2); }, OK,
       STATE_WRITE_HEAD, "$GPRMCWRITE,2002*", {}, std::nullopt},
      {"page data acknowledged, the last", [](Rig& r) { r.writing_data(1); }, OK, STATE_STRUCT_HEAD,
       "$GPRMCWRITE,0000*", {}, std::nullopt},
      {"page data refused", [](Rig& r) { r.writing_data(2); }, "$ER*", STATE_IDLE, "", {refused(2001)},
       Outcome::DeviceRefused},
      {"page 0 header acknowledged", [](Rig& r) { r.struct_head(); }, OK, STATE_STRUCT_DATA,
       struct_page_frame, {}, std::nullopt},
      {"page 0 header refused", [](Rig& r) { r.struct_head(); }, "$ER*", STATE_IDLE, "",
       {refused(0)}, Outcome::DeviceRefused},
      {"page 0 written by the connection: read back", [](Rig& r) { r.struct_head(); r.engine.on_device_reply(OK); },
       OK, STATE_STRUCT_READ, "$GPRMCREAD,0000*", {}, std::nullopt},
      {"page 0 written after pages: read back", [](Rig& r) { r.writing_data(1); r.engine.on_device_reply(OK); r.engine.on_device_reply(OK); },
       OK, STATE_STRUCT_READ, "$GPRMCREAD,0000*", {}, std::nullopt},
      {"page 0 refused", [](Rig& r) { r.struct_head(); r.engine.on_device_reply(OK); }, "$ER*",
       STATE_IDLE, "", {refused(0)}, Outcome::DeviceRefused},
      {"page 0 read", [](Rig& r) { r.struct_reading(); }, read_reply(ERASED), STATE_STRUCT_HEAD,
       "$GPRMCWRITE,0000*", {}, std::nullopt},
      {"page 0 read, device error", [](Rig& r) { r.struct_reading(); }, "$ER*" + std::string(1026, 'F'),
       STATE_IDLE, "", {{MessageId::ReadError, {}, 0}}, Outcome::DeviceError},
      {"page 0 read, other text", [](Rig& r) { r.struct_reading(); }, "$XY*" + std::string(1026, 'F'),
       STATE_IDLE, "", {{MessageId::ReadMalformed, "page 0: the reply does not begin with $OK*", 0}},
       Outcome::DeviceError},
      {"page 0 read, $OK* but short", [](Rig& r) { r.struct_reading(); }, "$OK*,FFFF*", STATE_IDLE,
       "", {{MessageId::ReadMalformed, "page 0: the reply is 10 characters long, not 1030", 0}},
       Outcome::DeviceError},
      {"erase progress", [](Rig& r) { r.erasing(); }, "$045*", STATE_ERASE, "", {},
       std::nullopt},
      {"erase error (tested before OK)", [](Rig& r) { r.erasing(); }, "$OKER", STATE_IDLE, "",
       {{MessageId::EraseError}}, Outcome::DeviceError},
      {"erase done, reported", [](Rig& r) { r.erasing(); }, "$OK!*", STATE_IDLE, "",
       {}, Outcome::Completed},
      {"erase done, then page 0 written",
       [](Rig& r) { r.erasing(AfterErase::WritePage0); }, "$OK!*",
       STATE_STRUCT_HEAD, "$GPRMCWRITE,0000*", {}, std::nullopt},
      {"erase done, then page 0 read",
       [](Rig& r) { r.erasing(AfterErase::ReadPage0); }, "$OK!*",
       STATE_STRUCT_READ, "$GPRMCREAD,0000*", {}, std::nullopt},
      {"nothing awaited since start", [](Rig&) {}, OK, STATE_NONE, "", {}, std::nullopt},
      {"nothing awaited after a chain",
       [](Rig& r) { r.struct_data(false); r.engine.on_device_reply(OK); r.prove(); }, OK, STATE_IDLE, "", {},
       std::nullopt},
  };
  // Each row gets a fresh Rig and is reduced to a single reply after the setup, so only that
  // reply's effects are checked.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig;
    row.setup(rig);
    rig.forget();
    rig.engine.on_device_reply(row.reply);
    EXPECT_EQ(rig.engine.state(), row.state);
    EXPECT_EQ(rig.link.last_frame(), row.frame);
    EXPECT_EQ(rig.display.messages, row.messages);
    // A row with an outcome must end exactly one chain and leave the engine free. A row without
    // one must hand over no end at all.
    if (row.outcome) {
      EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{*row.outcome});
      EXPECT_FALSE(rig.engine.busy());
    } else {
      EXPECT_TRUE(rig.ends.empty());
    }
    // display.outcomes stays empty in every row because the engine does not report operations'
    // ends itself.
    EXPECT_TRUE(rig.display.outcomes.empty());  // the operations report operations' ends
    if (row.state == STATE_IDLE && row.outcome) {
      EXPECT_FALSE(rig.display.panel_visible);
    }
  }
}

// A chain start and the link calls it must make, in order.
struct FrameCase {
  const char* name;
  std::function<void(Engine&)> start;
  std::vector<std::string> log;  // the link calls, in order
};

// Every start sets the threshold, flushes, sends and arms the timer, in that order. The threshold
// matches the expected reply's length: 1030 for a read reply, 4 for "$OK*" and 5 for erase replies
// such as "$045*". Page numbers go out as four digits (15 becomes "0015"), and erases wait 35000
// where other commands wait 1000.
TEST(Senders, PutTheirCommandsOnTheWireInOrder) {
  // Only entry 0 is filled; the rest of the 17 stay empty.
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

// Page data goes out without a threshold call, so the 4 set for the header still holds. It goes
// out exactly as held: "ABC" is sent as "$ABC*" without padding. Page 0's data frame is "$" plus
// 1024 plus "*", 1026 characters, and its timer is 3000.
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

// Seven OKs cover four headers and three data acknowledgements. The percentages are of pages done
// out of four, so each page adds 25%.
TEST(Chains, FourPageWriteShowsCopyThenHeaderPercentages) {
  Rig rig;
  rig.engine.start_page_write(2001, rig.pages(4), 4, Task::Update);
  for (int i = 0; i < 7; ++i) rig.engine.on_device_reply(OK);
  EXPECT_EQ(rig.display.captions,
            (std::vector<std::string>{"copy data...100%", "0%", "0%", "25%", "50%"}));
  // The eighth OK acknowledges page 4's data, so the Write step reports 4 of 4 and page 0's header
  // follows the four area headers.
  rig.engine.on_device_reply(OK);  // the last page is written
  EXPECT_EQ(rig.display.steps.back().step, Step::Write);
  EXPECT_EQ(rig.display.steps.back().done, 4);  // every page, for a count of pages done
  EXPECT_EQ(rig.display.steps.back().total, 4);
  std::vector<std::string> headers;
  for (const auto& f : rig.link.frames)
    if (f.rfind("$GPRMCWRITE", 0) == 0) headers.push_back(f);
  EXPECT_EQ(headers, (std::vector<std::string>{"$GPRMCWRITE,2001*", "$GPRMCWRITE,2002*",
                                               "$GPRMCWRITE,2003*", "$GPRMCWRITE,2004*",
                                               "$GPRMCWRITE,0000*"}));
  // After the chain's page 0 write: the cursor is back at 0 and entry 0 holds page 0.
  rig.engine.on_device_reply(OK);
  rig.engine.on_device_reply(OK);
  rig.prove();
  EXPECT_EQ(rig.engine.data().TransferIndex, 0);
  // Second to last on the wire is page 0's data frame. TransferBuffer entry 0 now holds that page
  // without its "$" and "*".
  EXPECT_EQ("$" + rig.engine.data().TransferBuffer.at(0) + "*", rig.link.frames.at(rig.link.frames.size() - 2));
  EXPECT_EQ(rig.link.frames.back(), "$GPRMCREAD,0000*");  // and the device was read to hold it
  EXPECT_TRUE(rig.display.messages.empty());  // the operations announce the end
  EXPECT_EQ(rig.ends.back().pages_written, 4);
  EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::Completed});
}

// Each of the four replies shows one "read data" and one "finshed" caption. The captions are
// checked exactly as the engine spells them.
TEST(Chains, FourPageReadShowsReadPercentages) {
  Rig rig;
  rig.engine.start_page_read(1, 4);
  for (char c : std::string("1234")) rig.engine.on_device_reply(read_reply(page_of(c)));
  EXPECT_EQ(rig.display.captions,
            (std::vector<std::string>{"read data finshed:0%", "read data: 25%", "read data finshed:25%",
                                      "read data: 50%", "read data finshed:50%", "read data: 75%",
                                      "read data finshed:75%", "read data: 100%"}));
  EXPECT_EQ(rig.engine.data().TransferBuffer.at(3), page_of('4'));
  // Four frames mean no closing page 0 read. In this Rig no connection chain ran, so page 0 is not
  // known.
  EXPECT_EQ(rig.link.frames.size(), 4u);
}

// A read reply is judged whole before anything of it is kept: "$OK*", one character, 1024
// uppercase hexadecimal characters, one character. Anything else stops the chain naming
// the page, and the page's buffer entry keeps what it held.
TEST(Chains, AReadReplyIsJudgedBeforeAnythingIsKept) {
  // The page starts at index 5, after "$OK*,". The NUL at index 100 is therefore page character
  // 96, and index 5 is page character 1. The '\n' at index 6 is never named because the first bad
  // character is reported.
  std::string nul_inside = read_reply(page_of('1'));
  nul_inside[100] = '\0';
  std::string line_end_inside = read_reply(page_of('1'));
  line_end_inside[5] = '\r';
  line_end_inside[6] = '\n';
  const std::string lower = read_reply(page_of('a'));
  const std::string prefix = "read data error,not $OK!\npage 2: ";
  // "$OK*,ABC" is 8 characters long; the whole reply plus "\r\n" is 1032.
  const std::pair<std::string, std::string> cases[] = {
      {"$OK*,ABC", "the reply is 8 characters long, not 1030"},
      {read_reply(page_of('1')) + "\r\n", "the reply is 1032 characters long, not 1030"},
      {"$OK!" + read_reply(page_of('1')).substr(4), "the reply does not begin with $OK*"},
      {lower, "character 1 of the page is 'a', not an uppercase hexadecimal digit"},
      {nul_inside, "character 96 of the page is byte 0x00, not an uppercase hexadecimal digit"},
      {line_end_inside, "character 1 of the page is byte 0x0D, not an uppercase hexadecimal digit"},
  };
  // Page 1's reply is accepted and page 2's is bad. Entry 1 stays empty, the area count stays 0,
  // and only the two reads went out.
  for (const auto& [reply, fault] : cases) {
    SCOPED_TRACE(fault);
    Rig rig;
    rig.engine.start_page_read(1, 3, Task::ReadUser);
    rig.engine.on_device_reply(read_reply(page_of('1')));
    rig.engine.on_device_reply(reply);
    EXPECT_EQ(rig.display.texts(), std::vector<std::string>{prefix + fault});
    EXPECT_EQ(rig.display.messages.at(0).page, 2);
    EXPECT_EQ(rig.engine.data().TransferBuffer.at(1), "");
    EXPECT_EQ(rig.engine.data().UserArea.page_count, 0);
    EXPECT_EQ(rig.link.frames.size(), 2u);
    EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::DeviceError});
  }
}

// The caption repeats the device's three characters as sent. The bar is held between 0 and 100:
// "150" shows 100, while "-05" and "abc" show 0. The timer stays at 35000 until "$OK!*", which
// shows 100%.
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

// ---- the decisions on what a chain does when it stops ----------------------------------

TEST(ReplyTimer, ExpiryStopsTheChainWithAMessage) {
  // Each awaited reply has its own interval: 3000 for page 0's data, 35000 for an erase and 1000
  // otherwise. A time-out with nothing collected always ends in NoReply, with nothing sent and the
  // panel hidden.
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
      {"page 0 read back",
       [](Rig& r) { r.struct_head(); r.engine.on_device_reply(OK); r.engine.on_device_reply(OK); }, 1000},
      {"erase", [](Rig& r) { r.erasing(); }, 35000},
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
    EXPECT_EQ(rig.display.ids(), std::vector<MessageId>{MessageId::NoReply});
    EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::NoReply});
    EXPECT_TRUE(rig.link.frames.empty());
    EXPECT_FALSE(rig.engine.busy());
  }
  // A time-out while no chain runs shows nothing.
  Rig idle;
  idle.engine.on_reply_timeout();
  EXPECT_TRUE(idle.display.messages.empty());
}

// A reply that answers no command of the chain (a stray "$OK*" taken for the answer, with
// the device's real answer behind it) stops the chain; line ends after a reply do not.
TEST(OutOfStep, AReplyTheFlushWouldDropStopsTheChain) {
  // `unread` is what arrived behind the reply and would be lost to the flush before the next
  // command. A reply with anything there but line ends and noise stops the chain, naming the page
  // the next command was for. In "a reply cut by the delivery", "$E" and the unread "R*" together
  // make "$ER*".
  const std::string OUT_OF_STEP = "device error:unexpected reply ";
  const std::string STEP = ", the exchange is out of step";
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;  // brings the chain to the reply
    std::string unread;               // what arrives behind the reply, unread
    std::string reply;
    std::string frame;                // the frame sent after the reply, "" for none
    std::vector<std::string> messages;
    std::optional<Outcome> outcome;
  };
  const Case cases[] = {
      {"refusal behind a header's acknowledgement", [](Rig& r) { r.writing(2); }, "$ER*", OK, "",
       {OUT_OF_STEP + "before page 2001" + STEP}, Outcome::DeviceError},
      {"refusal in the same delivery as the acknowledgement", [](Rig& r) { r.writing_data(2); },
       "", OK + "$ER*", "", {OUT_OF_STEP + "before page 2002" + STEP}, Outcome::DeviceError},
      {"a reply cut by the delivery", [](Rig& r) { r.writing_data(2); }, "R*", OK + "\r\n$E", "",
       {OUT_OF_STEP + "before page 2002" + STEP}, Outcome::DeviceError},
      {"line ends and noise", [](Rig& r) { r.writing_data(2); }, "\n\xFF", OK + "\r",
       "$GPRMCWRITE,2002*", {}, std::nullopt},
      {"refusal behind page 0's acknowledgement", [](Rig& r) { r.struct_data(true); },
       "$ER*", OK, "", {OUT_OF_STEP + "before page 0" + STEP}, Outcome::DeviceError},
      {"line end behind page 0's acknowledgement", [](Rig& r) { r.struct_data(true); }, "\r\n", OK,
       "$GPRMCREAD,0000*", {}, Outcome::Completed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    rig.forget();
    rig.link.unread = c.unread;
    rig.engine.on_device_reply(c.reply);
    rig.prove();
    EXPECT_EQ(rig.link.last_frame(), c.frame);
    EXPECT_EQ(rig.display.texts(), c.messages);
    if (c.outcome) {
      EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{*c.outcome});
      EXPECT_EQ(rig.engine.state(), STATE_IDLE);
    } else {
      EXPECT_TRUE(rig.ends.empty());
    }
  }
  // Leftovers of earlier talk before a chain's first command are no answer to anything.
  Rig rig;
  rig.link.unread = "$OK*$ER*";
  rig.writing(1);
  EXPECT_EQ(rig.link.last_frame(), "$GPRMCWRITE,2001*");
  EXPECT_TRUE(rig.ends.empty());
}

// Page 0's acknowledgement proves nothing by itself: page 0 is read back, and only the page
// written ends the chain Completed. Anything else says what the device's page 0 now claims.
TEST(Page0Proof, OnlyThePageWrittenEndsTheChain) {
  // A page 0 that counts 65 base and 65 user records, standing for what the device held before the
  // write.
  const std::string old_page0 = [] {
    EngineData before;
    before.BaseArea.record_count = 65;
    before.UserArea.record_count = 65;
    return build_struct_page(before);
  }();
  struct Case {
    const char* name;
    bool write;  // a write chain (announces, leaves pages changed) or the connection's write-back
    std::function<std::string(Rig&)> reply;  // the answer to the read of page 0
    std::vector<std::string> messages;
    Outcome outcome;
  };
  const std::string DIFFERS = "device error:page 0 read back is not the page 0 written; the device's page 0 ";
  // Each answer to the page 0 read is compared with the page written. A late "$ER*" is a read
  // error, and OK plus a read reply is 1034 characters long.
  const Case cases[] = {
      {"kept", true, [](Rig& r) { return read_reply(r.engine.written_page0()); }, {},
       Outcome::Completed},
      {"kept (connection)", false, [](Rig& r) { return read_reply(r.engine.written_page0()); }, {},
       Outcome::Completed},
      {"the old page 0 kept", true, [&](Rig&) { return read_reply(old_page0); },
       {DIFFERS + "counts 65 base records, 65 user records and 0 voices"}, Outcome::DeviceError},
      {"something else kept", true, [](Rig&) { return read_reply(page_of('0')); },
       {DIFFERS + "does not describe the areas"}, Outcome::DeviceError},
      {"something else kept (connection)", false, [](Rig&) { return read_reply(ERASED); },
       {DIFFERS + "does not describe the areas"}, Outcome::DeviceError},
      {"a refusal that came late (a stray $OK* was taken for the acknowledgement)", true,
       [](Rig&) { return std::string("$ER*"); }, {"Flash Read ERROR!\nthe device answered $ER* to the read of page 0"},
       Outcome::DeviceError},
      {"a refusal and the page in one delivery", true,
       [](Rig& r) { return "$ER*" + read_reply(r.engine.written_page0()); },
       {"Flash Read ERROR!\nthe device answered $ER* to the read of page 0"}, Outcome::DeviceError},
      {"a duplicated acknowledgement ahead of the page", true,
       [](Rig& r) { return OK + read_reply(r.engine.written_page0()); },
       {"read data error,not $OK!\npage 0: the reply is 1034 characters long, not 1030"}, Outcome::DeviceError},
  };
  // After the acknowledgement of page 0's data, only the page 0 read goes out, with the read
  // threshold, and nothing is ended or shown until it is answered.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.struct_data(c.write);
    rig.engine.on_device_reply(OK);
    EXPECT_TRUE(rig.ends.empty());
    EXPECT_TRUE(rig.display.messages.empty());  // nothing is reported on an acknowledgement
    EXPECT_EQ(rig.link.last_frame(), "$GPRMCREAD,0000*");
    EXPECT_EQ(rig.link.last_threshold(), THRESHOLD_READ);
    rig.engine.on_device_reply(c.reply(rig));
    EXPECT_EQ(rig.display.texts(), c.messages);
    ASSERT_EQ(rig.outcomes(), std::vector<Outcome>{c.outcome});
    // Page 0 not proved: the device is left with changed pages, or a page 0 in doubt.
    EXPECT_EQ(rig.ends[0].partial, c.outcome != Outcome::Completed);
    EXPECT_EQ(rig.engine.state(), STATE_IDLE);
    EXPECT_EQ(rig.link.last_frame(), "$GPRMCREAD,0000*");  // nothing further went out
  }
}

// Characters that never reached the threshold come with the time-out and are judged as
// the reply as far as it goes; only when that leads nowhere is it no reply.
TEST(ReplyTimer, WhatCameShortOfTheThresholdIsJudgedFirst) {
  // Text collected below the threshold is judged as a reply first. "$ER*" during a read is a read
  // error, and "$O" after a write header counts as a refusal. "$0" during an erase leads nowhere
  // and becomes NoReply. "$OK*" during an erase is taken as its end, so page 0's header goes out
  // and the chain runs on.
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    std::string collected;
    std::string frame;  // sent after the time-out, "" for none
    std::vector<Msg> messages;
    std::optional<Outcome> outcome;
  };
  const Case cases[] = {
      {"short read error", [](Rig& r) { r.reading(2); }, "$ER*", "", {{MessageId::ReadError, {}, 1}},
       Outcome::DeviceError},
      {"half an acknowledgement", [](Rig& r) { r.writing(2); }, "$O", "",
       {{MessageId::NotConnected, {}, 2001}}, Outcome::DeviceRefused},
      {"half an erase reply", [](Rig& r) { r.erasing(); }, "$0", "", {{MessageId::NoReply}},
       Outcome::NoReply},
      {"a short end of an erase", [](Rig& r) { r.erasing(AfterErase::WritePage0); }, "$OK*",
       "$GPRMCWRITE,0000*", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    rig.forget();
    rig.engine.on_reply_timeout(c.collected);
    EXPECT_EQ(rig.link.last_frame(), c.frame);
    EXPECT_EQ(rig.display.messages, c.messages);
    if (c.outcome) {
      EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{*c.outcome});
    } else {
      EXPECT_TRUE(rig.ends.empty());
      EXPECT_TRUE(rig.engine.busy());
    }
  }
}

// A read reply does not name its page: once page 0 is known, a read chain ends by reading
// it again, and only that page ends the chain Completed. A reply the device sent twice
// shifts what follows by one, and the answer to that read is then another page.
TEST(Page0Proof, AReadChainEndsInStep) {
  // The connection chain runs first so that page 0 is known. A read of two pages then ends with a
  // page 0 read. With twice, page 1's reply repeats, and page 2's late answer is not page 0, so
  // the chain stops out of step and the area is not filled.
  for (const bool twice : {false, true}) {
    SCOPED_TRACE(twice ? "a reply sent twice" : "in step");
    Rig rig;
    rig.struct_data(false);  // the connection: page 0 read, written back
    rig.engine.on_device_reply(OK);
    rig.prove();
    ASSERT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::Completed});
    const std::string page0 = rig.engine.written_page0();
    rig.forget();
    rig.engine.start_page_read(1, 2, Task::ReadUser);
    rig.engine.on_device_reply(read_reply(page_of('1')));
    rig.engine.on_device_reply(read_reply(page_of(twice ? '1' : '2')));  // the answer to page 2's read
    EXPECT_EQ(rig.link.last_frame(), "$GPRMCREAD,0000*");
    rig.engine.on_device_reply(read_reply(twice ? page_of('2') : page0));  // page 2's answer comes late
    if (twice) {
      EXPECT_EQ(rig.display.texts(),
                std::vector<std::string>{"device error:unexpected reply after page 2, the exchange is out of step"});
      EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::DeviceError});
      EXPECT_EQ(rig.engine.data().UserArea.page_count, 0);  // nothing was taken
    } else {
      EXPECT_TRUE(rig.display.messages.empty());
      EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::Completed});
      EXPECT_EQ(rig.engine.transfer_pages().at(1), page_of('2'));  // for the operations to take
    }
  }
}

// Once a chain has stopped, a late text sends nothing, shows nothing and ends nothing.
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
      {"after a refused page 0",
       [](Rig& r) { r.struct_head(); r.engine.on_device_reply(OK); r.engine.on_device_reply("$ER*"); },
       OK},
      {"after the last page read", [](Rig& r) { r.reading(1); r.engine.on_device_reply(read_reply(ERASED)); },
       read_reply(ERASED)},
      {"after a malformed read", [](Rig& r) { r.reading(2); r.engine.on_device_reply("$OK*"); },
       read_reply(ERASED)},
      {"after an unanswered page 0 read",
       [](Rig& r) { r.struct_reading(); r.engine.on_device_reply("$XX*"); }, read_reply(ERASED)},
      {"after the end of an erase", [](Rig& r) { r.erasing(); r.engine.on_device_reply("$OK!*"); },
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
    EXPECT_TRUE(rig.ends.empty());
  }
}

// While a chain runs, every start returns Cause::Busy without touching the link, and the running
// chain keeps its task and state.
TEST(OneChainAtATime, StartsAreRefusedWhileAChainRuns) {
  Rig rig;
  rig.engine.start_page_read(1, 2, Task::ReadUser);
  ASSERT_TRUE(rig.engine.busy());
  rig.forget();
  EXPECT_EQ(rig.engine.start_page_write(2001, rig.pages(1), 1, Task::Update), Error{Cause::Busy});
  EXPECT_EQ(rig.engine.start_page_read(2001, 1), Error{Cause::Busy});
  EXPECT_EQ(rig.engine.send_erase(0, 4095), Error{Cause::Busy});
  EXPECT_EQ(rig.engine.send_struct_read(), Error{Cause::Busy});
  EXPECT_TRUE(rig.link.frames.empty());
  EXPECT_EQ(rig.engine.chain().task, Task::ReadUser);
  EXPECT_EQ(rig.engine.state(), STATE_READ_PAGE);
}

// A start made from inside on_chain_end is accepted. The write needs four OKs (header, data, page
// 0 header, page 0 data), and prove ends it. The read of 2001 started from the callback then ends
// with its own page 0 read.
TEST(OneChainAtATime, TheNextChainMayStartFromTheEndOfOne) {
  // The operations start a verify read from the end of a write chain.
  Rig rig;
  rig.engine.on_chain_end = [&](const ChainEnd& end) {
    rig.ends.push_back(end);
    if (end.chain.kind == ChainKind::Write) {
      EXPECT_EQ(rig.engine.start_page_read(2001, 1, Task::Update), Error{});
    }
  };
  rig.writing(1);
  for (int i = 0; i < 4; ++i) rig.engine.on_device_reply(OK);
  rig.prove();
  EXPECT_EQ(rig.link.last_frame(), "$GPRMCREAD,2001*");
  rig.engine.on_device_reply(read_reply(page_of('A')));
  rig.prove();  // the read's own check that it stayed in step
  EXPECT_EQ(rig.outcomes(), (std::vector<Outcome>{Outcome::Completed, Outcome::Completed}));
  EXPECT_TRUE(rig.display.messages.empty());  // the engine announces nothing
  EXPECT_EQ(rig.engine.data().TransferBuffer.at(0), page_of('A'));
}

// A count of zero pages returns Cause::Empty before anything reaches the link.
TEST(OneChainAtATime, ZeroPagesStartNothing) {
  Rig rig;
  EXPECT_EQ(rig.engine.start_page_write(2001, rig.pages(1), 0), Error{Cause::Empty});
  EXPECT_EQ(rig.engine.start_page_read(1, 0), Error{Cause::Empty});
  EXPECT_TRUE(rig.link.log.empty());
  EXPECT_FALSE(rig.engine.busy());
}

// Each start is checked before sending. 18 pages exceed the buffer of 17, and page 0 cannot start
// an area write. Two pages from 4095 run past 4095, and an erase up to 4096 does too.
TEST(OneChainAtATime, TransfersBeyondTheBuffersOrTheAreasAreRefused) {
  Rig rig;
  PageBuffer user(17);
  EXPECT_EQ(rig.engine.start_page_write(1, user, 18).cause, Cause::Range);
  EXPECT_EQ(rig.engine.start_page_write(0, user, 1).cause, Cause::Range);  // page 0 is no area page
  EXPECT_EQ(rig.engine.start_page_read(4095, 2).cause, Cause::Range);
  EXPECT_EQ(rig.engine.send_erase(0, 4096).cause, Cause::Range);
  EXPECT_TRUE(rig.link.log.empty());
  EXPECT_FALSE(rig.engine.busy());
}

// Builds a page 0 with the area names at offsets 0, 32 and 64 and a base count at offset 16 that
// the parser reports as Overflow. The chain stops with nothing sent.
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
  EXPECT_EQ(rig.display.texts(), std::vector<std::string>{"device error:Overflow"});
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
  EXPECT_TRUE(rig.link.frames.empty());
  EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::DeviceError});
}

// fail_sends = 1 makes the next send fail, whether it is a chain's first frame or one sent while
// handling a reply. In every case the same error is shown and the chain ends LinkLost.
TEST(Errors, SendFailuresAreReportedAndStopTheChain) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
    std::string message;
  };
  const Case cases[] = {
      {"page read", [](Rig& r) { r.link.fail_sends = 1; r.reading(2); }, "The serial port is not open."},
      {"write header", [](Rig& r) { r.link.fail_sends = 1; r.writing(2); }, "The serial port is not open."},
      {"erase", [](Rig& r) { r.link.fail_sends = 1; r.erasing(); }, "The serial port is not open."},
      {"page data (inside the dispatcher)",
       [](Rig& r) { r.writing(2); r.link.fail_sends = 1; r.engine.on_device_reply(OK); },
       "The serial port is not open."},
      {"page 0 header (inside the dispatcher)",
       [](Rig& r) { r.struct_reading(); r.link.fail_sends = 1; r.engine.on_device_reply(read_reply(ERASED)); },
       "The serial port is not open."},
      {"page 0 read (the connection's first frame)",
       [](Rig& r) { r.link.fail_sends = 1; r.struct_reading(); }, "The serial port is not open."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
    EXPECT_EQ(rig.display.texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(severity_of(rig.display.messages.at(0).id), Severity::Error);
    EXPECT_EQ(rig.engine.state(), STATE_IDLE);
    EXPECT_FALSE(rig.engine.busy());
    EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::LinkLost});
  }
}

// A failed first send is returned by the start call, and the chain end is still handed over.
TEST(Errors, StartReportsAFailedFirstSend) {
  Rig rig;
  rig.link.fail_sends = 1;
  EXPECT_EQ(rig.engine.start_page_read(1, 1).cause, Cause::LinkLost);
  EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::LinkLost});
  EXPECT_FALSE(rig.engine.busy());
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
}

// The reason given with the loss is shown as it is. partial stays false here because only a header
// had gone out. A loss while idle shows nothing.
TEST(Errors, LostLinkStopsARunningChain) {
  Rig rig;
  rig.writing(2);
  rig.engine.on_link_lost("COM3 was removed.");
  EXPECT_EQ(rig.display.texts(), std::vector<std::string>{"COM3 was removed."});
  EXPECT_EQ(rig.engine.state(), STATE_IDLE);
  EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::LinkLost});
  EXPECT_FALSE(rig.ends.at(0).partial);  // no page data had been sent
  Rig idle;
  idle.engine.on_link_lost("COM3 was removed.");
  EXPECT_TRUE(idle.display.messages.empty());
}

// ---- what a stopped chain leaves on the device -----------------------------------------

TEST(Partial, AStopAfterPageDataWasSentBeforePage0IsPartial) {
  // partial is set when page data or an erase reached the device and the chain stopped before page
  // 0 was proved. Reads and completed writes are never partial.
  struct Case {
    const char* name;
    std::function<void(Rig&)> run;
    bool partial;
  };
  const Case cases[] = {
      {"header refused before any page", [](Rig& r) { r.writing(2); r.engine.on_device_reply("$ER*"); }, false},
      {"second page refused",
       [](Rig& r) {
         r.writing_data(2);
         r.engine.on_device_reply(OK);
         r.engine.on_device_reply(OK);
         r.engine.on_device_reply("$ER*");
       },
       true},
      {"no reply to page 0",
       [](Rig& r) { r.writing_data(1); r.engine.on_device_reply(OK); r.engine.on_reply_timeout(); }, true},
      {"erase stopped", [](Rig& r) { r.erasing(AfterErase::WritePage0); r.engine.on_reply_timeout(); }, true},
      {"write complete", [](Rig& r) { r.struct_data(true); r.engine.on_device_reply(OK); r.prove(); }, false},
      {"read stopped", [](Rig& r) { r.reading(2); r.engine.on_reply_timeout(); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.run(rig);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_EQ(rig.ends[0].partial, c.partial);
  }
}

// ---- a read-back's pages ---------------------------------------------------------------

TEST(ReadBack, TheLastPageEndsTheChainWithThePagesRead) {
  // The pages read stay in transfer_pages for the operations. The engine fills no area count and
  // shows nothing. With page 0 unknown, the second reply ends the chain.
  Rig rig;
  rig.engine.start_page_read(1, 2, Task::ReadUser);
  std::string second = ERASED;
  second.replace(0, 16, "0123456789ABCDEF");
  rig.engine.on_device_reply(read_reply(page_of('1')));
  rig.engine.on_device_reply(read_reply(second));
  EXPECT_EQ(rig.engine.transfer_pages().at(1), second);
  EXPECT_EQ(rig.engine.data().UserArea.page_count, 0);  // the operations fill the area
  EXPECT_TRUE(rig.display.messages.empty());  // the operations save and report
  EXPECT_EQ(rig.outcomes(), std::vector<Outcome>{Outcome::Completed});
  EXPECT_EQ(rig.ends[0].chain.task, Task::ReadUser);
  EXPECT_EQ(rig.ends[0].pages_read, 2);
  EXPECT_FALSE(rig.engine.busy());
}

}  // namespace
}  // namespace sentrel::engine
