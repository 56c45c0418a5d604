// The operations in the main window's context menu and on its shortcuts: the real window,
// engine and operations against a link that records the frames sent, so every entry is
// seen starting its own operation (the dialog it opens or the first frame it sends).
#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "modal_answerer.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/operations.h"
#include "sentrel/engine/testing/fakes.h"
#include "sentrel/ui/app_wiring.h"
#include "sentrel/ui/main_window.h"
#include "sentrel/ui/operations_menu.h"

using namespace sentrel;
using ui::MainWindow;
using ui::OperationsMenu;

namespace {

// The whole-flash erase question in English, shared by the shortcut table and the Cancel table so
// both rows expect the same words.
constexpr const char* kEraseAllQuestion = "are you sure erase all data?";
// Taken from engine::message_text rather than typed out, so the refusal test keeps matching the
// engine's Busy wording whatever it becomes.
const QString kBusy = QString::fromStdString(engine::message_text({engine::MessageId::Busy, {}}));

// A host whose program starts all fail and whose path lookups return an empty string whatever is
// asked.
class FakeHost : public engine::Host {
 public:
  void start_program(const std::string&, const std::vector<std::string>&,
                     std::function<void(bool)> done) override {
    // The failure is posted through a zero timer, so the caller has finished its own bookkeeping
    // after start_program before done(false) reaches it.
    QTimer::singleShot(0, [done = std::move(done)] { done(false); });  // never inside the call
  }
  std::string converter_path(const std::string&) override { return {}; }
  std::string page_image_path() override { return {}; }
};

// A window wired to the operations as the program wires it, with a recording link.
struct Rig {
  // The settings path comes from the test class, whose init() removes the file, so each Rig starts
  // with a fresh store unless a test writes one first; app_dir is a new temporary directory per
  // Rig, so marker files never carry over.
  explicit Rig(const QString& settings_file) {
    MainWindow::Options options;
    options.app_dir = app_dir.path();
    options.settings = std::make_shared<QSettings>(settings_file, QSettings::IniFormat);
    // The window program as it is put together, with a recording link and no converters.
    program = std::make_unique<ui::WindowProgram>(options, app::Session::Parts{&link, &host});
    // These four pointers are borrowed from program and stay valid only while the Rig, which owns
    // it, lives.
    window = &program->window();
    engine = &program->engine();
    operations = &program->operations();
    menu = &program->menu();
    // Replaces both file dialogs with a recorder: it stores the filter asked for and answers with
    // an empty string, so no real dialog opens and the operation gets no file name.
    window->open_file_dialog = [this](const std::string& filter) {
      dialogs.push_back(filter);
      return std::string();
    };
    // The save dialog shares the recorder, so dialogs counts open and save requests together.
    window->save_file_dialog = window->open_file_dialog;
  }

  // The load sequence; its connect reads page 0 of an erased device and writes it back.
  void load() {
    window->load();
    // The reply to the connect's read of page 0: a page of all 'F' characters.
    engine->on_device_reply("$OK*," + std::string(1024, 'F') + "*");
    // Bare acknowledgements; if fewer replies come than the connect waits for, operations stay
    // busy and the check below fails.
    engine->on_device_reply("$OK*");
    engine->on_device_reply("$OK*");
    // Echoing what the engine wrote lets the read-back of page 0 match.
    engine->on_device_reply("$OK*," + engine->written_page0() + "*");  // page 0 read back
    // A QVERIFY inside a helper returns from load() only; the calling test goes on, so a failed
    // load shows as this failure followed by whatever it causes.
    QVERIFY(!operations->busy());
    // Cleared so a test sees only the frames its own operation sends, not those of the connect.
    link.clear();
  }

  // The load sequence with a language marker file (ENGLISH.LNK, ...) beside the program.
  void load_in(const QString& marker) {
    // An empty file is enough; the temporary QFile closes it at the end of the statement. It must
    // exist before load(), which is where the window takes up its language.
    QFile(app_dir.filePath(marker)).open(QIODevice::WriteOnly);
    load();
  }

