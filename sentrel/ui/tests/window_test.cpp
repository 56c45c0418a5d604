// The main window and the picture message box.
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QSet>
#include <QTest>
#include <QTimer>

#include "box_helper.h"
#include "golden_pictures.h"
#include "sentrel/engine/display.h"
#include "sentrel/ui/language.h"
#include "sentrel/ui/main_window.h"
#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/picture_message.h"
#include "sentrel/ui/pictures.h"

using namespace sentrel::ui;
using namespace sentrel::engine;
using sentrel::ui::testing::BoxWatch;
using sentrel::ui::testing::when_box_open;
using sentrel::ui::testing::words_of;

namespace {


// A window with its own application folder and language store.
struct Fixture {
  // The folder the window takes as its application folder; each marker file created here, such as
  // GERMAN.LNK, picks the language and so the picture set (German gives set 3 in
  // load_sequence_data).
  QTemporaryDir app_dir;
  // Holds the k.conf settings file, so every Fixture starts from its own empty store, which is
  // removed with the temporary folder.
  QTemporaryDir home;
  std::unique_ptr<MainWindow> window;
  // connects_during_load stays -1 until load() copies connects into it, so a test can tell a
  // connect made inside load() from one made later by a click.
  int connects = 0;
  int connects_during_load = -1;
  int downloads = 0;
  int exits = 0;

