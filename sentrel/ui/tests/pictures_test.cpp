// Every picture of every set is compiled in, with the size the catalogue gives it, on the
// window background colour, and is the picture that was looked at and checked in for its
// words (pictures.golden).
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "golden_pictures.h"
#include "sentrel/ui/pictures.h"

using sentrel::ui::testing::golden_entries;
using sentrel::ui::testing::pixel_hash;

using namespace sentrel::ui;

// Reads the catalogue once in initTestCase and builds one set_picture row per picture of each set
// from it. The icons and golden slots check the icons and the pixel hashes.
class PicturesTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void set_picture_data();
  void set_picture();
  void icons();
  void golden();

 private:
  // The parsed catalogue: a sets array, where each set has its set number, language, per-picture
  // words and size overrides, plus common sizes.
  QJsonObject catalogue_;
};

namespace {
// A catalogue size is a two-element array, width first, then height.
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
  // The catalogue must list exactly PICTURE_SETS sets, so that no set goes untested.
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
      // A set's own size for index k overrides the common one. For example, a set whose sizes hold
      // key 10 uses that size for its Yes picture.
      const QSize size = size_of(own.contains(key) ? own[key] : common[key]);
      const QString row = QStringLiteral("%1 %2").arg(set[QStringLiteral("language")].toString()).arg(k);
      // The set number comes from the catalogue's set field, not from the set's position in the
      // array. The row is named by language and index.
      QTest::newRow(qPrintable(row)) << set[QStringLiteral("set")].toInt() << k << size;
    }
  }
}

void PicturesTest::set_picture() {
  QFETCH(int, set);
  QFETCH(int, k);
  QFETCH(QSize, size);
  const QImage img = picture(set, k).toImage();
  // On failure, the message is the resource path that was asked for.
  QVERIFY2(!img.isNull(), qPrintable(picture_path(set, k)));
  QCOMPARE(img.size(), size);
  // Opaque, on the background colour at its corners.
  QVERIFY(!img.hasAlphaChannel());
  for (QPoint corner : {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1)})
    QCOMPARE(QColor(img.pixel(corner)), kBackground);
  // Something is drawn on it.
  int ink = 0;
  // Counts dark pixels, those with gray below 100. More than ten means the picture is more than
  // bare background.
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (qGray(img.pixel(x, y)) < 100) ++ink;
  QVERIFY(ink > 10);
}

void PicturesTest::icons() {
  for (int i = ICON_ERROR; i <= ICON_QUESTION; ++i)
    QCOMPARE(message_icon(i).size(), QSize(39, 39));
  // Icon 0, picture index 14 and set 5 lie just outside the ranges that message_icon and picture
  // accept, so each must give a null pixmap.
  QVERIFY(message_icon(0).isNull());
  QVERIFY(picture(0, 14).isNull());
  QVERIFY(picture(5, 1).isNull());
  QVERIFY(satellite_icon().availableSizes().contains(QSize(32, 32)));
  // The desktop entry's icons.
  for (int px : {16, 32, 48, 64, 128, 256}) {
    // The desktop entry's icon files are read from the source folder, not from the resources, and
    // each must be square at its size.
    const QImage img(QStringLiteral(UI_SOURCE_DIR "/icons/satellite-%1.png").arg(px));
    QCOMPARE(img.size(), QSize(px, px));
  }
}

namespace {
// The words of picture k of a set as the catalogue gives them.
QString catalogue_words(const QJsonObject& set, int k) {
  const QJsonValue v = set[QStringLiteral("pictures")].toObject()[QString::number(k)];
  // The words may be an object (its heading is used), an array of lines joined with " / ", or a
  // plain string.
  if (v.isObject()) return v.toObject()[QStringLiteral("heading")].toString();
  if (v.isArray()) {
    QStringList lines;
    for (const auto& line : v.toArray()) lines << line.toString();
    return lines.join(QStringLiteral(" / "));
  }
  return v.toString();
}
// Index 0 is unused, so ICON_ERROR..ICON_QUESTION index the words directly.
const char* const kIconWords[] = {"", "error", "information", "question"};
}  // namespace

// Each picture has the pixels checked in for it, and those were checked in under the words
// the catalogue gives its set and index.
void PicturesTest::golden() {
  // Entries are built set by set for indices 1..13, then for icons 1..3. This is the same order in
  // which the file is written and compared.
  QList<sentrel::ui::testing::GoldenEntry> now;
  for (const auto& sv : catalogue_[QStringLiteral("sets")].toArray()) {
    const QJsonObject set = sv.toObject();
    const int n = set[QStringLiteral("set")].toInt();
    for (int k = 1; k <= PICTURES_PER_SET; ++k)
      now.append({QStringLiteral("%1 %2").arg(n).arg(k), pixel_hash(picture(n, k).toImage()),
                  catalogue_words(set, k)});
  }
  for (int i = ICON_ERROR; i <= ICON_QUESTION; ++i)
    now.append({QStringLiteral("icon %1").arg(i), pixel_hash(message_icon(i).toImage()),
                QString::fromLatin1(kIconWords[i])});

  // With the variable set to 1, the current entries replace pictures.golden and the test is
  // skipped instead of compared.
  if (qEnvironmentVariableIntValue("SENTREL_WRITE_PICTURE_GOLDEN") == 1) {
    QFile f(QStringLiteral(PICTURE_GOLDEN));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
    for (const auto& e : now) f.write((e.key + '\t' + e.hash + '\t' + e.words + '\n').toUtf8());
    QSKIP("pictures.golden written");
  }
  const auto& golden = golden_entries();
  // Entries are compared by position. A differing count or key fails first, then the words, then
  // the hash, so each failure names its picture.
  QCOMPARE(golden.size(), now.size());
  for (int i = 0; i < now.size(); ++i) {
    QCOMPARE(golden[i].key, now[i].key);
    QVERIFY2(golden[i].words == now[i].words,
             qPrintable(now[i].key + QStringLiteral(": checked in as \"") + golden[i].words +
                        QStringLiteral("\", the catalogue says \"") + now[i].words + '"'));
    QVERIFY2(golden[i].hash == now[i].hash,
             qPrintable(now[i].key + QStringLiteral(" (\"") + now[i].words +
                        QStringLiteral("\") is not the picture checked in")));
  }
}

QTEST_MAIN(PicturesTest)
#include "pictures_test.moc"
