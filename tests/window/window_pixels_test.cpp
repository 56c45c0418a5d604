// What the window shows during a page write, taken from the window system's copy of the
// window (the offscreen platform's backing store, the X server's under xcb) rather than
// from a fresh rendering: a widget that Qt believes drawn but never drew whole is caught
// here. The real window and engine write many pages to an in-memory device, one reply at a
// time as the port delivers them, with the paints that Qt schedules in between.
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#include "modal_answerer.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/testing/fake_device.h"
#include "sentrel/engine/testing/records.h"
#include "sentrel/ui/main_window.h"

using namespace sentrel;

namespace {

// progbar in window coordinates: the panel at (8, 440), the bar at (8, 24) in it.
const QRect kBar(16, 464, 649, 25);

// The window as the window system holds it, after the paints that Qt has scheduled.
QImage on_screen(QWidget& window) {
  QCoreApplication::sendPostedEvents();
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Filled pixels along the bar's middle row: the fill is blue, the groove a warm grey.
int filled_width(const QImage& image) {
  int filled = 0;
  const int y = kBar.center().y();
  for (int x = kBar.left(); x <= kBar.right(); ++x) {
    const QColor c(image.pixel(x, y));
    if (c.blue() > c.red() + 40) ++filled;
  }
  return filled;
}

}  // namespace

class WindowPixelsTest : public QObject {
  Q_OBJECT

 private slots:
  void bar_fills_page_by_page_data() {
    QTest::addColumn<int>("pages");
    QTest::newRow("5 pages") << 5;
    QTest::newRow("313 pages") << 313;
    QTest::newRow("600 pages") << 600;
  }

  void bar_fills_page_by_page() {
    QFETCH(int, pages);
    QTemporaryDir dir;
    ui::MainWindow::Options options;
    options.app_dir = dir.path();
    options.settings = std::make_shared<QSettings>(dir.filePath(QStringLiteral("k.ini")),
                                                   QSettings::IniFormat);
    ui::MainWindow window(options);
    window.load();
    engine::testing::FakeDevice device;
    engine::Engine engine(device, window);
    device.attach(engine);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.link_state(engine::LinkState::Ready);

    // The bar's full width, as drawn at its maximum.
    window.progress({engine::Step::Write, 1, 1, 1, "100%"});
    const int full = filled_width(on_screen(window));
    QVERIFY2(full > kBar.width() - 12, qPrintable(QString::number(full)));
    window.progress({engine::Step::Write, 0, 1, 0, "0%"});

    engine::PageBuffer source(engine::BASE_AREA_CAPACITY);
    for (int p = 0; p < pages; ++p) source[p] = engine::testing::page_of_records(p * 64, pages * 64);
    QCOMPARE(engine.start_page_write(engine::BASE_FIRST_PAGE, source, pages, engine::Task::Update),
             engine::Error{});

    int written = 0, checked = 0;
    QStringList wrong;
    while (written < pages) {
      const bool page_frame = device.last_frame().size() == engine::PAGE_CHARS + 2;
      if (device.deliver(1) == 0) break;
      if (!page_frame) continue;  // a header's acknowledgement
      ++written;
      if (written == pages) break;  // the panel goes; page 0 follows
      const QImage image = on_screen(window);
      // The bar stands at the page just written or the one before it.
      const int filled = filled_width(image);
      const int low = (written - 1) * full / pages - 2, high = written * full / pages + 2;
      if (filled < low || filled > high)
        wrong << QStringLiteral("page %1: %2 px, not %3..%4").arg(written).arg(filled).arg(low).arg(high);
      // The bar's lower border runs unbroken under the link picture (x 328 to 538): a
      // point under it looks like one beyond it on the same side of the fill's end.
      const int border = kBar.bottom(), end = kBar.left() + filled;
      const int beside = end < 390 ? 620 : end > 630 ? 100 : -1;
      if (beside > 0 && image.pixel(400, border) != image.pixel(beside, border))
        wrong << QStringLiteral("page %1: notch in the lower border").arg(written);
      ++checked;
      if (wrong.size() > 5) break;
    }
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    QCOMPARE(checked, pages - 1);
    device.deliver();
    QVERIFY(!engine.busy());
    // Page 0 written: the progress panel has gone.
    QTRY_VERIFY_WITH_TIMEOUT(!window.findChild<QWidget*>(QStringLiteral("process_body"))->isVisible(), 30000);
  }
};

QTEST_MAIN(WindowPixelsTest)
#include "window_pixels_test.moc"