  // Each marker is created as an empty file: opening for writing makes it, and the QFile closes it
  // when it leaves scope. The open result is deliberately discarded.
  explicit Fixture(const QStringList& markers = {}) {
    for (const QString& m : markers) {
      QFile f(app_dir.filePath(m));
      (void)f.open(QIODevice::WriteOnly);
    }
    // The options send the window to the temporary folders, not to the real application folder or
    // the user's settings.
    MainWindow::Options options;
    options.app_dir = app_dir.path();
    options.settings = std::make_shared<QSettings>(home.filePath(QStringLiteral("k.conf")),
                                                   QSettings::IniFormat);
    window = std::make_unique<MainWindow>(options);
    // The hooks are set after the window is built, so the counters see only what load() and later
    // calls trigger; load_sequence checks that connects is still 0 before load().
    window->on_connect = [this] { ++connects; };
    window->on_download = [this] { ++downloads; };
    window->on_exit_confirmed = [this] { ++exits; };
  }
  // The count is copied straight after load() returns, so it holds only the connects made within
  // the load. load_sequence expects exactly 1.
  void load() {
    window->load();
    connects_during_load = connects;
  }
  // Waits until the window is really active, so the focus and keyboard checks in later tests see a
  // focused window.
  void show() {
    window->show();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }
  // Finds a child by its object name; the result is null when no child has that name or the child
  // is not of type T.
  template <class T>
  T* child(const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
};

}  // namespace

// Each slot ending in _data fills the table for the slot of the same name, which QFETCHes one row
// per run.
class WindowTest : public QObject {
  Q_OBJECT
 private slots:
  void size_lock();
  void placement_keeps_the_title_bar_on_screen_data();
  void placement_keeps_the_title_bar_on_screen();
  void load_sequence_data();
  void load_sequence();
  void controls_and_focus();
  void exit_question_data();
  void exit_question();
  void session_end_does_not_ask();
  void message_box_layouts_data();
  void message_box_layouts();
  void second_message_waits_for_the_first();
  void context_menu_hook();
  void file_filter_data();
  void file_filter();
  void exit_yes_ends_at_once_with_a_message_waiting();
  void plain_boxes_leave_room_for_their_title();
  void link_picture_follows_a_failed_connect_data();
  void link_picture_follows_a_failed_connect();
  void file_named_at_start_waits_for_the_connect_boxes();
};

// The frame must stay 710 x 567 through resizing up and down, maximizing, and a minimize/restore
// cycle. The title bar offers minimize and close but no maximize.
void WindowTest::size_lock() {
  Fixture f;
  f.load();
  f.show();
  MainWindow& w = *f.window;
  QCOMPARE(w.frameGeometry().size(), QSize(710, 567));
  QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
  QVERIFY(w.windowFlags() & Qt::WindowMinimizeButtonHint);
  QVERIFY(w.windowFlags() & Qt::WindowCloseButtonHint);
  QCOMPARE(w.windowTitle(), QStringLiteral("Korvel Alveron Updrift"));
  QCOMPARE(w.palette().color(QPalette::Window), QColor(192, 187, 183));
  // Attempts to resize or maximize change nothing.
  w.resize(900, 700);
  // Lets the queued resize and state events be handled before the size is read back.
  QCoreApplication::processEvents();
  QCOMPARE(w.frameGeometry().size(), QSize(710, 567));
  // This smaller resize is checked at once, without running events, so the size lock must also
  // hold synchronously.
  w.resize(300, 200);
  QCOMPARE(w.frameGeometry().size(), QSize(710, 567));
  w.setWindowState(Qt::WindowMaximized);
  QCoreApplication::processEvents();
  QCOMPARE(w.frameGeometry().size(), QSize(710, 567));
  // Minimizing and restoring bring it back at the same size.
  w.showMinimized();
  QCoreApplication::processEvents();
  w.showNormal();
  QCoreApplication::processEvents();
  QCOMPARE(w.frameGeometry().size(), QSize(710, 567));
}

// Expected top-left corners for a 710 x 567 frame. For example, 1024 x 768 gives ((1024-710)/2,
// (768-567)/2) = (157, 100). A height of 480 or 450 is too small for the frame, so the top edge
// goes to the area's top.
void WindowTest::placement_keeps_the_title_bar_on_screen_data() {
  QTest::addColumn<QRect>("available");
  QTest::addColumn<QPoint>("expected");
  // For the window's frame of 710 x 567.
  QTest::newRow("1024x768: centred") << QRect(0, 0, 1024, 768) << QPoint(157, 100);
  QTest::newRow("640x480: top-left") << QRect(0, 0, 640, 480) << QPoint(0, 0);
  // Across: (800-710)/2 = 45. Down: the 450 available is less than 567, so y is the area's top at
  // 30, keeping the title bar below the panel.
  QTest::newRow("800x480 under a panel: centred across, below the panel")
      << QRect(0, 30, 800, 450) << QPoint(45, 30);
  // 640 is narrower than 710, so x is the area's left edge 1920. Down, (600-567)/2 = 16.5, which
  // is truncated to 16.
  QTest::newRow("second screen, 640x600 at 1920") << QRect(1920, 0, 640, 600) << QPoint(1920, 16);
}

// placement is static, so it is tested on bare rectangles without showing any window.
void WindowTest::placement_keeps_the_title_bar_on_screen() {
  QFETCH(QRect, available);
  QFETCH(QPoint, expected);
  QCOMPARE(MainWindow::placement(available, QSize(710, 567)), expected);
}

// The set numbers do not follow the row order: English 0, French 1, Spanish 2, German 3, Italian
// 4.
void WindowTest::load_sequence_data() {
  QTest::addColumn<QStringList>("markers");
  QTest::addColumn<int>("set");
  QTest::addColumn<QStringList>("words");  // the title, the three faces, linked, writing
  QTest::newRow("English") << QStringList{} << 0
      << QStringList{"Updating your Alveron", "Connection", "Download data", "Exit",
                     "Device is linked", "Writing data..."};
  QTest::newRow("French") << QStringList{"FRENCH.LNK"} << 1
      << QStringList{"Mise à jour de votre Alveron", "Connexion", "Téléchargement", "Quitter",
                     "L'appareil est connecté", "Écriture des données..."};
  QTest::newRow("German") << QStringList{"GERMAN.LNK"} << 3
      << QStringList{"So aktualisieren Sie Ihren Alveron", "Verbindung", "Daten herunterladen", "Verlassen",
                     "Gerät ist verbunden", "Schreibe Daten ..."};
  QTest::newRow("Italian") << QStringList{"ITALIAN.LNK"} << 4
      << QStringList{"Come aggiornare il dispositivo Alveron", "Collegamento", "Download dei dati", "Esci",
                     "Il dispositivo è collegato", "Scrittura dati in corso..."};
  QTest::newRow("Spanish") << QStringList{"SPANISH.LNK"} << 2
      << QStringList{"Cómo actualizar su Alveron", "Conexión", "Descargar datos", "Salir",
                     "El dispositivo está conectado", "Escritura de datos..."};
}

// Every picture is checked by the words words_of reads from it, so a picture from the wrong set
// fails even when one is shown.
void WindowTest::load_sequence() {
  QFETCH(QStringList, markers);
  QFETCH(int, set);
  QFETCH(QStringList, words);
  Fixture f(markers);
  QCOMPARE(f.connects, 0);
  f.load();
  // The connect hook must already have run once inside load(), not later from the event loop.
  QCOMPARE(f.connects_during_load, 1);  // connect runs at once, within the load
  QCOMPARE(f.window->picture_set(), set);
  QCOMPARE(words_of(f.child<QLabel>("image_title")->pixmap()), words[0]);
  QCOMPARE(words_of(f.child<PictureButton>("cmd_conn")->picture_face()), words[1]);
  QCOMPARE(words_of(f.child<PictureButton>("btn_downdata")->picture_face()), words[2]);
  QCOMPARE(words_of(f.child<PictureButton>("conn_exit")->picture_face()), words[3]);
  // Start state of the rest.
  QVERIFY(!f.child<PictureButton>("btn_downdata")->isEnabled());
  QVERIFY(f.child<QWidget>("process_body")->isHidden());
  QVERIFY(f.child<QLabel>("image_link_state")->pixmap().isNull());
  // Pictures taken later come from the same set.
  f.window->link_state(LinkState::Linked);
  QCOMPARE(words_of(f.child<QLabel>("image_link_state")->pixmap()), words[4]);
  // A Write step shows the writing picture, which is read here in the chosen language.
  f.window->progress({Step::Write, 1, 10, 1, "10%"});
  QCOMPARE(words_of(f.child<QLabel>("Image_process")->pixmap()), words[5]);
}

// Checks button positions, tab order over enabled buttons only, the hooks behind the buttons, and
// how the progress panel follows the Display calls.
void WindowTest::controls_and_focus() {
  Fixture f;
  f.load();
  f.show();
  auto* exit = f.child<PictureButton>("conn_exit");
  auto* conn = f.child<PictureButton>("cmd_conn");
  auto* down = f.child<PictureButton>("btn_downdata");
  // Geometries are in the window's coordinates; all three buttons share the row at y 408.
  QCOMPARE(conn->geometry(), QRect(8, 408, 169, 25));
  QCOMPARE(down->geometry(), QRect(264, 408, 169, 25));
  QCOMPARE(exit->geometry(), QRect(496, 408, 169, 25));
  QCOMPARE(f.child<QWidget>("process_body")->geometry(), QRect(8, 440, 673, 49));
  QCOMPARE(f.child<QLabel>("Label3")->text(), MainWindow::web_address());
  QVERIFY(MainWindow::web_address().startsWith(QStringLiteral("https://www.example.com/")));

  // Opens with the focus on conn_exit; Tab runs conn_exit, cmd_conn (btn_downdata is off).
  QCOMPARE(QApplication::focusWidget(), exit);
  // While btn_downdata is disabled, Tab cycles between only two stops: conn_exit and cmd_conn.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), conn);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), exit);
  // Ready enables btn_downdata, so the cycle becomes exit, conn, down, exit.
  f.window->link_state(LinkState::Ready);
  // Keys are sent to the named widgets so that the cycle starts from a known focus.
  QTest::keyClick(exit, Qt::Key_Tab);
  QTest::keyClick(conn, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), down);
  QTest::keyClick(down, Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), exit);

  // The buttons run their hooks.
  QTest::mouseClick(conn, Qt::LeftButton);
  // Two connects: one from load() and one from this click.
  QCOMPARE(f.connects, 2);
  QTest::mouseClick(down, Qt::LeftButton);
  QCOMPARE(f.downloads, 1);
  // Linked alone disables download again, so a click on it must leave the count at 1.
  f.window->link_state(LinkState::Linked);  // linked, but the device takes no writes
  QTest::mouseClick(down, Qt::LeftButton);
  QCOMPARE(f.downloads, 1);

  // The progress panel through the Display.
  sentrel::engine::Display& d = *f.window;
  // The panel is driven through the Display base, as the engine drives it. The bar's maximum comes
  // out as 20, its value as 7, and the caption as the given text.
  d.progress({Step::Write, 7, 20, 7, "35%"});
  auto* bar = f.child<QProgressBar>("progbar");
  auto* writing = f.child<QLabel>("Image_process");
  QVERIFY(f.child<QWidget>("process_body")->isVisible());
  QVERIFY(bar->isVisible());
  QVERIFY(writing->isVisible());
  QCOMPARE(bar->maximum(), 20);
  QCOMPARE(bar->value(), 7);
  QCOMPARE(f.child<QLabel>("process_txt")->text(), QStringLiteral("35%"));
  // A conversion has no count: the bar and the writing picture go, the caption stays.
  d.progress({Step::Convert, 0, 0, 0, {}});
  QVERIFY(f.child<QWidget>("process_body")->isVisible());
  QVERIFY(!bar->isVisible());
  QVERIFY(!writing->isVisible());
  QCOMPARE(f.child<QLabel>("process_txt")->text(), QStringLiteral("35%"));
  // Only progress_ended hides the whole panel again.
  d.progress_ended();
  QVERIFY(f.child<QWidget>("process_body")->isHidden());
}

