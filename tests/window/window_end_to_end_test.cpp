// The window program as main.cpp wires it (WindowProgram), against the device emulator on
// a pseudo-terminal and with the real converters: the connect at load, the base update
// from btn_downdata with the file dialog and the picture messages answered by the test,
// the verify read that follows it, the page image in the run's private folder, and a
// read-back from the context menu's shortcut; Connection refused while an update runs; an
// update cut short saying what the device holds. What counts is what the emulator's flash
// file holds afterwards. Also: a database file dropped on the window or named at start,
// "Device information" after the connect, and the link picture when page 0 gets no reply.
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "modal_answerer.h"
#include "sentrel/engine/struct_page.h"
#include "sentrel/engine/testing/records.h"
#include "sentrel/ui/app_wiring.h"
#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/tests/golden_pictures.h"

#include <QLabel>
#include <QMimeData>
#include <QUrl>

using namespace sentrel;
using engine::Outcome;
using engine::testing::page_of_records;
using engine::testing::read_file;
using engine::testing::records_text;

const QString BUSY = QStringLiteral("another operation is still running, please wait!");
const QString PARTIAL_DATABASE =
    QStringLiteral("the device now holds a partial database: run the update again");

class WindowEndToEndTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QProcess devsim_;
  QString pty_;
  QProcess faulty_devsim_;  // one at a time, for the tests that need a fault or a paced line

  QString path(const char* name) const { return dir_.filePath(QString::fromLatin1(name)); }
  std::string flash_page(int k, const char* flash_name = "flash.img") const {
    const std::string flash = read_file(path(flash_name).toStdString());
    const auto at = static_cast<std::size_t>(k) * 1024;
    return flash.size() >= at + 1024 ? flash.substr(at, 1024) : std::string();
  }
  int base_record_count(const char* flash_name = "flash.img") const {
    engine::EngineData data;
    engine::read_struct_page(data, flash_page(0, flash_name));
    return data.BaseArea.record_count;
  }
  // Starts devsim on flash with more options; returns its terminal, "" when it did not start.
  static QString start_devsim(QProcess& devsim, const QString& flash, const QStringList& options) {
    devsim.start(QStringLiteral(DEVSIM), QStringList{QStringLiteral("--flash"), flash,
                                                     QStringLiteral("--erase-ms"), QStringLiteral("20")} +
                                             options);
    if (!devsim.waitForStarted(30000)) return {};
    while (!devsim.canReadLine())
      if (!devsim.waitForReadyRead(30000)) return {};
    return QString::fromUtf8(devsim.readLine()).trimmed();
  }
  // The window program on pty with the real converters, the open dialog answering mdb.
  std::unique_ptr<ui::WindowProgram> window_program(const QString& pty, const QString& mdb) {
    ui::MainWindow::Options options;
    options.app_dir = path("app");
    QDir().mkpath(options.app_dir);
    options.settings = std::make_shared<QSettings>(path("korvelUpdrift.conf"), QSettings::IniFormat);
    auto program = std::make_unique<ui::WindowProgram>(options);
    program->connector().set_port_lister([pty] { return link::PortList{pty.toStdString()}; });
    program->host().set_application_dir(APP_DIR);
    program->window().open_file_dialog = [mdb](const std::string&) { return mdb.toStdString(); };
    return program;
  }

  // The picture boxes answered so far, by the words of their text pictures.
  static QStringList picture_words(const ui::testing::ModalAnswerer& answerer) {
    QStringList words;
    for (const QImage& image : answerer.pictures) words << ui::testing::words_of(image);
    return words;
  }

  // An operation's boxes are opened and answered from the event loop, after it has ended:
  // what was answered is looked at once none is pending or on screen.
  static bool boxes_answered(const ui::MainWindow& window) {
    return QTest::qWaitFor([&] { return window.boxes_pending() == 0; }, 30000);
  }

  // A window program linked to the device on pty, with the real converters.
  struct Run {
    // marker: a language marker file ("GERMAN.LNK"), in an application folder and with a
    // settings store of its own so that the other runs keep English.
    explicit Run(const WindowEndToEndTest& test, const QString& pty, const QString& marker = {}) {
      ui::MainWindow::Options options;
      options.app_dir = marker.isEmpty() ? test.path("app") : test.dir_.filePath(QStringLiteral("app-") + marker);
      QDir().mkpath(options.app_dir);
      if (!marker.isEmpty()) QFile(QDir(options.app_dir).filePath(marker)).open(QIODevice::WriteOnly);
      options.settings = std::make_shared<QSettings>(
          marker.isEmpty() ? test.path("korvelUpdrift.ini") : options.app_dir + QStringLiteral(".ini"),
          QSettings::IniFormat);
      program = std::make_unique<ui::WindowProgram>(options);
      const std::string port = pty.toStdString();
      program->connector().set_port_lister([port] { return link::PortList{port}; });
      program->host().set_application_dir(APP_DIR);
      program->window().open_file_dialog = [this](const std::string&) {
        ++dialogs;
        return std::string();
      };
      ended = std::make_unique<QSignalSpy>(&program->window(), &ui::MainWindow::operationEnded);
    }
    Outcome outcome(int i) const { return (*ended)[i][0].value<Outcome>(); }
    QString link_picture() {
      return ui::testing::words_of(
          program->window().findChild<QLabel*>(QStringLiteral("image_link_state"))->pixmap());
    }
    std::unique_ptr<ui::WindowProgram> program;
    std::unique_ptr<QSignalSpy> ended;
    int dialogs = 0;
  };

  // A second emulator with fault options; returns its terminal.
  QString start_devsim(QProcess& process, const QStringList& options) {
    process.start(QStringLiteral(DEVSIM), options);
    if (!process.waitForStarted(30000)) return {};
    while (!process.canReadLine())
      if (!process.waitForReadyRead(30000)) return {};
    return QString::fromUtf8(process.readLine()).trimmed();
  }

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    // A private home and temporary folder: user settings and the page image land here.
    qputenv("HOME", dir_.path().toLocal8Bit());
    QVERIFY(QDir().mkpath(path("tmp")));
    qputenv("TMPDIR", path("tmp").toLocal8Bit());
    QStandardPaths::setTestModeEnabled(true);
    pty_ = start_devsim(devsim_, path("flash.img"), {});
    QVERIFY2(!pty_.isEmpty(), "devsim printed no path");
  }

  void cleanup() {
    if (faulty_devsim_.state() == QProcess::NotRunning) return;
    faulty_devsim_.terminate();
    faulty_devsim_.waitForFinished(30000);
  }

  void cleanupTestCase() {
    devsim_.terminate();
    devsim_.waitForFinished(30000);
  }

  void connect_at_load_then_base_update_with_verify() {
    const QString mdb = path("points.mdb");
    std::ofstream(mdb.toStdString(), std::ios::binary) << records_text(65);

    auto running = window_program(pty_, mdb);
    ui::WindowProgram& program = *running;
    ui::MainWindow& window = program.window();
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
    // The boxes of an operation may still be on screen when it ends.
    QTRY_COMPARE_WITH_TIMEOUT(window.boxes_pending(), 0, 30000);
    QCOMPARE(ended[0][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(program.connector().linked_port(), pty_);
    QCOMPARE(picture_words(answerer), QStringList{QStringLiteral("Connection OK")});
    QVERIFY(download->isEnabled());          // the device accepted page 0's write header
    window.activateWindow();  // the offscreen platform leaves no window active after a box
    QVERIFY(QTest::qWaitForWindowActive(&window));

    program.menu().verify_action()->trigger();
    QVERIFY(program.operations().verify());

    // btn_downdata: the dialog, the converter, the page write; the operation has begun when
    // the click returns (its file is being chosen), so a second one started now is refused.
    QTest::mouseClick(download, Qt::LeftButton);
    QCOMPARE(open_filters, std::vector<std::string>{engine::file_filter(engine::FileRole::Base)});
    QVERIFY(program.operations().busy());
    // While it runs the menu's entries are off: their shortcuts start nothing.
    QVERIFY(!program.menu().action(QStringLiteral("upload_user_data"))->isEnabled());
    QTest::keySequence(&window, QKeySequence("Ctrl+U"));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(window.boxes_pending(), 0, 30000);
    QCOMPARE(ended[1][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(open_filters.size(), std::size_t{1});  // the upload asked for no file
    QCOMPARE(answerer.messages, QStringList{QStringLiteral("verify data ok!")});
    QVERIFY(program.menu().action(QStringLiteral("upload_user_data"))->isEnabled());
    QCOMPARE(picture_words(answerer), (QStringList{QStringLiteral("Connection OK"), QStringLiteral("Download finished")}));

    QTRY_COMPARE_WITH_TIMEOUT(base_record_count(), 65, 30000);
    QCOMPARE(flash_page(2001), page_of_records(0, 65));
    QCOMPARE(flash_page(2002), page_of_records(64, 65));
    QCOMPARE(flash_page(2003), std::string(1024, 'F'));
    // The page image is in this run's own folder, which nobody else may enter.
    const QFileInfo image(QString::fromStdString(program.host().page_image_path()));
    QCOMPARE(image.size(), 2048);
    const QString folder = image.absolutePath();
    QCOMPARE(QFileInfo(folder).absolutePath(), QDir(path("tmp")).absolutePath());
    QVERIFY2(QFileInfo(folder).fileName().startsWith(
                 QStringLiteral("sentrel-%1-").arg(QCoreApplication::applicationPid())),
             qPrintable(folder));
    struct stat status {};
    QCOMPARE(::lstat(folder.toLocal8Bit().constData(), &status), 0);
    QVERIFY(S_ISDIR(status.st_mode));
    QCOMPARE(status.st_mode & 0777, 0700u);

    // Ctrl+2 from the context menu: the base area read back into a record file.
    answerer.messages.clear();
    window.activateWindow();  // the offscreen platform leaves no window active after a box
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, QKeySequence("Ctrl+2"));
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 3, 120000);
    QTRY_COMPARE_WITH_TIMEOUT(window.boxes_pending(), 0, 30000);
    QCOMPARE(ended[2][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(answerer.messages, QStringList{QStringLiteral("file save to '") + saved + QStringLiteral("'!")});
    QCOMPARE(read_file(saved.toStdString()), records_text(65));

    // The private folder goes with the program.
    running.reset();
    QVERIFY(!QFileInfo::exists(folder));
  }

  // A new search would drop the running chain: Connection is refused while the update runs,
  // and the update goes on to its end.
  void connection_is_refused_while_an_update_runs() {
    const QString mdb = path("many.mdb");
    const int records = 64 * 40;
    std::ofstream(mdb.toStdString(), std::ios::binary) << records_text(records);
    const QString pty = start_devsim(faulty_devsim_, path("paced.img"), {QStringLiteral("--pace"), QStringLiteral("614400")});
    QVERIFY(!pty.isEmpty());
    auto program = window_program(pty, mdb);
    ui::testing::ModalAnswerer answerer;
    QSignalSpy ended(&program->window(), &ui::MainWindow::operationEnded);
    QSignalSpy connects(&program->window(), &ui::MainWindow::connectRequested);
    program->start();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QCOMPARE(ended[0][0].value<Outcome>(), Outcome::Completed);
    QVERIFY(boxes_answered(program->window()));
    program->operations().set_verify(false);  // whatever an earlier test left in the settings

    auto* download = program->window().findChild<ui::PictureButton*>(QStringLiteral("btn_downdata"));
    auto* connection = program->window().findChild<ui::PictureButton*>(QStringLiteral("cmd_conn"));
    QVERIFY(download != nullptr && connection != nullptr);
    QTest::mouseClick(download, Qt::LeftButton);
    // Some pages are on the device; the chain waits for the next acknowledgement.
    QTRY_VERIFY_WITH_TIMEOUT(program->engine().data().TransferIndex >= 2, 60000);
    QVERIFY(program->engine().busy());
    QTest::mouseClick(connection, Qt::LeftButton);
    QCOMPARE(connects.size(), 2);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.messages, QStringList{BUSY}, 30000);
    QVERIFY(program->engine().busy());  // the paced update outlasts the answered box
    program->operations().connect();
    QTRY_COMPARE_WITH_TIMEOUT(answerer.messages, (QStringList{BUSY, BUSY}), 30000);
    QCOMPARE(program->connector().linked_port(), pty);  // no new search began

    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 120000);
    QCOMPARE(ended[1][0].value<Outcome>(), Outcome::Completed);
    QVERIFY(boxes_answered(program->window()));
    QCOMPARE(answerer.messages, (QStringList{BUSY, BUSY}));
    QCOMPARE(picture_words(answerer), (QStringList{QStringLiteral("Connection OK"), QStringLiteral("Download finished")}));
    QTRY_COMPARE_WITH_TIMEOUT(base_record_count("paced.img"), records, 30000);
    QCOMPARE(flash_page(2040, "paced.img"), page_of_records(39 * 64, records));
  }

  // The update stops at a page the device never acknowledges: the window says that the
  // device now holds a partial database.
  void an_update_cut_short_says_what_the_device_holds() {
    const QString mdb = path("points.mdb");
    std::ofstream(mdb.toStdString(), std::ios::binary) << records_text(65);
    // Frames: 1 handshake, 2-4 page 0 read and write-back, 5 header 2001, 6 its data,
    // 7 header 2002, 8 its data: no reply.
    const QString pty = start_devsim(faulty_devsim_, path("dropped.img"), {QStringLiteral("--drop-reply"), QStringLiteral("8")});
    QVERIFY(!pty.isEmpty());
    auto program = window_program(pty, mdb);
    ui::testing::ModalAnswerer answerer;
    QSignalSpy ended(&program->window(), &ui::MainWindow::operationEnded);
    program->start();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QVERIFY(boxes_answered(program->window()));
    auto* download = program->window().findChild<ui::PictureButton*>(QStringLiteral("btn_downdata"));
    QTest::mouseClick(download, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 60000);
    QCOMPARE(ended[1][0].value<Outcome>(), Outcome::NoReply);
    QVERIFY(boxes_answered(program->window()));
    QCOMPARE(answerer.messages,
             (QStringList{QStringLiteral("device not responding!"), PARTIAL_DATABASE}));
    QCOMPARE(picture_words(answerer), QStringList{QStringLiteral("Connection OK")});
    QCOMPARE(base_record_count("dropped.img"), 0);  // page 0 still describes the old content
  }

  // Dropped on the window: the same checks and messages as a file chosen in the dialog.
  void dropped_file_updates_the_device() {
    const QString good = path("dropped.mdb"), bad = path("not records.mdb");
    std::ofstream(good.toStdString(), std::ios::binary) << records_text(130);
    std::ofstream(bad.toStdString(), std::ios::binary) << "hello\r\n";
    Run run(*this, pty_);
    ui::testing::ModalAnswerer answerer;
    ui::MainWindow& window = run.program->window();
    // Before the device is linked a drop is not taken.
    auto drop = [&](const QString& file) {
      QMimeData mime;
      mime.setUrls({QUrl::fromLocalFile(file)});
      QDragEnterEvent enter(QPoint(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
      QApplication::sendEvent(&window, &enter);
      if (!enter.isAccepted()) return false;
      QDropEvent dropped(QPointF(300, 200), Qt::CopyAction, &mime, Qt::LeftButton, {});
      QApplication::sendEvent(&window, &dropped);
      return dropped.isAccepted();
    };
    QVERIFY(!drop(good));
    run.program->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 1, 60000);
    QCOMPARE(run.outcome(0), Outcome::Completed);
    QVERIFY(boxes_answered(window));

    answerer.messages.clear();
    QVERIFY(drop(bad));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 2, 60000);
    QCOMPARE(run.outcome(1), Outcome::FileRejected);
    QVERIFY(boxes_answered(window));
    QCOMPARE(answerer.messages.size(), 1);
    QVERIFY2(answerer.messages[0].startsWith(QStringLiteral("file format error!\nline 1: ")),
             qPrintable(answerer.messages[0]));

    QVERIFY(drop(good));
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 3, 120000);
    QCOMPARE(run.outcome(2), Outcome::Completed);
    QCOMPARE(run.dialogs, 0);  // no dialog was opened
    QTRY_COMPARE_WITH_TIMEOUT(base_record_count(), 130, 30000);
    QCOMPARE(flash_page(2003), page_of_records(128, 130));
    // The next click opens the dialog again (the dropped file is not remembered).
    run.program->window().findChild<ui::PictureButton*>(QStringLiteral("btn_downdata"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 4, 60000);
    QCOMPARE(run.dialogs, 1);
  }

  // sentrel FILE: the update starts by itself once the device is linked and page 0 written;
  // "Device information" then shows what the device holds now: page 0 as read at connect,
  // as the update wrote it (and the device confirmed), as the erase of the base area left it.
  void file_named_at_start_then_device_information() {
    const QString file = path("named.mdb");
    std::ofstream(file.toStdString(), std::ios::binary) << records_text(200);
    ui::testing::ModalAnswerer answerer;
    Run before(*this, pty_);  // what page 0 holds before this update
    before.program->start();
    QTRY_COMPARE_WITH_TIMEOUT(before.ended->size(), 1, 60000);
    QVERIFY(boxes_answered(before.program->window()));
    const int records_before = base_record_count();
    before.program.reset();

    Run run(*this, pty_);
    answerer.pictures.clear();
    run.program->start(file.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 2, 120000);
    QCOMPARE(run.outcome(0), Outcome::Completed);  // the connect
    QCOMPARE(run.outcome(1), Outcome::Completed);  // the update
    QCOMPARE(run.dialogs, 0);
    QTRY_COMPARE_WITH_TIMEOUT(base_record_count(), 200, 30000);
    QVERIFY(boxes_answered(run.program->window()));
    QCOMPARE(picture_words(answerer), (QStringList{QStringLiteral("Connection OK"), QStringLiteral("Download finished")}));

    const auto information = [&] {
      answerer.messages.clear();
      run.program->menu().show_device_information();
      QTest::qWaitFor([&] { return answerer.messages.size() == 1; }, 30000);
      return answerer.messages.value(0);
    };
    static const QRegularExpression confirmed(
        QStringLiteral("^Page 0 of the device, as written and confirmed by it at \\d\\d:\\d\\d:\\d\\d:\n"));
    static const QRegularExpression read(
        QStringLiteral("^Page 0 of the device, as read from it at \\d\\d:\\d\\d:\\d\\d:\n"));
    QString shown = information();
    QVERIFY2(shown.contains(QStringLiteral("\nBase records: 200\n")), qPrintable(shown));
    QVERIFY2(confirmed.match(shown).hasMatch(), qPrintable(shown));
    QVERIFY(records_before != 200);

    // Erasing the base area: page 0 counts no base record any more.
    answerer.confirm_answer = QMessageBox::Ok;
    QVERIFY(run.program->operations().erase_base_area());
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 3, 120000);
    QCOMPARE(run.outcome(2), Outcome::Completed);
    QCOMPARE(base_record_count(), 0);
    shown = information();
    QVERIFY2(shown.contains(QStringLiteral("\nBase records: 0\n")), qPrintable(shown));
    QVERIFY2(confirmed.match(shown).hasMatch(), qPrintable(shown));

    // A new connect: as read from the device.
    run.program->window().connect_operation();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 4, 120000);
    shown = information();
    QVERIFY2(read.match(shown).hasMatch(), qPrintable(shown));
    QVERIFY2(shown.contains(QStringLiteral("\nBase records: 0\n")), qPrintable(shown));
  }

  // sentrel FILE with a file that cannot be used: the window opens and refuses it with the
  // message its file dialog's choice would get, in the window's language; nothing is
  // written and no dialog opens.
  void file_named_at_start_that_cannot_be_used_data() {
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("message");  // %1: the file's path
    QTest::newRow("gone") << "" << "gone.mdb" << "file format error!\nthere is no such file";
    QTest::newRow("folder") << "" << "folder.mdb" << "file format error!\nit is a folder";
    QTest::newRow("named pipe")
        << "" << "pipe.mdb" << "cannot open '%1': it is a named pipe (FIFO), not a regular file";
    QTest::newRow("named pipe, German")
        << "GERMAN.LNK" << "pipe.mdb" << "'%1' kann nicht geöffnet werden: es ist eine benannte Pipe (FIFO), keine gewöhnliche Datei";
    QTest::newRow("bad record, French")
        << "FRENCH.LNK" << "bad.mdb"
        << "file format error!\nla ligne 1 se termine par LF seul ; chaque enregistrement se termine par CR LF";
  }

  void file_named_at_start_that_cannot_be_used() {
    QFETCH(QString, marker);
    QFETCH(QString, name);
    QFETCH(QString, message);
    const QString file = path("refused") + QLatin1Char('/') + name;
    QDir(path("refused")).removeRecursively();
    QVERIFY(QDir().mkpath(path("refused")));
    if (name == QLatin1String("folder.mdb")) QVERIFY(QDir().mkpath(file));
    if (name == QLatin1String("pipe.mdb")) QCOMPARE(::mkfifo(file.toLocal8Bit().constData(), 0600), 0);
    if (name == QLatin1String("bad.mdb")) std::ofstream(file.toStdString(), std::ios::binary) << records_text(2).replace(16, 2, "\n");
    const QString pty = start_devsim(faulty_devsim_, path("refused.img"), {});
    QVERIFY(!pty.isEmpty());
    ui::testing::ModalAnswerer answerer;
    Run run(*this, pty, marker);
    run.program->start(file.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 1, 60000);  // the connect
    QVERIFY(boxes_answered(run.program->window()));
    QCOMPARE(answerer.messages, QStringList{message.contains(QLatin1String("%1")) ? message.arg(file) : message});
    // "Connection OK" in the window's language: the words of that picture of its set.
    const QString connection_ok = QStringLiteral("%1 5").arg(run.program->window().picture_set());
    QString expected_words;
    for (const auto& entry : ui::testing::golden_entries())
      if (entry.key == connection_ok) expected_words = entry.words;
    QCOMPARE(picture_words(answerer), QStringList{expected_words});
    QCOMPARE(run.ended->size(), 1);  // no update began
    QCOMPARE(run.dialogs, 0);
    QVERIFY(run.program->window().isVisible());
    QCOMPARE(flash_page(2001, "refused.img"), std::string(1024, 'F'));
  }

  // Exit while the pages are written: the question says, in the window's language, that
  // stopping leaves a partial database; Enter answers No and the update goes on; Yes stops.
  void exit_during_an_update_says_what_stopping_leaves() {
    const QString mdb = path("exit.mdb");
    const int records = 64 * 60;
    std::ofstream(mdb.toStdString(), std::ios::binary) << records_text(records);
    const QString pty = start_devsim(faulty_devsim_, path("exit.img"), {QStringLiteral("--pace"), QStringLiteral("614400")});
    QVERIFY(!pty.isEmpty());
    ui::testing::ModalAnswerer answerer;  // answers "Connection OK"; leaves the question alone
    Run run(*this, pty, QStringLiteral("GERMAN.LNK"));
    ui::MainWindow& window = run.program->window();
    int exits = 0;
    window.on_exit_confirmed = [&] {
      ++exits;
      run.program->link().close();  // as the program does: the port goes at once
    };
    run.program->start(mdb.toStdString());
    QTRY_VERIFY_WITH_TIMEOUT(run.program->engine().data().TransferIndex >= 2, 60000);
    QCOMPARE(run.program->engine().chain().kind, engine::ChainKind::Write);

    const auto question = [&]() -> QMessageBox* {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      return box != nullptr && box->isVisible() ? box : nullptr;
    };
    window.close();
    QTRY_VERIFY_WITH_TIMEOUT(question() != nullptr, 30000);
    QMessageBox* box = question();
    QCOMPARE(box->objectName(), QStringLiteral("exit_during_operation"));
    QVERIFY2(box->text().startsWith(QStringLiteral("Eine Aktualisierung oder ein Löschvorgang läuft.")), qPrintable(box->text()));
    QVERIFY(box->text().endsWith(QStringLiteral("Möchten Sie das Programm wirklich verlassen?")));
    QCOMPARE(box->button(QMessageBox::Yes)->text(), QStringLiteral("Ja"));
    QCOMPARE(box->button(QMessageBox::No)->text(), QStringLiteral("Nein"));
    const int written = run.program->engine().data().TransferIndex;
    QTest::keyClick(box, Qt::Key_Return);  // the default: No
    QTRY_VERIFY(question() == nullptr);
    QCOMPARE(exits, 0);
    QVERIFY(window.isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(run.program->engine().data().TransferIndex >= written + 2, 60000);  // going on

    window.close();
    QTRY_VERIFY_WITH_TIMEOUT(question() != nullptr, 30000);
    question()->button(QMessageBox::Yes)->click();
    QTRY_COMPARE(exits, 1);
    QVERIFY(run.ended->size() < 2 || run.outcome(1) != Outcome::Completed);
    QVERIFY(base_record_count("exit.img") != records);  // page 0 was never written
  }

  // A read-back whose save name cannot be written (a named pipe) says why and asks again;
  // the pages read are saved under the second name.
  void refused_save_name_asks_again() {
    const QString mdb = path("save.mdb");
    std::ofstream(mdb.toStdString(), std::ios::binary) << records_text(70);
    const QString pipe = path("pipe.txt"), saved = path("saved.txt");
    QFile::remove(pipe);
    QCOMPARE(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const QString pty = start_devsim(faulty_devsim_, path("save.img"), {});
    QVERIFY(!pty.isEmpty());
    ui::testing::ModalAnswerer answerer;
    Run run(*this, pty);
    QStringList names{pipe, saved, QString()};
    int asked = 0;
    run.program->window().save_file_dialog = [&](const std::string&) {
      // Each dialog opens only once the box before it has been answered.
      if (run.program->window().boxes_pending() != 0) return std::string("(opened beside a box)");
      return names.value(asked++).toStdString();
    };
    run.program->start(mdb.toStdString());
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 2, 120000);  // connect, update
    QCOMPARE(run.outcome(1), Outcome::Completed);
    answerer.messages.clear();
    QVERIFY(run.program->operations().read_base_area());
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 3, 120000);
    QCOMPARE(run.outcome(2), Outcome::Completed);
    QVERIFY(boxes_answered(run.program->window()));
    QCOMPARE(asked, 2);
    QCOMPARE(answerer.messages,
             (QStringList{QStringLiteral("cannot write the file '%1': it is a named pipe (FIFO), not a regular file").arg(pipe),
                          QStringLiteral("file save to '%1'!").arg(saved)}));
    QCOMPARE(read_file(saved.toStdString()), records_text(70));
    QVERIFY(QFileInfo(pipe).isFile() == false);  // the pipe is left as it was
  }

  // Page 0 gets no reply at connect: "device not responding!", and the link picture says
  // what Download data says.
  void no_reply_to_page_0_leaves_the_device_unlinked() {
    QProcess silent;
    const QString pty = start_devsim(silent, {QStringLiteral("--drop-reply"), QStringLiteral("2")});
    QVERIFY(!pty.isEmpty());
    Run run(*this, pty);
    ui::testing::ModalAnswerer answerer;
    run.program->start();
    QTRY_COMPARE_WITH_TIMEOUT(run.ended->size(), 1, 60000);
    QCOMPARE(run.outcome(0), Outcome::NoReply);
    QVERIFY(boxes_answered(run.program->window()));
    QCOMPARE(answerer.messages, QStringList{"device not responding!"});
    // The handshake was answered; page 0 was not.
    QCOMPARE(picture_words(answerer), QStringList{QStringLiteral("Connection OK")});
    QVERIFY(!run.program->window().findChild<ui::PictureButton*>(QStringLiteral("btn_downdata"))->isEnabled());
    QCOMPARE(run.link_picture(), QStringLiteral("Device is unlinked"));
    silent.terminate();
    silent.waitForFinished(30000);
  }

  // The start-up search is part of the connect operation: while it probes a port that never
  // answers, the menu's operations are off and any start is refused as busy, so nothing but
  // the handshake reaches that port; once the search has ended, Connection finds the device.
  void menu_during_the_start_up_search_is_refused() {
    QProcess silent;
    const QString log = path("silent.log");
    const QString port = start_devsim(silent, {QStringLiteral("--silent"), QStringLiteral("--log"), log});
    QVERIFY(!port.isEmpty());
    auto program = window_program(port, path("unused.mdb"));
    ui::testing::ModalAnswerer answerer;
    QSignalSpy ended(&program->window(), &ui::MainWindow::operationEnded);
    program->start();
    QVERIFY(program->operations().busy());  // the search has begun: its first port opens from the loop
    QTRY_VERIFY_WITH_TIMEOUT(program->connector().searching() && program->link().is_open(), 30000);
    QAction* read_wave = program->menu().action(QStringLiteral("read_wave_area"));
    QAction* erase_all = program->menu().action(QStringLiteral("erase_whole_flash"));
    QVERIFY(!read_wave->isEnabled() && !erase_all->isEnabled());
    QTest::keySequence(&program->window(), QKeySequence("Ctrl+3"));
    read_wave->trigger();
    // A start that reached the operations anyway (as a queued one would) is refused.
    QVERIFY(!program->operations().read_wave_area());
    QVERIFY(!program->operations().erase_all_areas());
    QVERIFY(program->connector().searching());
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 60000);
    QCOMPARE(ended[0][0].value<Outcome>(), Outcome::NoDevice);
    QTRY_COMPARE_WITH_TIMEOUT(program->window().boxes_pending(), 0, 30000);
    QCOMPARE(answerer.messages, (QStringList{BUSY, BUSY}));
    QCOMPARE(answerer.picture_messages, 1);  // "not connected"
    QVERIFY(read_wave->isEnabled());
    silent.terminate();
    QVERIFY(silent.waitForFinished(30000));
    // The probed port heard the handshake and nothing else.
    const std::string frames = read_file(log.toStdString());
    std::size_t received = 0;
    for (std::size_t at = 0; (at = frames.find(" < ", at)) != std::string::npos; ++at) ++received;
    QCOMPARE(received, std::size_t{1});
    QVERIFY(frames.find("$GPRMCSET*") != std::string::npos);

    // Connection, now against the emulator, links and reads page 0.
    const std::string device = pty_.toStdString();
    program->connector().set_port_lister([device] { return link::PortList{device}; });
    QTest::mouseClick(program->window().findChild<ui::PictureButton*>(QStringLiteral("cmd_conn")),
                      Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 60000);
    QCOMPARE(ended[1][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(program->connector().linked_port(), pty_);
    QVERIFY(program->window().findChild<ui::PictureButton*>(QStringLiteral("btn_downdata"))->isEnabled());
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
    QVERIFY(boxes_answered(program.window()));
    QCOMPARE(answerer.messages,
             QStringList{QStringLiteral("Cannot open the port /dev/ttyNOPE: it does not exist.")});
    QCOMPARE(picture_words(answerer), QStringList{});

    program.connector().set_named_port(pty_);
    program.operations().connect();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 2, 60000);
    QCOMPARE(ended[1][0].value<Outcome>(), Outcome::Completed);
    QCOMPARE(program.connector().linked_port(), pty_);
  }
};

QTEST_MAIN(WindowEndToEndTest)
#include "window_end_to_end_test.moc"