  void show() {
    window->show();
    window->activateWindow();
    // The shortcuts sent with QTest::keySequence and the modal boxes looked for later need the
    // window to be the active one.
    QVERIFY(QTest::qWaitForWindowActive(window));
  }

  QTemporaryDir app_dir;
  engine::testing::FakeLink link;
  FakeHost host;
  // Declared after link and host, so it is destroyed before them and never outlives the link and
  // host it was handed.
  std::unique_ptr<ui::WindowProgram> program;
  MainWindow* window = nullptr;
  engine::Engine* engine = nullptr;
  engine::Operations* operations = nullptr;
  OperationsMenu* menu = nullptr;
  std::vector<std::string> dialogs;  // the filters of the file dialogs asked for
};

}  // namespace

class WindowMenuTest : public QObject {
  Q_OBJECT

  QTemporaryDir home_;
  // Lives in home_, a temporary directory kept for the whole run, so every Rig of one test
  // function can reopen the same store.
  QString settings_file() const { return home_.filePath(QStringLiteral("korvelUpdrift.ini")); }

 private slots:
  // Runs before each test function, so a verify or language value left by one test never reaches
  // the next.
  void init() { QFile::remove(settings_file()); }

  // Checks the context menu's entries as a whole: their order and texts, and for each plain entry
  // a unique Ctrl shortcut that also works with the menu closed.
  void every_operation_has_an_entry_and_a_shortcut() {
    Rig rig(settings_file());
    const QList<QAction*> actions = rig.window->context_menu()->actions();
    QStringList texts;
    std::set<QString> shortcuts;
    for (QAction* a : actions) {
      // Separators carry no text or shortcut and are left out of both lists.
      if (a->isSeparator()) continue;
      texts << a->text();
      // The checkable verify entry is a toggle without a shortcut; its text still counts towards
      // the order below.
      if (a->isCheckable()) continue;
      QVERIFY2(!a->shortcut().isEmpty(), qPrintable(a->text()));
      // insert() reports false for a key already taken, so two entries sharing one shortcut fail
      // here, naming the second.
      QVERIFY2(shortcuts.insert(a->shortcut().toString()).second, qPrintable(a->text()));
      // Plain keys stay with the buttons (Space, Tab, Enter): every shortcut needs Ctrl.
      QVERIFY2(a->shortcut()[0].keyboardModifiers() & Qt::ControlModifier, qPrintable(a->text()));
      // A QAction's shortcut fires only while the action sits on a shown widget; belonging to the
      // window makes it work without opening the menu.
      QVERIFY2(rig.window->actions().contains(a), qPrintable(a->text()));
    }
    // Ten texts in menu order, separators excluded: uploads, read-backs, erases, then verify and
    // device information.
    QCOMPARE(texts, (QStringList{"Upload user data...", "Upload voice file...",
                                 "Read back user area...", "Read back base area...",
                                 "Read back wave area...", "Erase user area...", "Erase base area...",
                                 "Erase whole flash...", "Verify after writing",
                                 "Device information"}));
  }

  // The menu speaks the window's language once it has loaded; the shortcuts stay.
  void menu_in_the_window_language_data() {
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("erase_user");
    QTest::addColumn<QString>("information");
    QTest::addColumn<QString>("verify");
    QTest::newRow("English") << "ENGLISH.LNK" << "Erase user area..." << "Device information" << "Verify after writing";
    QTest::newRow("French") << "FRENCH.LNK" << "Effacer la zone utilisateur..." << "Informations sur l'appareil" << "Vérifier après l'écriture";
    QTest::newRow("German") << "GERMAN.LNK" << "Benutzerbereich löschen..." << "Geräteinformationen" << "Nach dem Schreiben prüfen";
    QTest::newRow("Italian") << "ITALIAN.LNK" << "Cancella area utente..." << "Informazioni sul dispositivo" << "Verifica dopo la scrittura";
    QTest::newRow("Spanish") << "SPANISH.LNK" << "Borrar el área de usuario..." << "Información del dispositivo" << "Verificar después de escribir";
  }