// how: "close" calls close() as the title bar does, "click" presses Exit, "space" presses the
// space bar with the start focus on Exit. answer is what the callback does in the box.
void WindowTest::exit_question_data() {
  QTest::addColumn<QString>("how");      // how the window is closed
  QTest::addColumn<QString>("answer");   // how the question is answered
  QTest::addColumn<QStringList>("markers");
  QTest::addColumn<bool>("ends");
  QTest::addColumn<QStringList>("words");  // question, Yes face, No face
  const QStringList english{"Are you sure you want to exit?", "Yes", "No"};
  const QStringList german{"Möchten Sie das Programm wirklich verlassen?", "Ja", "Nein"};
  QTest::newRow("title bar, Yes") << "close" << "yes" << QStringList{} << true << english;
  QTest::newRow("title bar, No") << "close" << "no" << QStringList{} << false << english;
  QTest::newRow("title bar, box closed") << "close" << "close box" << QStringList{} << false << english;
  QTest::newRow("title bar, Escape") << "close" << "escape" << QStringList{} << false << english;
  // The first space opens the question, and the second lands on No, which holds the focus, so the
  // program goes on.
  QTest::newRow("Exit button, space at once") << "space" << "space" << QStringList{} << false << english;
  // Tab moves from No over the hidden OK to Yes, and space then accepts.
  QTest::newRow("Exit button, Yes by keyboard") << "space" << "tab space" << QStringList{} << true << english;
  QTest::newRow("German, Ja") << "click" << "yes" << QStringList{"GERMAN.LNK"} << true << german;
  QTest::newRow("German, Nein") << "click" << "no" << QStringList{"GERMAN.LNK"} << false << german;
  QTest::newRow("Spanish, Sí") << "click" << "yes" << QStringList{"SPANISH.LNK"} << true
      << QStringList{"¿Está seguro de que desea salir?", "Sí", "No"};
}

