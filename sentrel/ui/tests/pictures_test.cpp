// Every picture of every set is compiled in, with the size the catalogue gives it, on the
// window background colour.
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "sentrel/ui/pictures.h"

using namespace sentrel::ui;

class PicturesTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void set_picture_data();
  void set_picture();
  void icons();

 private:
  QJsonObject catalogue_;
};

namespace {
QSize size_of(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  return QSize(a.at(0).toInt(), a.at(1).toInt());
}
const QColor kBackground(BACKGROUND_RGB[0], BACKGROUND_RGB[1], BACKGROUND_RGB[2]);
}  // namespace

void PicturesTest::initTestCase() {
  QFile f(QStringLiteral(PICGEN_CATALOGUE));
  QVERIFY(f.open(QIODevice::ReadOnly));
  QJsonParseError err;
  catalogue_ = QJsonDocument::fromJson(f.readAll(), &err).object();
  QCOMPARE(err.error, QJsonParseError::NoError);
  QCOMPARE(catalogue_[QStringLiteral("sets")].toArray().size(), PICTURE_SETS);
}

void PicturesTest::set_picture_data() {
  QTest::addColumn<int>("set");
  QTest::addColumn<int>("k");
  QTest::addColumn<QSize>("size");
  const QJsonObject common = catalogue_[QStringLiteral("sizes")].toObject();
  for (const auto& sv : catalogue_[QStringLiteral("sets")].toArray()) {
    const QJsonObject set = sv.toObject();
    const QJsonObject own = set[QStringLiteral("sizes")].toObject();
    const QJsonObject words = set[QStringLiteral("pictures")].toObject();
    for (int k = 1; k <= PICTURES_PER_SET; ++k) {
      const QString key = QString::number(k);
      QVERIFY2(words.contains(key), "the catalogue lacks the words of a picture");
      const QSize size = size_of(own.contains(key) ? own[key] : common[key]);
      const QString row = QStringLiteral("%1 %2").arg(set[QStringLiteral("language")].toString()).arg(k);
      QTest::newRow(qPrintable(row)) << set[QStringLiteral("set")].toInt() << k << size;
    }
  }
}

void PicturesTest::set_picture() {
  QFETCH(int, set);
  QFETCH(int, k);
  QFETCH(QSize, size);
  const QImage img = picture(set, k).toImage();
  QVERIFY2(!img.isNull(), qPrintable(picture_path(set, k)));
  QCOMPARE(img.size(), size);
  // Opaque, on the background colour at its corners.
  QVERIFY(!img.hasAlphaChannel());
  for (QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1)})
    QCOMPARE(QColor(img.pixel(corner)), kBackground);
  // Something is drawn on it.
  int ink = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 100) ++ink;
  QVERIFY(ink > 10);
}

void PicturesTest::icons() {
  for (int i = ICON_ERROR; i <= ICON_QUESTION; ++i)
    QCOMPARE(message_icon(i).size(), QSize(39, 39));
  QVERIFY(message_icon(0).isNull());
  QVERIFY(picture(0, 14).isNull());
  QVERIFY(picture(5, 1).isNull());
  QVERIFY(satellite_icon().availableSizes().contains(QSize(32, 32)));
  // The desktop entry's icons.
  for (int px : {16, 32, 48, 64, 128, 256}) {
    const QImage img(QStringLiteral(UI_SOURCE_DIR "/icons/satellite-%1.png").arg(px));
    QCOMPARE(img.size(), QSize(px, px));
  }
}

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
