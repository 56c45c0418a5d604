// The connect operation (the search, then page 0) through the program's Session: the real
// serial link, engine, connector and operations, against the device emulator (devsim) and
// test-driven devices on pseudo-terminals.
#include <QFile>
#include <QSerialPort>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include "sentrel/app/session.h"
#include "sentrel/engine/testing/fakes.h"
#include "sentrel/link/port_access.h"
#include "sentrel/link/serial_link.h"
#include "sentrel/link/tests/pty_device.h"

namespace sentrel::link {
namespace {

namespace engine = sentrel::engine;
using app::Connector;
using testing::PtyDevice;

// The display, with a look at every change of the link state.
struct FakeDisplay : engine::testing::FakeDisplay {
  void link_state(engine::LinkState state) override {
    engine::testing::FakeDisplay::link_state(state);
    if (on_link) on_link(state);
  }
  std::function<void(engine::LinkState)> on_link;
};

constexpr int WAIT_MS = 30000;  // generous: only a fault makes a wait run out

// The device emulator on its own pseudo-terminal.
class Devsim {
 public:
  explicit Devsim(QStringList options) {
    process_.setProgram(QStringLiteral(DEVSIM_PATH));
    process_.setArguments(options);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start();
    if (!process_.waitForStarted(WAIT_MS)) return;
    // The first line of its output names the terminal.
    while (!process_.canReadLine() && process_.waitForReadyRead(WAIT_MS)) {
    }
    path_ = QString::fromLocal8Bit(process_.readLine()).trimmed();
  }
  ~Devsim() { stop(); }

  const QString& path() const { return path_; }
  std::string device() const { return path_.toStdString(); }

  // Ends the emulator the way a user does (it saves its flash file on the way out).
  bool stop() {
    if (process_.state() == QProcess::NotRunning) return true;
    process_.terminate();
    if (process_.waitForFinished(WAIT_MS)) return true;
    process_.kill();
    process_.waitForFinished(WAIT_MS);
    return false;
  }
  bool wait_exit() { return process_.waitForFinished(WAIT_MS); }

 private:
  QProcess process_;
  QString path_;
};

// Page 0 as written back after reading an erased page 0: zero counts, an empty voice
// index, the default settings and an erased settings block.
std::string sanitised_erased_page0() {
  return "444154414241534500000000D107FF0F"
         "55534552444154410000000001000F00"
         "5741564544415441000000001000D007" +
         std::string(600, '0') + "00000182041200" + std::string(314, 'F');
}

// The search's progress as the bar shows it: (value, maximum) of every search step.
std::vector<std::pair<int, int>> search_bar(const FakeDisplay& display) {
  std::vector<std::pair<int, int>> bar;
  for (const auto& p : display.steps)
    if (p.step == engine::Step::Search) bar.emplace_back(p.bar, p.total);
  return bar;
}

// Runs the connect operation's search to its end; the result is whether a port answered.
bool search(app::Session& session) {
  EXPECT_TRUE(session.operations().connect());
  EXPECT_TRUE(session.operations().busy());  // the search is a phase of the operation
  if (!QTest::qWaitFor([&] { return !session.connector().searching(); }, WAIT_MS)) {
    ADD_FAILURE() << "the search did not end";
    return false;
  }
  return !session.connector().linked_port().isEmpty();
}

class ConnectorTest : public ::testing::Test {
 protected:
  void use_ports(std::vector<std::string> entries) {
    connector_.set_port_lister([entries] { return entries; });
  }

  bool search() { return link::search(session_); }

  bool wait_outcome() {
    return QTest::qWaitFor([&] { return !display_.outcomes.empty(); }, WAIT_MS);
  }

  bool shown(engine::MessageId id) const {
    const auto ids = display_.ids();
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  }