// Opens the exit question in each way, answers it, and checks the words, icon, title and focus of
// the box, then whether the program ended.
void WindowTest::exit_question() {
  QFETCH(QString, how);
  QFETCH(QString, answer);
  QFETCH(QStringList, markers);
  QFETCH(bool, ends);
  QFETCH(QStringList, words);
  Fixture f(markers);
  f.load();
  f.show();
  f.window->link_state(LinkState::Ready);

  // The watch is shared with the callback; the test waits until it has either seen a box or given
  // up, then fails if it gave up.
  auto watch = std::make_shared<BoxWatch>();
  bool focus_on_no = false;
  QStringList shown;
  // The callback runs when the question is on screen. It records the text picture, both button
  // faces, the icon and the title before answering, because the box is gone afterwards.
  when_box_open(watch, [&](PictureMessageBox* box) {
    shown << words_of(box->findChild<QLabel*>(QStringLiteral("image_txt"))->pixmap())
          << words_of(box->yes_button()->picture_face())
          << words_of(box->no_button()->picture_face())
          << words_of(box->findChild<QLabel*>(QStringLiteral("image_icon"))->pixmap())
          << box->windowTitle();
    // The default focus must be on No, so a stray Enter or space does not end the program.
    focus_on_no = QApplication::focusWidget() == box->no_button();
    if (answer == QLatin1String("yes")) QTest::mouseClick(box->yes_button(), Qt::LeftButton);
    else if (answer == QLatin1String("no")) QTest::mouseClick(box->no_button(), Qt::LeftButton);
    else if (answer == QLatin1String("close box")) box->close();
    else if (answer == QLatin1String("escape")) QTest::keyClick(box, Qt::Key_Escape);
    else if (answer == QLatin1String("space")) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    else if (answer == QLatin1String("tab space")) {
      // No, then Tab over the hidden OK to Yes.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    }
  });

  // The question opens without waiting; the window goes on once it is answered.
  if (how == QLatin1String("close")) {
    // close() returns false because the question opens without waiting: the close is refused, and
    // the window ends only through the answer.
    QVERIFY(!f.window->close());
  } else if (how == QLatin1String("click")) {
    QTest::mouseClick(f.child<PictureButton>("conn_exit"), Qt::LeftButton);
  } else {  // space bar right after start, with the focus on conn_exit
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  }
  // Waits for the box to be handled, then for no modal box to remain, before looking at the
  // result.
  QTRY_COMPARE(watch->seen + int(watch->gave_up), 1);
  QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
  QVERIFY(!watch->gave_up);
  QCOMPARE(watch->seen, 1);
  // The icon picture reads "question" and the box title is the short program name, after the three
  // words from the row.
  QCOMPARE(shown, words + QStringList({"question", "KorvelUpdrift"}));
  QVERIFY(focus_on_no);
  QCOMPARE(f.exits, ends ? 1 : 0);
  // A Yes hides the window and calls on_exit_confirmed once; any other answer leaves both
  // untouched.
  QCOMPARE(f.window->isVisible(), !ends);
  // Ready, set before the question, must survive a refused exit: download stays enabled and the
  // linked picture stays in the window's language.
  if (!ends) {  // nothing else changed
    QVERIFY(f.child<PictureButton>("btn_downdata")->isEnabled());
    QCOMPARE(words_of(f.child<QLabel>("image_link_state")->pixmap()),
             f.window->language() == LANG_ENGLISH ? QStringLiteral("Device is linked")
                                                   : QStringLiteral("Gerät ist verbunden"));
  }
}

// end_session must close without asking. The callback would answer No, which would keep the window
// open, so an unwanted question would also break the visibility and exit checks.
void WindowTest::session_end_does_not_ask() {
  Fixture f;
  f.load();
  f.show();
  auto watch = std::make_shared<BoxWatch>();
  when_box_open(watch, [](PictureMessageBox* box) { box->no_button()->click(); });
  f.window->end_session();
  QCOMPARE(watch->seen, 0);
  QVERIFY(!f.window->isVisible());
  QCOMPARE(f.exits, 1);
}

// visible lists the shown buttons in the order no, ok, yes, which is also the order the
// first-focus check walks. A closed question answers ANSWER_NO; a closed error or information box
// answers ANSWER_OK.
void WindowTest::message_box_layouts_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<int>("text");
  QTest::addColumn<QString>("press");  // ok, yes, no, close
  QTest::addColumn<QString>("icon_words");
  QTest::addColumn<QString>("text_words");
  QTest::addColumn<QString>("visible"); // visible buttons in focus order
  QTest::addColumn<int>("result");

  const QString not_connected = QStringLiteral(
      "Ihr Alveron ist nicht verbunden. Bitte prüfen / Sie die Verbindung und versuchen Sie es erneut.");
  const QString question = QStringLiteral("Möchten Sie das Programm wirklich verlassen?");
  QTest::newRow("error, OK") << MSG_ERROR << PIC_NOT_CONNECTED << "ok" << "error" << not_connected << "ok" << ANSWER_OK;
  QTest::newRow("error, closed") << MSG_ERROR << PIC_NOT_CONNECTED << "close" << "error" << not_connected << "ok" << ANSWER_OK;
  QTest::newRow("information, OK") << MSG_INFORMATION << PIC_CONNECTION_OK << "ok" << "information" << "Verbindung OK" << "ok" << ANSWER_OK;
  QTest::newRow("information, closed") << MSG_INFORMATION << PIC_DOWNLOAD_FINISHED << "close" << "information" << "Herunterladen abgeschlossen" << "ok" << ANSWER_OK;
  QTest::newRow("question, Yes") << MSG_QUESTION << PIC_EXIT_QUESTION << "yes" << "question" << question << "no yes" << ANSWER_YES;
  QTest::newRow("question, No") << MSG_QUESTION << PIC_EXIT_QUESTION << "no" << "question" << question << "no yes" << ANSWER_NO;
  QTest::newRow("question, closed") << MSG_QUESTION << PIC_EXIT_QUESTION << "close" << "question" << question << "no yes" << ANSWER_NO;
  // An unknown type gets no icon, all three buttons visible with bare faces, and OK still answers
  // ANSWER_OK.
  QTest::newRow("unknown type") << 99 << PIC_CONNECTION_OK << "ok" << "(no picture)" << "Verbindung OK" << "no ok yes" << ANSWER_OK;
}