  // The English texts and the shortcuts are taken before load(), when no marker has been read yet,
  // as the reference for every language row.
  void menu_in_the_window_language() {
    QFETCH(QString, marker);
    QFETCH(QString, erase_user);
    QFETCH(QString, information);
    QFETCH(QString, verify);
    Rig rig(settings_file());
    QStringList english, shortcuts_before;
    for (QAction* a : rig.window->context_menu()->actions()) {
      english << a->text();
      shortcuts_before << a->shortcut().toString();
    }
    rig.load_in(marker);
    // Entries are found by their fixed ids, which do not change with the language.
    QCOMPARE(rig.menu->action(QStringLiteral("erase_user_area"))->text(), erase_user);
    QCOMPARE(rig.menu->action(QStringLiteral("device_information"))->text(), information);
    QCOMPARE(rig.menu->verify_action()->text(), verify);
    const QList<QAction*> actions = rig.window->context_menu()->actions();
    // Compares by position, so the menu must keep the same entries in the same order once the
    // language is applied; separators have empty text and are skipped for the language check.
    for (int i = 0; i < actions.size(); ++i) {
      QCOMPARE(actions[i]->shortcut().toString(), shortcuts_before[i]);
      // Every entry is in the language (none is left in English but in English).
      if (!actions[i]->isSeparator() && marker != QLatin1String("ENGLISH.LNK"))
        QVERIFY2(actions[i]->text() != english[i], qPrintable(english[i]));
    }
  }

  // One row per shortcut: an upload expects one file dialog with its filter, a read-back or erase
  // expects its first frame, and an erase also expects its question.
  void shortcut_starts_its_operation_data() {
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("dialog");  // the file dialog the operation opens, or ""
    QTest::addColumn<QString>("frame");   // the first frame it sends, or ""
    QTest::addColumn<QString>("question");
    const QString none;
    // The engine's filters and the frames here are plain C strings, turned into QString for the
    // table.
    const auto text = [](const char* t) { return QString::fromLatin1(t); };
    QTest::newRow("upload user data") << QKeySequence("Ctrl+U") << text(engine::file_filter(engine::FileRole::User)) << none << none;
    QTest::newRow("upload voice file") << QKeySequence("Ctrl+W") << text(engine::file_filter(engine::FileRole::Voice)) << none << none;
    QTest::newRow("read back user area") << QKeySequence("Ctrl+1") << none << text("$GPRMCREAD,0001*") << none;
    QTest::newRow("read back base area") << QKeySequence("Ctrl+2") << none << text("$GPRMCREAD,2001*") << none;
    QTest::newRow("read back wave area") << QKeySequence("Ctrl+3") << none << text("$GPRMCREAD,0016*") << none;
    QTest::newRow("erase user area") << QKeySequence("Ctrl+Shift+U") << none << text("$GPRMCDEL0001-0015*")
                                     << text("Erase the user area of the device?");
    QTest::newRow("erase base area") << QKeySequence("Ctrl+Shift+B") << none << text("$GPRMCDEL2001-4095*")
                                     << text("Erase the base area (the point database) of the device?");
    QTest::newRow("erase whole flash") << QKeySequence("Ctrl+Shift+E") << none
                                       << text("$GPRMCDEL0000-4095*") << text(kEraseAllQuestion);
  }