  FakeDisplay display_;
  app::Session session_{display_};
  SerialLink& link_ = session_.link();
  engine::Engine& engine_ = session_.engine();
  engine::Operations& operations_ = session_.operations();
  Connector& connector_ = session_.connector();
};

TEST_F(ConnectorTest, FindsTheDeviceOnTheThirdEntryAndRewritesPage0) {
  QTemporaryDir dir;
  const QString flash = dir.filePath(QStringLiteral("flash.img"));
  Devsim silent({QStringLiteral("--silent")});
  Devsim device({QStringLiteral("--flash"), flash});
  ASSERT_FALSE(silent.path().isEmpty());
  ASSERT_FALSE(device.path().isEmpty());
  use_ports({"/dev/no-such-serial-port", silent.device(), device.device()});

  ASSERT_TRUE(search());
  EXPECT_EQ(connector_.port_index(), 2);
  EXPECT_EQ(connector_.linked_port(), device.path());
  EXPECT_EQ(connector_.reply_text().left(4), QStringLiteral("$OK*"));
  EXPECT_EQ(display_.link, engine::LinkState::Linked);
  EXPECT_EQ(display_.messages,
            (std::vector<engine::Message>{{engine::MessageId::ConnectionOk, device.device()}}));
  EXPECT_FALSE(display_.panel_visible);
  // At the first search the bar runs against its design maximum of 100.
  EXPECT_EQ(search_bar(display_),
            (std::vector<std::pair<int, int>>{{0, 100}, {1, 100}, {2, 100}, {3, 100}}));

  // The engine reads page 0, sanitises it and writes it back; the chain ends quietly.
  ASSERT_TRUE(wait_outcome());
  EXPECT_EQ(display_.outcomes, std::vector<engine::Outcome>{engine::Outcome::Completed});
  EXPECT_EQ(display_.ids(), std::vector<engine::MessageId>{engine::MessageId::ConnectionOk});
  EXPECT_TRUE(display_.download_enabled());

  ASSERT_TRUE(device.stop());
  QFile file(flash);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.read(1024).toStdString(), sanitised_erased_page0());
}

// A device that two entries lead to (/dev/ttyS0 and com1) gets one handshake; what each
// device did goes into the operation's result, for the report of a search without a device.
TEST_F(ConnectorTest, EachDeviceIsTriedOnceAndWhatItDidIsKept) {
  PtyDevice device;
  device.answer_handshakes({});  // silent
  const std::string path = device.path().toStdString();
  use_ports({"/dev/no-such-serial-port", path, path});
  EXPECT_FALSE(search());
  EXPECT_EQ(device.handshakes(), 1);
  ASSERT_TRUE(wait_outcome());
  ASSERT_EQ(display_.results.size(), 1u);
  EXPECT_EQ(display_.results[0].outcome, engine::Outcome::NoDevice);
  const auto& attempts = display_.results[0].ports_tried;
  ASSERT_EQ(attempts.size(), 2u);
  EXPECT_EQ(attempts[0].device, "/dev/no-such-serial-port");
  EXPECT_EQ(attempts[0].result, app::PortResult::Absent);
  EXPECT_EQ(attempts[1].device, path);
  EXPECT_EQ(attempts[1].entries, (std::vector<std::string>{path, path}));
  EXPECT_EQ(attempts[1].result, app::PortResult::NoAnswer);
  EXPECT_EQ(display_.ids(), std::vector<engine::MessageId>{engine::MessageId::NotConnected});
}

TEST_F(ConnectorTest, SecondSearchClosesThePortAndFindsTheDeviceAgain) {
  Devsim device({});
  ASSERT_FALSE(device.path().isEmpty());
  use_ports({"/dev/no-such-serial-port", device.device()});
  ASSERT_TRUE(search());
  ASSERT_TRUE(wait_outcome());

  display_.steps.clear();
  ASSERT_TRUE(search());
  EXPECT_EQ(connector_.linked_port(), device.path());
  // Later searches run against the number of entries of the previous list.
  EXPECT_EQ(search_bar(display_), (std::vector<std::pair<int, int>>{{0, 2}, {1, 2}, {2, 2}}));
}

TEST_F(ConnectorTest, RepliesPacedAtTheLineRateArriveWhole) {
  // At 614400 bit/s a page read reply reaches the port in pieces; the threshold makes the
  // engine see it whole, so page 0 is read and written back.
  QTemporaryDir dir;
  const QString flash = dir.filePath(QStringLiteral("flash.img"));
  Devsim device({QStringLiteral("--pace"), QStringLiteral("614400"), QStringLiteral("--flash"), flash});
  ASSERT_FALSE(device.path().isEmpty());
  use_ports({device.device()});
  ASSERT_TRUE(search());
  ASSERT_TRUE(wait_outcome());
  EXPECT_EQ(display_.outcomes.front(), engine::Outcome::Completed);
  ASSERT_TRUE(device.stop());
  QFile file(flash);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.read(1024).toStdString(), sanitised_erased_page0());
}