void WindowTest::message_box_layouts() {
  QFETCH(int, type);
  QFETCH(int, text);
  QFETCH(QString, press);
  QFETCH(QString, icon_words);
  QFETCH(QString, text_words);
  QFETCH(QString, visible);
  QFETCH(int, result);
  // A set other than 0 shows that the box takes its pictures from the set it is given.
  const int set = 3;  // German: a set other than the first

  auto watch = std::make_shared<BoxWatch>();
  QStringList shown, failures;
  // Failures are collected and reported after the box is gone: a failing QVERIFY in the callback
  // would return from the lambda before the press, and the box would stay open.
  auto check = [&failures](bool ok, const QString& what) {
    if (!ok) failures << what;
  };
  when_box_open(watch, [&](PictureMessageBox* box) {
    check(box->size() == QSize(535, 167), QStringLiteral("size"));
    check(box->windowTitle() == QStringLiteral("KorvelUpdrift"), QStringLiteral("caption"));
    check(box->isModal(), QStringLiteral("modal"));
    check(!(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)),
          QStringLiteral("no min/max"));
    // All three buttons share the row at y 112; OK sits between the Yes and No positions, so it
    // only shows when those two are hidden, except for unknown types.
    check(box->yes_button()->geometry() == QRect(160, 112, 89, 33), QStringLiteral("yes at 160"));
    check(box->ok_button()->geometry() == QRect(224, 112, 89, 33), QStringLiteral("ok at 224"));
    check(box->no_button()->geometry() == QRect(288, 112, 89, 33), QStringLiteral("no at 288"));
    const QPixmap icon_shown = box->findChild<QLabel*>(QStringLiteral("image_icon"))->pixmap();
    check(words_of(icon_shown) == icon_words, QStringLiteral("icon ") + words_of(icon_shown));
    check(words_of(box->findChild<QLabel*>(QStringLiteral("image_txt"))->pixmap()) == text_words,
          QStringLiteral("text picture"));
    // The first visible button in no, ok, yes order must hold the focus, which for a question is
    // No.
    PictureButton* first = nullptr;
    for (auto [name, b] : {std::pair{"no", box->no_button()}, std::pair{"ok", box->ok_button()},
                           std::pair{"yes", box->yes_button()}}) {
      if (b->isVisible()) {
        shown << QString::fromLatin1(name);
        if (!first) first = b;
      }
    }
    check(first && QApplication::focusWidget() == first, QStringLiteral("focus on first"));
    if (type == MSG_QUESTION) {
      check(words_of(box->yes_button()->picture_face()) == QStringLiteral("Ja"), QStringLiteral("Ja"));
      check(words_of(box->no_button()->picture_face()) == QStringLiteral("Nein"), QStringLiteral("Nein"));
    } else if (type == MSG_ERROR || type == MSG_INFORMATION) {
      // In the German set, error and information boxes show "Ja" on their OK button.
      check(words_of(box->ok_button()->picture_face()) == QStringLiteral("Ja"), QStringLiteral("OK face"));
    } else {
      check(box->ok_button()->picture_face().isNull(), QStringLiteral("bare buttons"));
    }
    if (press == QLatin1String("ok")) QTest::mouseClick(box->ok_button(), Qt::LeftButton);
    else if (press == QLatin1String("yes")) QTest::mouseClick(box->yes_button(), Qt::LeftButton);
    else if (press == QLatin1String("no")) QTest::mouseClick(box->no_button(), Qt::LeftButton);
    else box->close();
  });
  // Opened as the window opens its boxes: without waiting, answered through finished().
  QPointer<PictureMessageBox> box = new PictureMessageBox(set, type, text, PIC_YES);
  // Delete-on-close lets the QPointer turn null once the box is answered, which is what the wait
  // below looks for.
  box->setAttribute(Qt::WA_DeleteOnClose);
  int answer = 0;
  // The answer is read in finished(), before the deferred deletion removes the box.
  connect(box, &QDialog::finished, this, [&answer, box] { answer = box->answer(); });
  // open() returns at once, so the callback runs from the event loop while QTRY_VERIFY waits.
  box->open();
  QTRY_VERIFY(box.isNull());  // answered, closed and gone
  QVERIFY(!watch->gave_up);
  QVERIFY2(failures.isEmpty(), qPrintable(failures.join(QStringLiteral(", "))));
  QCOMPARE(shown.join(QLatin1Char(' ')), visible);
  QCOMPARE(answer, result);
}

