// The pictures as they were looked at once and checked in: pictures.golden holds, for every
// picture of every set and for the three icons, a hash of its pixels and its words. Tests
// name what a widget shows by those words ("Ja", "Device is unlinked"), so a picture that
// is swapped in the resources or chosen by a wrong index fails, whatever the code under
// test computes. After a deliberate change of the pictures, look at them, then rewrite the
// file with SENTREL_WRITE_PICTURE_GOLDEN=1 ui_pictures_test.
#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QTextStream>

namespace sentrel::ui::testing {

// A hash of the pixels (32-bit RGB), independent of how the picture is stored.
inline QString pixel_hash(const QImage& image) {
  if (image.isNull()) return QStringLiteral("null");
  const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(QByteArray::number(rgb.width()) + 'x' + QByteArray::number(rgb.height()));
  for (int y = 0; y < rgb.height(); ++y)
    hash.addData(QByteArray::fromRawData(reinterpret_cast<const char*>(rgb.constScanLine(y)),
                                         rgb.width() * 4));
  return QString::fromLatin1(hash.result().toHex());
}

struct GoldenEntry {
  QString key;    // "3 10" (set and index) or "icon 2"
  QString hash;
  QString words;  // the picture's words; a two-line text as "first / second"
};

// The entries of pictures.golden, in file order.
inline const QList<GoldenEntry>& golden_entries() {
  static const QList<GoldenEntry> entries = [] {
    QList<GoldenEntry> list;
    QFile f(QStringLiteral(PICTURE_GOLDEN));
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) return list;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
      // key (two fields) TAB hash TAB words
      const QStringList fields = in.readLine().split(QLatin1Char('\t'));
      if (fields.size() == 3) list.append({fields[0], fields[1], fields[2]});
    }
    return list;
  }();
  return entries;
}

// The words of the checked-in picture with the same pixels, or "(unknown picture)".
inline QString words_of(const QImage& image) {
  const QString hash = pixel_hash(image);
  for (const GoldenEntry& e : golden_entries())
    if (e.hash == hash) return e.words;
  return image.isNull() ? QStringLiteral("(no picture)") : QStringLiteral("(unknown picture)");
}
inline QString words_of(const QPixmap& pixmap) { return words_of(pixmap.toImage()); }

}  // namespace sentrel::ui::testing
