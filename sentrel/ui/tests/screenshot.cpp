// Takes the README's screenshots: the window program as main() wires it, linked to a device
// (the emulator, on --port), updating it with FILE, photographed from the screen (window
// manager frame included) once the bar has reached PERCENT. Message boxes on the way are
// answered as a user would (OK, Yes). scripts/screenshots runs it under Xvfb.
//
//   ui_screenshot --port DEVICE --language N --percent P [--dialog D.png] [--exit-question Q.png] FILE OUTPUT.png
//   ui_screenshot --port DEVICE --language N --series PREFIX FILE
//
// --dialog: FILE is chosen in the window's own file dialog (Download data clicked once the
// device is linked), photographed on the whole screen as D.png first. --exit-question: once
// OUTPUT.png is taken, the window is closed during the update; the question is photographed
// on the whole screen as Q.png and answered No.
//
// --series photographs the whole screen at each step of the update instead: the link's
// "Connection OK" box (PREFIX-1-linked.png), the first pages written (-2-start), half way
// (-3-half), the "Download finished" box (-4-end), the context menu (-5-menu), the question
// of "Erase user area" (-6-question, answered Cancel) and "Device information" (-7-information).
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

#include "sentrel/ui/app_wiring.h"
#include "sentrel/ui/operations_menu.h"
#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/picture_message.h"