namespace {
// Counts the picture message boxes that come on screen.
struct ShownBoxes : QObject {
  // Filters every object's events application-wide and counts Show events of PictureMessageBox
  // only; it returns false, so every event still reaches its target. The destructor removes the
  // filter.
  ShownBoxes() { qApp->installEventFilter(this); }
  ~ShownBoxes() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<PictureMessageBox*>(watched)) ++shown;
    return false;
  }
  int shown = 0;
};

// The pixmaps are compared as QImages, pixel by pixel.
bool same_picture(const QPixmap& a, const QPixmap& b) { return a.toImage() == b.toImage(); }
}  // namespace

void WindowTest::second_message_waits_for_the_first() {
  // A message comes (a serial notification) while the first box is open: its box must
  // not appear until the first has been answered, and then it must.
  Fixture f;
  f.load();
  f.show();
  // Messages go in through the Display base, as the engine sends them.
  sentrel::engine::Display& d = *f.window;
  const int set = f.window->picture_set();
  auto watch = std::make_shared<BoxWatch>();
  QStringList events;
  auto text_of = [](PictureMessageBox* box) {
    return box->findChild<QLabel*>(QStringLiteral("image_txt"))->pixmap();
  };
  // While the first box is open, a second message arrives and must be queued, not shown.
  when_box_open(watch, [&](PictureMessageBox* first) {
    events << (same_picture(text_of(first), picture(set, PIC_CONNECTION_OK))
                   ? QStringLiteral("first open") : QStringLiteral("wrong first"));
    d.message({MessageId::DownloadFinished, {}});
    // Two nested zero-time timers give the window two turns of the event loop to show the second
    // box if it were going to. Only then is it checked that the first box is still alone, with
    // boxes_pending at 2: the open one and the waiting one.
    QTimer::singleShot(0, qApp, [&, first] {
      QTimer::singleShot(0, qApp, [&, first] {
        const bool alone = QApplication::activeModalWidget() == first &&
                           f.window->findChildren<PictureMessageBox*>().size() == 1;
        if (alone && f.window->boxes_pending() == 2) events << QStringLiteral("second waits");
        // The first box is deleted once closed: look at it only through a guard.
        const QPointer<PictureMessageBox> first_box(first);
        // The second box's callback records whether the first is still visible; the guard is
        // needed because the first box is deleted when closed.
        when_box_open(watch, [&, first_box](PictureMessageBox* second) {
          events << (first_box && first_box->isVisible() ? QStringLiteral("both open")
                                                         : QStringLiteral("second open"));
          if (!same_picture(text_of(second), picture(set, PIC_DOWNLOAD_FINISHED)))
            events << QStringLiteral("wrong second");
          QTest::mouseClick(second->ok_button(), Qt::LeftButton);
        }, first);
        // Answering the first box is what lets the waiting second box appear.
        QTest::mouseClick(first->ok_button(), Qt::LeftButton);
      });
    });
  });
  // This message opens the first box and sets the whole chain going.
  d.message({MessageId::ConnectionOk, {}});
  QTRY_COMPARE(watch->seen + int(watch->gave_up), 2);
  // Both boxes answered leave nothing pending.
  QTRY_COMPARE(f.window->boxes_pending(), 0);
  QVERIFY(!watch->gave_up);
  QCOMPARE(events, (QStringList{"first open", "second waits", "second open"}));
}