struct AnswerCase {
  const char* name;
  std::string answer;
  bool linked;
};

// The case's name and answer where gtest shows the parameter (the test list, a failure).
void PrintTo(const AnswerCase& c, std::ostream* os) {
  *os << c.name << " (answer " << ::testing::PrintToString(c.answer) << ")";
}

class HandshakeAnswerTest : public ConnectorTest,
                            public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(HandshakeAnswerTest, OnlyAnAnswerBeginningWithOkLinks) {
  PtyDevice device;
  device.answer_handshakes({GetParam().answer});
  use_ports({device.path().toStdString()});

  EXPECT_EQ(search(), GetParam().linked);
  EXPECT_EQ(device.handshakes(), 1);
  if (GetParam().linked) {
    EXPECT_EQ(display_.link, engine::LinkState::Linked);
    EXPECT_TRUE(shown(engine::MessageId::ConnectionOk));
    EXPECT_TRUE(link_.is_open());
  } else {
    EXPECT_EQ(display_.link, engine::LinkState::Unlinked);
    EXPECT_EQ(display_.ids(), std::vector<engine::MessageId>{engine::MessageId::NotConnected});
    EXPECT_FALSE(display_.download_enabled());
    EXPECT_EQ(display_.outcomes, std::vector<engine::Outcome>{engine::Outcome::NoDevice});
    EXPECT_FALSE(link_.is_open());
    EXPECT_TRUE(connector_.linked_port().isEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, HandshakeAnswerTest,
    ::testing::Values(AnswerCase{"Ok", "$OK*", true},
                      AnswerCase{"OkWithMore", "$OK*\r\n", true},
                      AnswerCase{"LowerCase", "$ok*", false},
                      AnswerCase{"Error", "$ER*", false},
                      AnswerCase{"ShortAnswer", "$O", false},
                      AnswerCase{"Silence", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectorTest, EntryNamingNoPortRetriesThePreviousPort) {
  // The device answers only its second handshake; "ab" names no port, so the second
  // attempt opens the first entry's port once more.
  PtyDevice device;
  device.answer_handshakes({"", "$OK*"});
  use_ports({device.path().toStdString(), "ab"});
  ASSERT_TRUE(search());
  EXPECT_EQ(connector_.port_index(), 1);
  EXPECT_EQ(connector_.linked_port(), device.path());
  EXPECT_EQ(device.handshakes(), 2);
}

TEST_F(ConnectorTest, ReplyThatNeverComesEndsTheChainByTheReplyTimer) {
  // Frame 1 is the handshake, frame 2 the read of page 0.
  Devsim device({QStringLiteral("--drop-reply"), QStringLiteral("2")});
  ASSERT_FALSE(device.path().isEmpty());
  use_ports({device.device()});
  ASSERT_TRUE(search());
  ASSERT_TRUE(wait_outcome());
  EXPECT_EQ(display_.outcomes, std::vector<engine::Outcome>{engine::Outcome::NoReply});
  EXPECT_EQ(display_.ids(), (std::vector<engine::MessageId>{engine::MessageId::ConnectionOk,
                                                            engine::MessageId::NoReply}));
  EXPECT_EQ(display_.texts().back(), "device not responding!");
  EXPECT_FALSE(engine_.busy());
  EXPECT_FALSE(operations_.busy());
}

TEST_F(ConnectorTest, DeviceHangingUpMidTransferIsReportedAndCanBeFoundAgain) {
  // The emulator answers the read of page 0, then closes its terminal. It is reached by a
  // link name that goes with it: the terminal's own number may soon belong to another
  // program's terminal (tests run side by side).
  QTemporaryDir dir;
  const QString link = dir.filePath(QStringLiteral("gps"));
  auto device = std::make_unique<Devsim>(
      QStringList{QStringLiteral("--hangup-after"), QStringLiteral("2"), QStringLiteral("--link"), link});
  ASSERT_FALSE(device->path().isEmpty());
  const std::string port = link.toStdString();
  use_ports({port});
  ASSERT_TRUE(search());
  ASSERT_TRUE(wait_outcome());
  EXPECT_EQ(display_.outcomes, std::vector<engine::Outcome>{engine::Outcome::LinkLost});
  ASSERT_EQ(display_.ids(), (std::vector<engine::MessageId>{engine::MessageId::ConnectionOk,
                                                            engine::MessageId::LinkLost}));
  const std::string lost = display_.texts().back();
  EXPECT_NE(lost.find(port), std::string::npos) << lost;
  EXPECT_EQ(engine::severity_of(display_.messages.back().id), engine::Severity::Error);
  EXPECT_EQ(display_.link, engine::LinkState::Unlinked);
  EXPECT_FALSE(display_.download_enabled());
  EXPECT_FALSE(link_.is_open());
  EXPECT_TRUE(connector_.linked_port().isEmpty());
  EXPECT_FALSE(engine_.busy());
  device->wait_exit();

  // The device is back (on a new terminal): connecting again works.
  Devsim again({});
  ASSERT_FALSE(again.path().isEmpty());
  use_ports({port, again.device()});
  display_.outcomes.clear();
  ASSERT_TRUE(search());
  EXPECT_EQ(connector_.linked_port(), again.path());
  ASSERT_TRUE(wait_outcome());
  EXPECT_EQ(display_.outcomes.front(), engine::Outcome::Completed);
}

TEST_F(ConnectorTest, PortThatAnswersAndVanishesBeforeTheCheckIsNoConnection) {
  // The device answers the handshake, then hangs up. When the loss is known before the
  // handshake check, the port is one where nothing answers, never "Connection OK"; when
  // the check comes first (a slow machine), the loss is reported like any other.
  PtyDevice device;
  device.answer_handshakes({"$OK*"});
  use_ports({device.path().toStdString()});
  std::vector<std::string> order;
  // The link's watcher hears of the loss as it is handled.
  struct LossWatcher : LinkWatcher {
    explicit LossWatcher(std::vector<std::string>& order) : order(order) {}
    void sent(std::string_view, const QString&) override {}
    void received(std::string_view, const char*) override {}
    void event(const std::string& text) override {
      if (text.rfind("link lost", 0) == 0) order.push_back("lost");
    }
    std::vector<std::string>& order;
  } watcher(order);
  link_.set_watcher(&watcher);
  display_.on_link = [&](engine::LinkState state) {
    order.push_back(state == engine::LinkState::Unlinked ? "not linked" : "linked");
  };
  operations_.connect();
  ASSERT_TRUE(QTest::qWaitFor([&] { return link_.reply_text() == "$OK*"; }, WAIT_MS));
  device.hang_up();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !display_.outcomes.empty(); }, WAIT_MS));
  const auto end = std::find_if(order.begin(), order.end(), [](const std::string& e) { return e != "lost"; });
  ASSERT_NE(end, order.end());
  if (end != order.begin()) {
    EXPECT_EQ(*end, "not linked") << "the loss was known before the check";
  }
  if (*end == "not linked") {
    EXPECT_EQ(display_.ids(), std::vector<engine::MessageId>{engine::MessageId::NotConnected});
    EXPECT_EQ(display_.outcomes, std::vector<engine::Outcome>{engine::Outcome::NoDevice});
  } else {
    ASSERT_EQ(display_.messages.size(), 2u);
    EXPECT_EQ(display_.messages.front().id, engine::MessageId::ConnectionOk);
    EXPECT_EQ(display_.outcomes.size(), 1u);
    EXPECT_NE(display_.outcomes.front(), engine::Outcome::Completed);
  }
  EXPECT_EQ(display_.link, engine::LinkState::Unlinked);
  EXPECT_TRUE(connector_.linked_port().isEmpty());
  EXPECT_FALSE(engine_.busy());
  link_.set_watcher(nullptr);
}

// "Connection OK" is on screen while page 0 is read: a click of connect then (answered
// from the event loop, as a person clicks) is refused and the read goes on.
TEST_F(ConnectorTest, ConnectClickedWhilePage0IsReadIsRefused) {
  Devsim device({});
  ASSERT_FALSE(device.path().isEmpty());
  use_ports({device.device()});
  bool clicked = false;
  display_.on_link = [&](engine::LinkState state) {
    if (state != engine::LinkState::Linked) return;
    QTimer::singleShot(0, [&] {
      clicked = engine_.busy();
      EXPECT_FALSE(operations_.connect());  // the window's cmd_conn
    });
  };
  operations_.connect();
  ASSERT_TRUE(wait_outcome());
  ASSERT_TRUE(clicked) << "page 0 was read before the click came";
  EXPECT_EQ(display_.started, std::vector<engine::Task>{engine::Task::Connect});
  EXPECT_FALSE(connector_.searching());
  EXPECT_EQ(display_.ids(), (std::vector<engine::MessageId>{engine::MessageId::ConnectionOk,
                                                            engine::MessageId::Busy}));
  EXPECT_EQ(display_.outcomes, std::vector<engine::Outcome>{engine::Outcome::Completed});
  EXPECT_EQ(connector_.linked_port(), device.path());
  EXPECT_TRUE(display_.download_enabled());
}

// The connect operation with everything it drives, for the tests that need no device.
struct Parts {
  FakeDisplay display;
  app::Session session{display};
  SerialLink& link = session.link();
  Connector& connector = session.connector();
};

TEST(ConnectorList, ANamedPortIsTheOnlyCandidate) {
  Parts parts;
  Connector& connector = parts.connector;
  const QStringList all = connector.candidate_list();
  ASSERT_GE(all.size(), 16);
  EXPECT_EQ(all.back(), QStringLiteral("com16"));
  connector.set_named_port(QStringLiteral("ttyGPS"));
  EXPECT_EQ(connector.candidate_list(), QStringList{QStringLiteral("/dev/ttyGPS")});
}

// A named port that cannot be used ends the search at once, naming it and the reason; no
// other port is tried and nothing is sent anywhere.
TEST(ConnectorNamedPort, ThatCannotBeUsedEndsTheSearchWithTheReason) {
  QTemporaryDir dir;
  QFile plain(dir.filePath(QStringLiteral("plain-file")));
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  struct Case {
    QString port;
    std::string reason;
  };
  std::vector<Case> cases = {
      {QStringLiteral("/dev/ttyNOPE"), "Cannot open the port /dev/ttyNOPE: it does not exist."},
      {plain.fileName(), "Cannot open the port " + plain.fileName().toStdString() +
                             ": it is not a serial port."},
      {dir.path(), "Cannot open the port " + dir.path().toStdString() + ": it is not a serial port."},
  };
#ifndef Q_OS_WIN
  // A character device that is no terminal: a node of the test's own (the null device's
  // numbers), never a system file; only root can make one.
  const QString node = dir.filePath(QStringLiteral("null"));
  if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0666, ::makedev(1, 3)) == 0)
    cases.push_back({node, "Cannot open the port " + node.toStdString() + ": it is not a serial port."});
