// The window program as main.cpp wires it (WindowProgram), against the device emulator on
// a pseudo-terminal and with the real converters: the connect at load, the base update
// from btn_downdata with the file dialog and the picture messages answered by the test,
// the verify read that follows it, and a read-back from the context menu's shortcut. What
// counts is what the emulator's flash file holds afterwards.
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <fstream>
#include <memory>
#include <string>

#include "modal_answerer.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/testing/records.h"
#include "sentrel/ui/app_wiring.h"
#include "sentrel/ui/picture_button.h"

using namespace sentrel;
using engine::Outcome;
using engine::testing::page_of_records;
using engine::testing::read_file;
using engine::testing::records_text;

class WindowEndToEndTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QProcess devsim_;
  QString pty_;

  QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  std::string flash_page(int k) const {
    const std::string flash = read_file(path("flash.img").toStdString());
    const auto at = static_cast<std::size_t>(k) * 1024;
    return flash.size() >= at + 1024 ? flash.substr(at, 1024) : std::string();
  }
  int base_record_count() const {
    engine::EngineData data;
    engine::read_struct_page(data, flash_page(0));
    return data.BaseArea.record_count;
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // A private home: the cache folder (the page image) and any user settings land here.
    qputenv("HOME", dir_.path().toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    devsim_.start(QStringLiteral(DEVSIM), {QStringLiteral("--flash"), path("flash.img"),
                                           QStringLiteral("--erase-ms"), QStringLiteral("20")});
    QVERIFY(devsim_.waitForStarted(30000));
    while (!devsim_.canReadLine()) QVERIFY2(devsim_.waitForReadyRead(30000), "devsim printed no path");
    pty_ = QString::fromUtf8(devsim_.readLine()).trimmed();
    QVERIFY(!pty_.isEmpty());
  }

  void cleanupTestCase() {
    devsim_.terminate();
    devsim_.waitForFinished(30000);
  }

  void connect_at_load_then_base_update_with_verify() {
    const QString mdb = path("points.mdb");
    std::ofstream(mdb.toStdString(), std::ios::binary) << records_text(65);

    ui::MainWindow::Options options;
    options.app_dir = path("app");
    QDir().mkpath(options.app_dir);
    options.settings = std::make_shared<QSettings>(path("korvelUpdrift.conf"), QSettings::IniFormat);
    ui::WindowProgram program(options);
    ui::MainWindow& window = program.window();
    program.connector().set_port_lister([this] { return link::PortList{pty_.toStdString()}; });
    program.host().set_application_dir(APP_DIR);
    std::vector<std::string> open_filters;
    window.open_file_dialog = [&](const std::string& filter) {
      open_filters.push_back(filter);
      return mdb.toStdString();
    };
    const QString saved = path("base back.txt");
    window.save_file_dialog = [&](const std::string&) { return saved.toStdString(); };
    auto* download = window.findChild<ui::PictureButton*>(QStringLiteral("btn_downdata"));
    QVERIFY(download != nullptr);
    QVERIFY(!download->isEnabled());

    ui::testing::ModalAnswerer answerer;
    QSignalSpy ended(&window, &ui::MainWindow::operationEnded);
    program.start();  // the load sequence connects at once
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QCOMPARE(ended[0][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(program.connector().linked_port(), pty_);
    QCOMPARE(answerer.picture_messages, 1);  // "Connection OK"
    QVERIFY(download->isEnabled());          // the device accepted page 0's write header
    window.activateWindow();  // the offscreen platform leaves no window active after a box
    QVERIFY(QTest::qWaitForWindowActive(&window));

    program.menu().verify_action()->trigger();
    QVERIFY(program.operations().verify());

    // btn_downdata: the dialog, the converter, the page write; the chain is running when the
    // click returns, so a second operation started now is refused.
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(open_filters, std::vector<std::string>{engine::BASE_FILE_FILTER});
    QVERIFY(program.operations().busy());
    QTest::keySequence(&window, QKeySequence("Ctrl+U"));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 120000);
    QCOMPARE(ended[1][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(open_filters.size(), std::size_t{1});  // the refused upload asked for no file
    QCOMPARE(answerer.messages, (QStringList{engine::MSG_BUSY, engine::MSG_VERIFY_OK}));
    QCOMPARE(answerer.picture_messages, 2);  // and "Download finished"

    QTRY_COMPARE_WITH_TIMEOUT(base_record_count(), 65, 30000);
    QCOMPARE(flash_page(2001), page_of_records(0, 65));
    QCOMPARE(flash_page(2002), page_of_records(64, 65));
    QCOMPARE(flash_page(2003), std::string(1024, 'F'));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
    QVERIFY(cache.startsWith(dir_.path()));
    QCOMPARE(QFileInfo(cache + QStringLiteral("/BIN_TMP")).size(), 2048);

    // Ctrl+2 from the context menu: the base area read back into a record file.
    answerer.messages.clear();
    window.activateWindow();  // the offscreen platform leaves no window active after a box
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, QKeySequence("Ctrl+2"));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 120000);
    QCOMPARE(ended[2][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(read_file(saved.toStdString()), records_text(65));
  }

  // --port: the named port is the only one tried. One that does not exist ends the search
  // at once with its name and the reason; the emulator's port, named, links.
  void named_port_is_the_only_one_tried() {
    ui::MainWindow::Options options;
    options.app_dir = path("app");
    options.settings = std::make_shared<QSettings>(path("korvelUpdrift.conf"), QSettings::IniFormat);
    ui::WindowProgram program(options);
    program.connector().set_named_port(QStringLiteral("ttyNOPE"));
    ui::testing::ModalAnswerer answerer;
    QSignalSpy ended(&program.window(), &ui::MainWindow::operationEnded);
    program.start();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QCOMPARE(ended[0][0].value<Outcome>(), Outcome::NoDevice);
    QCOMPARE(program.connector().entries(), link::PortList{"/dev/ttyNOPE"});
    QCOMPARE(answerer.messages,
             QStringList{QStringLiteral("Cannot open the port /dev/ttyNOPE: it does not exist.")});
    QCOMPARE(answerer.picture_messages, 0);

    program.connector().set_named_port(pty_);
    program.connector().connect_device();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 60000);
    QCOMPARE(ended[1][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(program.connector().linked_port(), pty_);
  }
};

QTEST_MAIN(WindowEndToEndTest)
#include "window_end_to_end_test.moc"