// The window offers an empty menu for callers to fill; added actions belong to the menu itself.
void WindowTest::context_menu_hook() {
  Fixture f;
  f.load();
  QVERIFY(f.window->context_menu() != nullptr);
  QVERIFY(f.window->context_menu()->isEmpty());
  QAction* a = f.window->context_menu()->addAction(QStringLiteral("Read user area"));
  QCOMPARE(f.window->context_menu()->actions().size(), 1);
  QCOMPARE(a->parent(), f.window->context_menu());
}

// Input is name|patterns pairs joined by '|'; output pairs are joined by ";;". Each pattern gains
// its other-case twin, except "*.*". For example, "Voice File(*.WBN)|*.WBN" becomes "Voice File
// (*.WBN *.wbn)". A trailing ';' in the name is dropped, and a name that is only patterns is
// replaced by the case-doubled pattern list.
void WindowTest::file_filter_data() {
  QTest::addColumn<QString>("filter");
  QTest::addColumn<QString>("qt");
  // The label shows the patterns once, as Qt lists them.
  QTest::newRow("one pair") << "GPS FILE(*.mdb)|*.mdb" << "GPS FILE (*.mdb *.MDB)";
  QTest::newRow("two pairs") << "Voice File(*.WBN)|*.WBN|All (*.*)|*.*"
                             << "Voice File (*.WBN *.wbn);;All (*.*)";
  QTest::newRow("trailing semicolon") << "gps data(*.txt;)|*.txt" << "gps data (*.txt *.TXT)";
  QTest::newRow("several patterns") << "Data|*.mdb;*.bin" << "Data (*.mdb *.MDB *.bin *.BIN)";
  QTest::newRow("name is only patterns") << "(*.mdb)|*.mdb" << "*.mdb *.MDB (*.mdb *.MDB)";
}

void WindowTest::file_filter() {
  QFETCH(QString, filter);
  QFETCH(QString, qt);
  QCOMPARE(qt_file_filter(filter.toStdString()), qt);
}

// An update ends while the exit question is open: its "Download finished" waits behind the
// question. Yes ends the program the moment it is pressed; the waiting box never appears.
void WindowTest::exit_yes_ends_at_once_with_a_message_waiting() {
  // The question is opened by close(); the callback queues a second message behind it, then
  // presses Yes on the next event-loop turn.
  Fixture f;
  f.load();
  f.show();
  sentrel::engine::Display& d = *f.window;
  auto watch = std::make_shared<BoxWatch>();
  int exits_right_after_yes = -1;
  ShownBoxes boxes;  // every box that comes on screen
  when_box_open(watch, [&](PictureMessageBox* question) {
    const QPointer<PictureMessageBox> guard(question);
    // The message is queued while the question is on screen, so a box stays pending when Yes is
    // pressed.
    d.message({MessageId::DownloadFinished, {}});  // waits behind the question
    // Yes is clicked after the callback returns; the guard skips the click if the question is
    // already gone.
    QTimer::singleShot(0, qApp, [&, guard] {
      if (!guard) return;
      QTest::mouseClick(guard->yes_button(), Qt::LeftButton);
      // Reading exits right after the click shows that Yes ends the program within the click
      // itself, not on a later turn.
      exits_right_after_yes = f.exits;
    });
  });
  f.window->close();
  QTRY_VERIFY(exits_right_after_yes >= 0);
  QCOMPARE(exits_right_after_yes, 1);
  QCOMPARE(f.exits, 1);
  QVERIFY(!f.window->isVisible());
  // Nothing more is shown once the program ends.
  d.message({MessageId::NotConnected, {}});
  QTest::qWait(50);
  // Only the question was ever shown, and the queued "Download finished" was dropped, not kept
  // pending.
  QCOMPARE(boxes.shown, 1);  // the question alone
  QCOMPARE(f.window->boxes_pending(), 0);
}