  void shortcut_starts_its_operation() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, dialog);
    QFETCH(QString, frame);
    QFETCH(QString, question);
    Rig rig(settings_file());
    // Both areas claim 65 records before any shortcut is sent; there is no load(), so the link
    // starts empty and its first frame is the one the shortcut caused.
    rig.engine->data().UserArea.record_count = 65;  // something to read back
    rig.engine->data().BaseArea.record_count = 65;
    rig.show();
    // With its default answer the erase questions are confirmed, which is why the erase rows go on
    // to send their delete frame.
    ui::testing::ModalAnswerer answerer;
    QTest::keySequence(rig.window, keys);
    if (!dialog.isEmpty()) {
      // The count is polled through the event loop for up to 30 seconds; std::size_t matches the
      // vector's size type for QCOMPARE.
      QTRY_COMPARE_WITH_TIMEOUT(rig.dialogs.size(), std::size_t{1}, 30000);
      QCOMPARE(QString::fromStdString(rig.dialogs[0]), dialog);
      // With the recorder answering an empty string, an upload must stop at the dialog without
      // touching the link.
      QVERIFY(rig.link.frames.empty());
    } else {
      QTRY_VERIFY_WITH_TIMEOUT(!rig.link.frames.empty(), 30000);
      QCOMPARE(QString::fromStdString(rig.link.frames.front()), frame);
      QVERIFY(rig.dialogs.empty());
    }
    // Erase rows must show exactly their question and nothing more; all other rows must show no
    // box at all.
    QCOMPARE(answerer.messages, question.isEmpty() ? QStringList() : QStringList{question});
  }

  // Every erase asks first, in the window's language; Cancel sends nothing.
  void erase_cancelled_sends_nothing_data() {
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("question");
    QTest::addColumn<QString>("cancel");  // the Cancel button's text
    QTest::newRow("whole flash") << "ENGLISH.LNK" << QKeySequence("Ctrl+Shift+E") << kEraseAllQuestion << "Cancel";
    QTest::newRow("user area") << "ENGLISH.LNK" << QKeySequence("Ctrl+Shift+U") << "Erase the user area of the device?" << "Cancel";
    QTest::newRow("German, base area") << "GERMAN.LNK" << QKeySequence("Ctrl+Shift+B")
        << "Den Basisbereich (die Punktdatenbank) des Geräts löschen?" << "Abbrechen";
    QTest::newRow("German, whole flash") << "GERMAN.LNK" << QKeySequence("Ctrl+Shift+E")
        << "Alle Daten des Geräts löschen?" << "Abbrechen";
    QTest::newRow("Spanish, user area") << "SPANISH.LNK" << QKeySequence("Ctrl+Shift+U")
        << "¿Borrar el área de usuario del dispositivo?" << "Cancelar";
    QTest::newRow("French, whole flash") << "FRENCH.LNK" << QKeySequence("Ctrl+Shift+E")
        << "Effacer toutes les données de l'appareil ?" << "Annuler";
    QTest::newRow("Italian, base area") << "ITALIAN.LNK" << QKeySequence("Ctrl+Shift+B")
        << "Cancellare l'area di base (la banca dati dei punti) del dispositivo?" << "Annulla";
  }

  // Each row loads a language, answers the erase question with Cancel, and checks the outcome, the
  // words and the Cancel button's text.
  void erase_cancelled_sends_nothing() {
    QFETCH(QString, marker);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, question);
    QFETCH(QString, cancel);
    Rig rig(settings_file());
    rig.load_in(marker);
    // Gives the user-area row something to erase, so the Cancel is what keeps the link silent.
    rig.engine->data().UserArea.record_count = 65;
    rig.show();
    ui::testing::ModalAnswerer answerer;
    answerer.confirm_answer = QMessageBox::Cancel;
    // operationEnded carries the outcome as its first argument, read back below as an
    // engine::Outcome.
    QSignalSpy ended(rig.window, &MainWindow::operationEnded);
    QTest::keySequence(rig.window, keys);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
    QCOMPARE(ended[0][0].value<engine::Outcome>(), engine::Outcome::Cancelled);
    QCOMPARE(answerer.messages, QStringList{question});
    // The answerer records each box's Cancel text, so the button's translation is checked along
    // with the question.
    QCOMPARE(answerer.cancel_texts, QStringList{cancel});
    QVERIFY(rig.link.frames.empty());
  }

  // Enter on an erase question does not erase: Cancel is its default button.
  void enter_on_an_erase_question_cancels_data() {
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QKeySequence>("keys");
    QTest::newRow("user area") << "ENGLISH.LNK" << QKeySequence("Ctrl+Shift+U");
    QTest::newRow("base area, German") << "GERMAN.LNK" << QKeySequence("Ctrl+Shift+B");
    QTest::newRow("whole flash, Spanish") << "SPANISH.LNK" << QKeySequence("Ctrl+Shift+E");
  }

  // No ModalAnswerer here: the real box stays open and is found as the active modal widget.
  void enter_on_an_erase_question_cancels() {
    QFETCH(QString, marker);
    QFETCH(QKeySequence, keys);
    Rig rig(settings_file());
    rig.load_in(marker);
    rig.show();
    QSignalSpy ended(rig.window, &MainWindow::operationEnded);
    QTest::keySequence(rig.window, keys);
    QMessageBox* box = nullptr;
    // box is reassigned on every poll, so it points at a visible message box once the loop ends.
    QTRY_VERIFY_WITH_TIMEOUT((box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) != nullptr &&
                                 box->isVisible(),
                             30000);
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    // Return presses the default button, so this is the path a user who just hits Enter takes.
    QTest::keyClick(box, Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
    QCOMPARE(ended[0][0].value<engine::Outcome>(), engine::Outcome::Cancelled);
    QVERIFY(rig.link.frames.empty());
  }

  // Qt's own words follow the window's language: the file dialog's title and buttons, the
  // key names of the shortcuts.
  void toolkit_words_in_the_window_language_data() {
    QTest::addColumn<QString>("marker");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("open");
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<QString>("shortcut");
    QTest::newRow("English") << "ENGLISH.LNK" << "Open" << "Open" << "Cancel" << "Ctrl+U";
    QTest::newRow("French") << "FRENCH.LNK" << "Ouvrir" << "Ouvrir" << "Annuler" << "Ctrl+U";
    QTest::newRow("German") << "GERMAN.LNK" << "Öffnen" << "Öffnen" << "Abbrechen" << "Strg+U";
    QTest::newRow("Italian") << "ITALIAN.LNK" << "Apri" << "Apri" << "Annulla" << "Ctrl+U";
    QTest::newRow("Spanish") << "SPANISH.LNK" << "Abrir" << "Abrir" << "Cancelar" << "Control+U";
  }

  // Reads Qt's own strings in a real file dialog and the shortcut's key names, then rejects the
  // dialog.
  void toolkit_words_in_the_window_language() {
    QFETCH(QString, marker);
    QFETCH(QString, title);
    QFETCH(QString, open);
    QFETCH(QString, cancel);
    QFETCH(QString, shortcut);
    Rig rig(settings_file());
    rig.load_in(marker);
    rig.window->open_file_dialog = nullptr;  // the real dialog
    rig.show();
    // NativeText gives the key names in the loaded language, which is why the German row expects
    // Strg and the Spanish one Control.
    QCOMPARE(rig.menu->action(QStringLiteral("upload_user_data"))->shortcut().toString(QKeySequence::NativeText),
             shortcut);
    QSignalSpy ended(rig.window, &MainWindow::operationEnded);
    QTest::keySequence(rig.window, QKeySequence("Ctrl+U"));
    QFileDialog* dialog = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr &&
                                 dialog->isVisible(),
                             30000);
    // The Open and Cancel buttons are read from the dialog's own button box; without one the test
    // stops here.
    auto* buttons = dialog->findChild<QDialogButtonBox*>();
    QVERIFY(buttons != nullptr);
    QCOMPARE(dialog->windowTitle(), title);
    // Mnemonic ampersands are stripped, so only the visible words are compared.
    QCOMPARE(buttons->button(QDialogButtonBox::Open)->text().remove(QLatin1Char('&')), open);
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text().remove(QLatin1Char('&')), cancel);
    // Rejecting the dialog must end the upload as Cancelled and not as a failure.
    dialog->reject();
    QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 30000);
    QCOMPARE(ended[0][0].value<engine::Outcome>(), engine::Outcome::Cancelled);
  }

  // "Device information" shows page 0 as read at connect and sends nothing.
  void device_information_data() {
    QTest::addColumn<QString>("marker");
    QTest::addColumn<bool>("read");  // a device has been read
    QTest::addColumn<QStringList>("lines");  // lines the box shows
    QTest::newRow("English") << "ENGLISH.LNK" << true
        << QStringList{"Base records: 1234", "User records: 65", "Voices: 3", "Settings: 00 01 01 82 04 12 00"};
    QTest::newRow("Italian") << "ITALIAN.LNK" << true
        << QStringList{"Record di base: 1234", "Record utente: 65", "Voci: 3", "Impostazioni: 00 01 01 82 04 12 00"};
    QTest::newRow("nothing read") << "ENGLISH.LNK" << false
        << QStringList{"No device has been read yet: click Connection first."};
  }

  void device_information() {
    QFETCH(QString, marker);
    QFETCH(bool, read);
    QFETCH(QStringList, lines);
    Rig rig(settings_file());
    rig.load_in(marker);
    engine::DeviceContents data;
    data.base_records = 1234;
    data.user_records = 65;
    data.voices = 3;
    data.settings = {"00", "01", "01", "82", "04", "12", "00"};
    data.setting_block = std::string(64, 'F');
    // Facts are built before the change below; the nothing-read row gives an empty optional
    // instead.
    const std::optional<ui::DeviceFacts> facts =
        read ? std::optional(ui::device_facts(data)) : std::nullopt;
    // The shown base count must stay 1234, proving the box uses the snapshot and does not read
    // data again.
    data.base_records = 99;  // changed after connect: not what was read
    // The lambda captures by reference and returns the optional by value, so every call hands out
    // the same snapshot.
    rig.menu->facts = [&] { return facts; };
    rig.show();
    // Counted after load(), so any frame the information entry sends would raise the count.
    const std::size_t sent = rig.link.frames.size();
    ui::testing::ModalAnswerer answerer;
    QTest::keySequence(rig.window, QKeySequence("Ctrl+I"));
    QTRY_COMPARE_WITH_TIMEOUT(answerer.messages.size(), 1, 30000);
    // Split into lines and searched by contains, so extra lines and their order do not matter.
    const QStringList shown = answerer.messages[0].split(QLatin1Char('\n'));
    for (const QString& line : lines) QVERIFY2(shown.contains(line), qPrintable(answerer.messages[0]));
    QCOMPARE(rig.link.frames.size(), sent);
  }

  // A right click anywhere opens the menu; choosing an entry starts its operation.
  void right_click_opens_the_menu_and_an_entry_runs() {
    // Opens the menu with a real context-menu event and clicks the erase-base entry from a timer,
    // since the menu only answers clicks from the event loop.
    Rig rig(settings_file());
    rig.show();
    QMenu* menu = rig.window->context_menu();
    QAction* erase_base = rig.menu->action(QStringLiteral("erase_base_area"));
    QVERIFY(erase_base != nullptr);
    bool chosen = false;
    QTimer poll;
    connect(&poll, &QTimer::timeout, this, [&] {
      // chosen stops a second click; the timer keeps firing until the test ends.
      if (chosen || !menu->isVisible()) return;
      chosen = true;
      // Clicks the middle of the entry's rectangle inside the menu.
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(erase_base).center());
    });
    poll.start(5);
    ui::testing::ModalAnswerer answerer;  // the erase question: OK
    // The same point given in window and in screen coordinates, as a mouse right click would
    // report it.
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(100, 100),
                            rig.window->mapToGlobal(QPoint(100, 100)));
    // sendEvent delivers at once, before the poll timer can run.
    QApplication::sendEvent(rig.window, &event);
    // The handler returned at once: the menu is open and answers from the event loop.
    QVERIFY(menu->isVisible());
    // The timer has not yet run, which shows the handler did not wait for a choice.
    QVERIFY(!chosen);
    QTRY_VERIFY_WITH_TIMEOUT(chosen, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.frames.empty(), 30000);
    // The confirmed erase of the base area sends its delete frame first.
    QCOMPARE(QString::fromStdString(rig.link.frames.front()), QStringLiteral("$GPRMCDEL2001-4095*"));
    QCOMPARE(answerer.messages,
             QStringList{"Erase the base area (the point database) of the device?"});
  }

  // While a chain runs the menu's entries are off, so their shortcuts start nothing; the
  // picture buttons answer with the busy message. The first operation goes on.
  void second_operation_is_refused_while_a_chain_runs() {
    // Starts a user-area erase whose chain never ends, then tries other operations by action, by
    // shortcut and by button.
    Rig rig(settings_file());
    rig.engine->data().UserArea.record_count = 65;
    rig.show();
    ui::testing::ModalAnswerer answerer;
    // The answerer confirms the question, so the delete frame goes out and the chain waits for a
    // reply.
    QTest::keySequence(rig.window, QKeySequence("Ctrl+Shift+U"));  // no reply ever comes
    QTRY_VERIFY_WITH_TIMEOUT(!rig.link.frames.empty(), 30000);
    QVERIFY(rig.operations->busy());
    // Drops the erase question so that only the refusals are counted.
    answerer.messages.clear();
    for (const char* name : {"upload_user_data", "read_user_area", "erase_base_area"}) {
      QAction* action = rig.menu->action(QString::fromLatin1(name));
      QVERIFY2(!action->isEnabled(), name);
      // trigger() on a disabled action does nothing, so this tests the same path as a shortcut or
      // a click.
      action->trigger();  // as its shortcut or a click would
    }
    QTest::keySequence(rig.window, QKeySequence("Ctrl+U"));
    // A single pass of the event loop gives the shortcut its chance to open a box.
    QCoreApplication::processEvents();
    QVERIFY(answerer.messages.isEmpty());
    // The connection picture button stays live and must answer with the busy message instead.
    QTest::mouseClick(rig.window->findChild<QWidget*>(QStringLiteral("cmd_conn")), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.messages, QStringList{kBusy}, 30000);
    QVERIFY(rig.dialogs.empty());
    // Still only the erase's first frame: nothing refused reached the link.
    QCOMPARE(rig.link.frames.size(), std::size_t{1});
    // The device information sends nothing and stays on.
    QVERIFY(rig.menu->action(QStringLiteral("device_information"))->isEnabled());
  }

  // Three starts in turn on one store: off by default, on once set, then off again; each Rig is
  // destroyed at the end of its block before the next one opens the file.
  void verify_is_off_by_default_and_remembered() {
    {
      Rig rig(settings_file());
      QAction* verify = rig.menu->verify_action();
      QVERIFY(verify->isCheckable());
      QVERIFY(!verify->isChecked());
      QVERIFY(!rig.operations->verify());
      verify->trigger();
      QVERIFY(rig.operations->verify());
    }
    // Read through a new QSettings after the first Rig is gone, so the value is the one kept in
    // the file.
    QCOMPARE(QSettings(settings_file(), QSettings::IniFormat)
                 .value(QString::fromLatin1(ui::SETTINGS_VERIFY_KEY)).toBool(), true);
    {
      Rig rig(settings_file());  // the next start
      QVERIFY(rig.menu->verify_action()->isChecked());
      QVERIFY(rig.operations->verify());
      rig.menu->verify_action()->trigger();
      QVERIFY(!rig.operations->verify());
    }
    Rig rig(settings_file());
    QVERIFY(!rig.menu->verify_action()->isChecked());
    QVERIFY(!rig.operations->verify());
  }

  // A refused file names its fault on a second line of the message box; a named pipe is
  // refused by what it is (opening it would freeze the window for good).
  void refused_files_say_why_in_the_message_box() {
    // Offers a file whose third line is not hex, and on systems other than Windows a named pipe,
    // to the base update, and reads each refusal box while it is open.
    Rig rig(settings_file());
    const std::string bad = home_.filePath(QStringLiteral("points.mdb")).toStdString();
    {
      std::ofstream out(bad, std::ios::binary);
      out << "0123456789ABCDEF\r\n0123456789ABCDEF\r\nnot hex at all!!\r\n";
    }
    const std::string fifo = home_.filePath(QStringLiteral("pipe.mdb")).toStdString();
#ifndef _WIN32
    // A FIFO in the same directory, readable and writable only by its owner.
    QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
#endif
    std::string chosen = bad;
    // Captures chosen by reference, so changing it later changes what the next update opens.
    rig.window->open_file_dialog = [&](const std::string&) { return chosen; };
    rig.show();

    // The box is looked at while it is open: its text label, grabbed.
    QStringList texts;
    QImage label_image;
    int first_line_width = 0;
    // Every 5 ms: record the text of any visible message box, grab its label once, then press OK
    // so the operation can finish.
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || !box->isVisible()) return;
      texts << box->text();
      // qt_msgbox_label is the object name QMessageBox gives its text label; only the first box is
      // grabbed.
      if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label")); label && label_image.isNull()) {
        label_image = label->grab().toImage();
        // Pixel width of the first line in the label's own font, the limit for the first band of
        // ink below.
        first_line_width = label->fontMetrics().horizontalAdvance(QStringLiteral("file format error!"));
      }
      box->button(QMessageBox::Ok)->click();
    });
    look.start();

    // true means the operation was accepted; the file is refused later, from the event loop, as a
    // box.
    QVERIFY(rig.operations->update_base());  // taken; the refusal follows as a box
    QTRY_COMPARE(texts, QStringList{QStringLiteral(
                        "file format error!\nline 3: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)")});
    // Rows of ink: at least two lines of text, the first no wider than "file format error!".
    QVERIFY(!label_image.isNull());
    // The bottom-right pixel is taken as background, on the assumption that text never reaches
    // that corner.
    const QRgb background = label_image.pixel(label_image.width() - 1, label_image.height() - 1);
    std::vector<std::pair<int, int>> bands;  // first row, rightmost ink of each band of rows
    bool in_band = false;
    for (int y = 0; y < label_image.height(); ++y) {
      int right = -1;
      for (int x = 0; x < label_image.width(); ++x)
        if (qGray(label_image.pixel(x, y)) + 60 < qGray(background)) right = x;
      // A band starts at the first inked row after a blank one; for example, rows 3 to 15 form
      // band 0 and rows 20 to 32 band 1, each keeping its widest row.
      if (right >= 0 && !in_band) bands.push_back({y, right});
      if (right >= 0) bands.back().second = std::max(bands.back().second, right);
      in_band = right >= 0;
    }
    QVERIFY2(bands.size() >= 2, "the fault is not on a line of its own");
    // Four pixels of slack for antialiasing and the label's margin.
    QVERIFY(bands[0].second <= first_line_width + 4);
    // A second band wider than the first line proves the detail sits on a line of its own, not in
    // a wrapped heading.
    QVERIFY(bands[1].second > first_line_width + 4);