namespace {

QString option(QStringList& args, const QString& name, const QString& fallback = {}) {
  const int at = args.indexOf(name);
  if (at < 0 || at + 1 >= args.size()) return fallback;
  const QString value = args[at + 1];
  args.remove(at, 2);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  sentrel::ui::configure_application();
  QStringList args = app.arguments();
  const QString port = option(args, QStringLiteral("--port"));
  const QString language = option(args, QStringLiteral("--language"), QStringLiteral("0"));
  const int percent = option(args, QStringLiteral("--percent"), QStringLiteral("50")).toInt();
  const QString series = option(args, QStringLiteral("--series"));
  const QString dialog_shot = option(args, QStringLiteral("--dialog"));
  const QString question_shot = option(args, QStringLiteral("--exit-question"));
  if (!series.isEmpty()) args << QString();  // no OUTPUT.png
  if (port.isEmpty() || args.size() != 3) {
    std::fprintf(stderr, "usage: ui_screenshot --port DEVICE [--language N] [--percent P] FILE OUTPUT.png\n");
    return 2;
  }
  const QString file = args[1], out = args[2];

  QTemporaryDir dir;  // no marker files; the language comes from a store of its own
  sentrel::ui::MainWindow::Options options;
  options.app_dir = dir.path();
  options.settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("korvelUpdrift.ini")),
                                                 QSettings::IniFormat);
  options.settings->setValue(QStringLiteral("system_param/language"), language);
  sentrel::ui::WindowProgram program(options);
  program.connector().set_named_port(port);
  sentrel::ui::MainWindow& window = program.window();
  window.on_exit_confirmed = [] { QCoreApplication::exit(1); };

  int status = 1;
  if (!series.isEmpty()) {
    // One step at a time: a step's picture is taken once the screen has settled.
    int step = 0;
    bool waiting = false;
    auto shoot = [&](const char* name, std::function<void()> then) {
      waiting = true;
      QTimer::singleShot(400, &window, [&, name, then] {
        const QString file = series + QStringLiteral("-") + QString::fromLatin1(name) + QStringLiteral(".png");
        const bool saved = window.screen()->grabWindow(0).save(file);
        std::fprintf(stderr, "ui_screenshot: %s%s\n", qPrintable(file), saved ? "" : " NOT SAVED");
        ++step;
        waiting = false;
        then();
      });
    };
    QTimer steps;
    QObject::connect(&steps, &QTimer::timeout, &steps, [&] {
      if (waiting) return;
      auto* box = qobject_cast<sentrel::ui::PictureMessageBox*>(QApplication::activeModalWidget());
      const auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progbar"));
      const bool writing = bar != nullptr && bar->isVisible() && bar->maximum() >= 10;
      const auto answer = [box] {
        box->ok_button()->isHidden() ? box->yes_button()->click() : box->ok_button()->click();
      };
      if (step == 0 && box != nullptr && box->isVisible()) return shoot("1-linked", answer);
      if (step == 1 && writing && bar->value() >= 1) return shoot("2-start", [] {});
      if (step == 2 && writing && bar->value() * 2 >= bar->maximum()) return shoot("3-half", [] {});
      if (step == 3 && box != nullptr && box->isVisible()) return shoot("4-end", answer);
      if (step == 4 && box == nullptr) {
        window.context_menu()->popup(window.mapToGlobal(QPoint(300, 200)));
        return shoot("5-menu", [&] {
          window.context_menu()->close();
          program.menu().action(QStringLiteral("erase_user_area"))->trigger();
        });
      }
      auto* plain = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (step == 5 && plain != nullptr && plain->isVisible()) {
        return shoot("6-question", [&, plain] {
          plain->button(QMessageBox::Cancel)->click();
          program.menu().show_device_information();
        });
      }
      if (step == 6 && plain != nullptr && plain->isVisible() &&
          plain->standardButtons() == QMessageBox::Ok) {
        return shoot("7-information", [&, plain] {
          plain->button(QMessageBox::Ok)->click();
          status = 0;
          program.link().close();
          QCoreApplication::exit(0);
        });
      }
    });
    steps.start(10);
    QTimer::singleShot(120000, &app, [] { QCoreApplication::exit(1); });
    program.start(QFile::encodeName(args[1]).toStdString());
    app.exec();
    program.link().close();
    return status;
  }

  const auto whole_screen = [&](const QString& name) {
    const bool saved = window.screen()->grabWindow(0).save(name);
    std::fprintf(stderr, "ui_screenshot: %s%s\n", qPrintable(name), saved ? "" : " NOT SAVED");
    return saved;
  };
  bool choosing = !dialog_shot.isEmpty();  // the file is still to be chosen in the dialog
  bool settling = false;                   // a picture is about to be taken
  bool clicked = false;                    // Download data has been clicked
  QTimer look;  // answers the boxes; photographs the window once the bar is far enough
  QObject::connect(&look, &QTimer::timeout, &look, [&] {
    if (settling) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QFileDialog*>(modal); dialog != nullptr && choosing) {
      if (!dialog->isVisible()) return;
      settling = true;
      QTimer::singleShot(600, &window, [&, dialog] {
        if (!whole_screen(dialog_shot)) QCoreApplication::exit(1);
        choosing = settling = false;
        // The name typed, then Open clicked, as a person would.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = dialog->findChild<QDialogButtonBox*>();
        if (name == nullptr || buttons == nullptr) return QCoreApplication::exit(1);
        name->setText(QFileInfo(file).absoluteFilePath());
        buttons->button(QDialogButtonBox::Open)->click();
      });
      return;
    }
    auto* download = window.findChild<sentrel::ui::PictureButton*>(QStringLiteral("btn_downdata"));
    if (choosing && !clicked && modal == nullptr && download != nullptr && download->isEnabled() &&
        window.boxes_pending() == 0 && !program.operations().busy()) {
      clicked = true;
      download->click();
      return;
    }
    if (auto* box = qobject_cast<sentrel::ui::PictureMessageBox*>(modal)) {
      if (box->isVisible()) box->ok_button()->isHidden() ? box->yes_button()->click() : box->ok_button()->click();
      return;
    }
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      std::fprintf(stderr, "ui_screenshot: %s\n", qPrintable(box->text()));
      box->accept();
      return;
    }
    const auto* bar = window.findChild<QProgressBar*>(QStringLiteral("progbar"));
    if (modal != nullptr || bar == nullptr || !bar->isVisible() || bar->maximum() < 100) return;
    if (bar->value() * 100 < percent * bar->maximum()) return;
    look.stop();
    // A moment for the last paint and the window manager's frame.
    QTimer::singleShot(300, &window, [&, bar] {
      const QRect frame = window.frameGeometry();
      const QPixmap shot = window.screen()->grabWindow(0, frame.x(), frame.y(), frame.width(),
                                                       frame.height());
      status = shot.save(out) ? 0 : 1;
      std::fprintf(stderr, "ui_screenshot: %s at %d of %d pages\n", qPrintable(out), bar->value(),
                   bar->maximum());
      if (question_shot.isEmpty() || status != 0) {
        program.link().close();
        QCoreApplication::exit(status);
        return;
      }
      // Exit during the update: the question, photographed, then answered No.
      window.close();
      auto* asking = new QTimer(&window);
      QObject::connect(asking, &QTimer::timeout, asking, [&, asking] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        asking->stop();
        QTimer::singleShot(600, &window, [&, box] {
          status = whole_screen(question_shot) ? 0 : 1;
          box->button(QMessageBox::No)->click();
          program.link().close();
          QCoreApplication::exit(status);
        });
      });
      asking->start(10);
    });
  });
  look.start(10);
  QTimer::singleShot(120000, &app, [] {
    std::fprintf(stderr, "ui_screenshot: no update under way after two minutes\n");
    QCoreApplication::exit(1);
  });

  program.start(choosing ? std::string() : QFile::encodeName(file).toStdString());
  app.exec();
  program.link().close();
  return status;
}