// A plain box with a short text is still wide enough for its title and the frame's buttons.
void WindowTest::plain_boxes_leave_room_for_their_title() {
  Fixture f;
  f.load();
  f.show();
  int width = 0;
  QString title;
  // The plain box is a QMessageBox, not a picture box, so a 5 ms timer polls for a visible one,
  // records its width and title, and accepts it.
  QTimer look;
  connect(&look, &QTimer::timeout, this, [&] {
    for (auto* box : f.window->findChildren<QMessageBox*>()) {
      if (!box->isVisible()) continue;
      width = box->width();
      title = box->windowTitle();
      box->accept();
    }
  });
  look.start(5);
  sentrel::engine::Display& d = *f.window;
  d.message({MessageId::NoData, {}});  // "userdata is null!"
  QTRY_VERIFY(width > 0);
  QCOMPARE(title, QStringLiteral("Korvel Alveron Updrift"));
  // The width must exceed the title's bold text width plus a fixed 140 pixels, and must also reach
  // the window's own minimum.
  QFont title_font = QApplication::font("QWorkspaceTitleBar");
  title_font.setBold(true);
  QVERIFY2(width >= QFontMetrics(title_font).horizontalAdvance(title) + 140,
           qPrintable(QString::number(width)));
  QVERIFY(width >= MainWindow::plain_box_min_width());
}

// The result's link state decides the link picture and the download button, even after Ready had
// been set.
void WindowTest::link_picture_follows_a_failed_connect_data() {
  QTest::addColumn<int>("outcome");
  QTest::addColumn<int>("link");  // the link as the operation's result leaves it
  QTest::addColumn<QString>("shown");
  QTest::addColumn<bool>("download");
  // No reply to page 0 leaves the link Unlinked: the unlinked picture shows and download is
  // disabled, overriding the earlier Ready.
  QTest::newRow("no reply to page 0") << int(Outcome::NoReply) << int(LinkState::Unlinked)
                                      << "Device is unlinked" << false;
  QTest::newRow("linked and read") << int(Outcome::Completed) << int(LinkState::Ready)
                                   << "Device is linked" << true;
  // Linked without Ready shows the linked picture but keeps download disabled, as in
  // controls_and_focus.
  QTest::newRow("info read") << int(Outcome::Completed) << int(LinkState::Linked)
                             << "Device is linked" << false;
}

void WindowTest::link_picture_follows_a_failed_connect() {
  QFETCH(int, outcome);
  QFETCH(int, link);
  QFETCH(QString, shown);
  QFETCH(bool, download);
  Fixture f;
  f.load();
  // The handshake was answered and page 0's header accepted; the result says what is left.
  f.window->link_state(LinkState::Ready);
  sentrel::engine::Result result;
  result.outcome = static_cast<Outcome>(outcome);
  result.link = static_cast<LinkState>(link);
  // operation_ended alone must update the picture and the button, with no further link_state call.
  f.window->operation_ended(result);
  QCOMPARE(words_of(f.child<QLabel>("image_link_state")->pixmap()), shown);
  QCOMPARE(f.child<QWidget>("btn_downdata")->isEnabled(), download);
}

// sentrel FILE: the update starts as a click on Download data would, once the device is
// linked and "Connection OK" has been answered, not behind the box.
void WindowTest::file_named_at_start_waits_for_the_connect_boxes() {
  Fixture f;
  f.load();
  f.show();
  sentrel::engine::Display& d = *f.window;
  // The file is only remembered here; the update may start only once the device is Ready and the
  // "Connection OK" box is answered.
  f.window->open_when_linked("/somewhere/points.mdb");
  d.link_state(LinkState::Linked);
  d.message({MessageId::ConnectionOk, {}});
  d.link_state(LinkState::Ready);  // page 0 read and its write header accepted
  sentrel::engine::Result connected;
  connected.link = LinkState::Ready;
  d.operation_ended(connected);
  // Gives queued work 50 ms to run; no download may start while the box is still open.
  QTest::qWait(50);
  QCOMPARE(f.downloads, 0);
  auto* box = f.window->findChild<PictureMessageBox*>();
  QVERIFY(box != nullptr && box->isVisible());
  // Answering the box is what lets the remembered file start its update; QTRY_COMPARE waits for
  // the download hook.
  QTest::mouseClick(box->yes_button(), Qt::LeftButton);
  QTRY_COMPARE(f.downloads, 1);
}

// Widgets are created, so a full QApplication is built here rather than a GUI-less one.
QTEST_MAIN(WindowTest)
#include "window_test.moc"