#ifndef _WIN32
    // The box from the first file was answered; only the pipe's refusal should be recorded now.
    texts.clear();
    chosen = fifo;
    QVERIFY(rig.operations->update_base());
    QTRY_COMPARE(texts, QStringList{QString::fromStdString(
                        "cannot open '" + fifo + "': it is a named pipe (FIFO), not a regular file")});
#endif
    // Neither refused file may have sent anything.
    QVERIFY(rig.link.frames.empty());
  }

  // The language and the verify option share the store.
  void verify_lives_beside_the_language() {
    // Language 2 is written before the Rig starts, so the window must pick it up from the store.
    QSettings(settings_file(), QSettings::IniFormat).setValue(QStringLiteral("system_param/language"), 2);
    Rig rig(settings_file());
    rig.load();
    // With no marker file beside the program, the language comes from the stored value.
    QCOMPARE(rig.window->language(), 2);
    rig.menu->verify_action()->trigger();
    // Both values sit in the same file under system_param; setting verify must leave the language
    // as it was.
    QSettings store(settings_file(), QSettings::IniFormat);
    QCOMPARE(store.value(QStringLiteral("system_param/language")).toInt(), 2);
    QCOMPARE(store.value(QStringLiteral("system_param/verify")).toBool(), true);
  }
};

// Creates the QApplication the window needs and runs every private slot, data rows included.
QTEST_MAIN(WindowMenuTest)
#include "window_menu_test.moc"
