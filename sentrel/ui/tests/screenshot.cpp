// Renders the main window as a user sees it while a database is written, for the README:
//   ui_screenshot OUTPUT.png [LANGUAGE-MARKER] [--box]
// --box renders the exit question instead.
#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include "sentrel/engine/display.h"
#include "sentrel/ui/main_window.h"
#include "sentrel/ui/picture_message.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (app.arguments().size() < 2) return 2;
  QStringList args = app.arguments();
  const bool box = args.removeAll(QStringLiteral("--box")) > 0;
  const QString out = args.at(1);
  QTemporaryDir dir;
  if (args.size() > 2) {
    QFile marker(dir.filePath(args.at(2)));
    (void)marker.open(QIODevice::WriteOnly);
  }
  sentrel::ui::MainWindow::Options options;
  options.app_dir = dir.path();
  options.settings =
      std::make_shared<QSettings>(dir.filePath(QStringLiteral("k.conf")), QSettings::IniFormat);
  sentrel::ui::MainWindow w(options);
  w.load();
  w.link_state(sentrel::engine::LinkState::Ready);
  w.progress({sentrel::engine::Step::Write, 45, 100, 45, "45%"});
  w.show();
  int status = 1;
  if (box) {
    w.close();  // the exit question opens without waiting
    QTimer::singleShot(500, &w, [&] {
      if (auto* b = w.findChild<sentrel::ui::PictureMessageBox*>()) status = b->grab().save(out) ? 0 : 1;
      app.exit(status);
    });
    app.exec();
    return status;
  }
  QTimer::singleShot(500, &w, [&] {
    status = w.grab().save(out) ? 0 : 1;
    app.exit(status);
  });
  app.exec();
  return status;
}