#endif
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port.toStdString());
    Parts parts;
    SerialLink& link = parts.link;
    FakeDisplay& display = parts.display;
    Connector& connector = parts.connector;
    connector.set_named_port(c.port);
    EXPECT_FALSE(search(parts.session));
    EXPECT_EQ(display.messages, (std::vector<engine::Message>{{engine::MessageId::PortUnusable, c.reason}}));
    EXPECT_EQ(display.link, engine::LinkState::Unlinked);
    EXPECT_EQ(display.outcomes, std::vector<engine::Outcome>{engine::Outcome::NoDevice});
    EXPECT_EQ(connector.entries(), PortList{c.port.toStdString()});
    EXPECT_FALSE(link.is_open());
  }
}

TEST(ConnectorNamedPort, PermissionDeniedGivesTheDialoutHint) {
  SerialLink::OpenResult denied;
  denied.error = QSerialPort::PermissionError;
  if (::geteuid() == 0) GTEST_SKIP() << "root may open any port";
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("port"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  ASSERT_TRUE(file.setPermissions(QFileDevice::Permissions()));
  EXPECT_EQ(open_failure_text(path, denied), permission_hint({path}));
}

TEST(ConnectorList, PermissionHintTellsHowToJoinDialout) {
  EXPECT_EQ(permission_hint({}), "");
  const auto hint = permission_hint({QStringLiteral("/dev/ttyACM0")});
  EXPECT_NE(hint.find("/dev/ttyACM0"), std::string::npos);
  EXPECT_NE(hint.find("sudo usermod -aG dialout $USER"), std::string::npos);
  EXPECT_NE(hint.find("log out"), std::string::npos);
}

}  // namespace
}  // namespace sentrel::link
