// The titles as the window system shows them: read back from the X server (xprop) for the
// main window, the picture message box, a plain message box, the erase questions, Device
// information and the file dialog, in an
// application named as the program names itself. Runs under Xvfb with the xcb platform.
#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

#include "sentrel/engine/display.h"
#include "sentrel/ui/main_window.h"
#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/picture_message.h"

using namespace sentrel;

namespace {

// _NET_WM_NAME of an X window, as window managers show it.
QString shown_title(QWidget* w) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(w->winId()),
                                        QStringLiteral("_NET_WM_NAME")});
  if (!xprop.waitForFinished(10000)) return QStringLiteral("(xprop failed)");
  const QString out = QString::fromUtf8(xprop.readAllStandardOutput());
  const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("= \"(.*)\"")).match(out);
  return m.hasMatch() ? m.captured(1) : out.trimmed();
}

// Runs once a modal window other than the main one is on screen: records its title and
// closes it.
void record_modal_title(QString& title) {
  auto* timer = new QTimer(qApp);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, &title] {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    QTest::qWait(50);  // the title reaches the server with the window's first map
    title = shown_title(modal);
    if (auto* box = qobject_cast<ui::PictureMessageBox*>(modal)) box->ok_button()->click();
    else if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  });
  timer->start(10);
}

}  // namespace

class WindowTitlesTest : public QObject {
  Q_OBJECT

 private slots:
  void titles_as_shown() {
    QTemporaryDir dir;
    ui::MainWindow::Options options;
    options.app_dir = dir.path();
    options.settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("k.ini")),
                                                   QSettings::IniFormat);
    ui::MainWindow window(options);
    window.load();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(shown_title(&window), QStringLiteral("Korvel Alveron Updrift"));

    QString title;
    record_modal_title(title);
    window.message({engine::MessageId::ConnectionOk, {}});
    QTRY_COMPARE(title, QStringLiteral("KorvelUpdrift"));
    QTRY_COMPARE(window.boxes_pending(), 0);

    title.clear();
    record_modal_title(title);
    window.message({engine::MessageId::FileFormatError, {}});
    QTRY_COMPARE(title, QStringLiteral("Korvel Alveron Updrift"));
    QTRY_COMPARE(window.boxes_pending(), 0);

    // The erase questions and Device information: the program's caption, as every box of
    // its own has.
    const struct {
      const char* what;
      std::function<void()> open;
    } boxes[] = {
        {"erase user question", [&] { window.ask(engine::Question::EraseUser, [](bool) {}); }},
        {"erase all question", [&] { window.ask(engine::Question::EraseAll, [](bool) {}); }},
        {"device information", [&] { window.show_information(QStringLiteral("Base records: 0")); }},
    };
    for (const auto& box : boxes) {
      title.clear();
      record_modal_title(title);
      box.open();
      QVERIFY2(QTest::qWaitFor([&] { return !title.isEmpty(); }, 30000), box.what);
      QVERIFY2(title == QStringLiteral("Korvel Alveron Updrift"), qPrintable(box.what + (": " + title)));
      QTRY_COMPARE(window.boxes_pending(), 0);
    }

    title.clear();
    record_modal_title(title);
    bool answered = false;
    window.choose_file(engine::FileRole::Base, [&](const std::string&) { answered = true; });
    QTRY_COMPARE(title, QStringLiteral("Open"));
    QTRY_VERIFY(answered);
  }
};

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  sentrel::ui::configure_application();  // as main() names the program
  WindowTitlesTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "window_titles_test.moc"
