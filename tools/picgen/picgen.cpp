// picgen: draws every picture the window program shows.
//
//   picgen [catalogue.json] [ui folder] [--sheet FILE]
//
// --sheet also writes a contact sheet of pictures 2..13 of every set and the icons, for a
// quick look at the whole catalogue.
// Writes <ui>/pictures/<set>/<k>.png (k = 1..13), <ui>/pictures/icons/<k>.png (the three
// message icons), <ui>/pictures/satellite.png (32 px) and <ui>/icons/satellite-<N>.png
// for the desktop entry. All pictures but the satellite icons are opaque, on the window
// background colour.
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextDocument>
#include <cstdio>

namespace {

// The window background. main replaces it with the catalogue's "background" triple before anything
// is drawn, and blank() fills every opaque picture with it.
QColor g_background(192, 187, 183);
// Set once in main by pick_family; make_font builds every font from it, so it must be set before
// any drawing.
QString g_family;

const QColor kText(0x1f, 0x1f, 0x1f);
const QColor kAccent(0x2b, 0x57, 0x86);
const QColor kRule(0xa6, 0xa0, 0x9b);
const QColor kRuleLight(0xd6, 0xd2, 0xce);

// Takes the first of these three families that the font database lists, in this order, and
// otherwise the application's default family.
QString pick_family() {
  const QStringList families = QFontDatabase::families();
  for (const char* name : {"Liberation Sans", "DejaVu Sans", "Noto Sans"})
    if (families.contains(QString::fromLatin1(name))) return QString::fromLatin1(name);
  return QGuiApplication::font().family();
}

// Pixel size, not point size, ties the letter size to image pixels whatever the screen resolution.
QFont make_font(int pixels, bool bold, bool italic = false) {
  QFont f(g_family);
  f.setPixelSize(pixels);
  f.setBold(bold);
  f.setItalic(italic);
  f.setHintingPreference(QFont::PreferNoHinting);
  f.setStyleStrategy(QFont::PreferAntialias);
  return f;
}

// The largest font not above `pixels` whose lines all fit `width`.
QFont fitted_font(const QStringList& lines, int pixels, bool bold, int width) {
  for (int px = pixels; px > 8; --px) {
    QFont f = make_font(px, bold);
    QFontMetrics fm(f);
    bool fits = true;
    // Every line is measured with the same font, so all lines of one picture share one size.
    for (const QString& line : lines)
      if (fm.horizontalAdvance(line) > width) fits = false;
    if (fits) return f;
  }
  std::fprintf(stderr, "picgen: text does not fit: %s\n", qPrintable(lines.join(" / ")));
  return make_font(9, bold);
}

// Format_RGB32 has no alpha channel, so every picture started here is opaque.
QImage blank(QSize size) {
  QImage img(size, QImage::Format_RGB32);
  img.fill(g_background);
  return img;
}

// Called on each painter before drawing, so edges and text of all pictures are antialiased alike.
void prepare(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

// A word or two centred on a button face.
QImage button_face(QSize size, const QString& text, int pixels) {
  QImage img = blank(size);
  QPainter p(&img);
  prepare(p);
  // The text may use the face width less 3 px on each side.
  p.setFont(fitted_font({text}, pixels, true, size.width() - 6));
  p.setPen(kText);
  p.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, text);
  return img;
}

// One or two lines of message text, left aligned, vertically centred.
QImage message_text(QSize size, const QStringList& lines, int pixels) {
  QImage img = blank(size);
  QPainter p(&img);
  prepare(p);
  // 1 px for the left offset of each line's rectangle, plus 2 px of slack on the right.
  const QFont f = fitted_font(lines, pixels, false, size.width() - 3);
  p.setFont(f);
  p.setPen(kText);
  // The height is shared equally, e.g. 40 px with two lines gives bands 0..19 and 20..39, each
  // line centred in its band. lines must hold at least one entry, since its count is the divisor.
  const int band = size.height() / lines.size();
  for (int i = 0; i < lines.size(); ++i)
    p.drawText(QRect(1, i * band, size.width() - 1, band), Qt::AlignLeft | Qt::AlignVCenter,
               lines[i]);
  return img;
}

// The link state: a coloured lamp followed by the words.
QImage link_state(QSize size, const QString& text, bool linked) {
  QImage img = blank(size);
  QPainter p(&img);
  prepare(p);
  const QColor lamp = linked ? QColor(0x2e, 0x8b, 0x3a) : QColor(0xc6, 0x28, 0x28);
  // The lamp's disc spans x 2 to 13, clear of the text that starts at x 18. The gradient centre,
  // moved up and to the left with a radius of 1.6 r, gives the lamp a highlight.
  const qreal r = 5.5, cx = 7.5, cy = size.height() / 2.0;
  QRadialGradient g(QPointF(cx - 1.5, cy - 2), r * 1.6);
  g.setColorAt(0, lamp.lighter(165));
  g.setColorAt(1, lamp);
  p.setPen(QPen(lamp.darker(150), 1));
  p.setBrush(g);
  p.drawEllipse(QPointF(cx, cy), r, r);
  const int left = 18;
  p.setFont(fitted_font({text}, 14, true, size.width() - left - 2));
  p.setPen(kText);
  p.drawText(QRect(left, 0, size.width() - left, size.height()), Qt::AlignLeft | Qt::AlignVCenter,
             text);
  return img;
}

// Escapes first, so `<` or `&` in catalogue text show literally; square brackets are not escaped,
// so the pattern still matches. Each [name] then becomes bold accent-coloured text, e.g. "Press
// [Start]" shows "Start" in bold.
QString to_html(QString text) {
  text = text.toHtmlEscaped();
  static const QRegularExpression name(QStringLiteral("\\[([^\\]]+)\\]"));
  text.replace(name, QStringLiteral("<b style=\"color:%1\">\\1</b>").arg(kAccent.name()));
  return text;
}

// The instructions: heading, four numbered steps, and the wish for a safe trip.
QImage instructions(QSize size, const QJsonObject& words) {
  QImage img = blank(size);
  QPainter p(&img);
  prepare(p);
  const int margin = 22;

  // Heading with an etched rule under it.
  p.setFont(fitted_font({words["heading"].toString()}, 22, true, size.width() - 2 * margin));
  p.setPen(kAccent);
  p.drawText(QRect(margin, 10, size.width() - 2 * margin, 34), Qt::AlignLeft | Qt::AlignVCenter,
             words["heading"].toString());
  p.setPen(kRule);
  // A dark line at y 51 with a light one under it at y 52 gives the etched rule.
  p.drawLine(margin, 51, size.width() - margin, 51);
  p.setPen(kRuleLight);
  p.drawLine(margin, 52, size.width() - margin, 52);

  // Steps: lay them out first, then share the free height between them.
  const QJsonArray steps = words["steps"].toArray();
  // text_left is 22 + 26 + 14 = 62 px, the margin and the badge plus a 14 px space.
  const int badge = 26, text_left = margin + badge + 14;
  const int text_width = size.width() - text_left - margin;
  // The steps use y 64 down to 52 px above the bottom, which leaves room for the closing rule at
  // height − 44.
  const int top = 64, bottom = size.height() - 52;
  QList<QTextDocument*> docs;
  qreal used = 0;
  // Each step is laid out at text_width first so that its height is known before any step is
  // placed. A step shorter than a badge counts as 26 px.
  for (const auto& s : steps) {
    auto* doc = new QTextDocument;
    doc->setDocumentMargin(0);
    doc->setDefaultFont(make_font(15, false));
    doc->setDefaultStyleSheet(QStringLiteral("body { color: %1; }").arg(kText.name()));
    doc->setHtml(QStringLiteral("<body><p style=\"line-height:118%\">%1</p></body>")
                     .arg(to_html(s.toString())));
    doc->setTextWidth(text_width);
    used += std::max<qreal>(doc->size().height(), badge);
    docs.append(doc);
  }
  // The free height becomes steps + 1 equal gaps: above, between and below the steps. E.g. 300 px
  // of room, 220 px used and four steps give (300 − 220) / 5 = 16 px. Too much text makes the gap
  // small or negative, and only a warning is printed.
  const qreal gap = docs.isEmpty() ? 0 : (bottom - top - used) / (docs.size() + 1);
  if (gap < 4) std::fprintf(stderr, "picgen: instructions are crowded (gap %.1f)\n", gap);
  qreal y = top + gap;
  for (int i = 0; i < docs.size(); ++i) {
    QTextDocument* doc = docs[i];
    const qreal h = std::max<qreal>(doc->size().height(), badge);
    const QFontMetricsF fm(make_font(15, false));
    // The badge is centred on the first line of its step.
    const qreal first_line = fm.lineSpacing() * 1.18;
    // E.g. a line spacing of 18 px gives 21.24 px; (21.24 − 26) / 2 = −2.38, so the badge starts a
    // little above the text.
    const qreal by = y + (first_line - badge) / 2.0;
    const QRectF b(margin, by, badge, badge);
    QLinearGradient g(b.topLeft(), b.bottomLeft());
    g.setColorAt(0, kAccent.lighter(130));
    g.setColorAt(1, kAccent);
    p.setPen(QPen(kAccent.darker(130), 1));
    p.setBrush(g);
    p.drawEllipse(b);
    p.setFont(make_font(15, true));
    p.setPen(Qt::white);
    p.drawText(b, Qt::AlignCenter, QString::number(i + 1));

    // save/restore undoes the translation, so the next badge is drawn in page coordinates.
    p.save();
    p.translate(text_left, y);
    doc->drawContents(&p);
    p.restore();
    y += h + gap;
    delete doc;
  }

  // Closing wish.
  p.setPen(kRule);
  // Mirrors the heading's etched rule. The closing text sits in the 34 px band below it, from
  // height − 40.
  p.drawLine(margin, size.height() - 44, size.width() - margin, size.height() - 44);
  p.setPen(kRuleLight);
  p.drawLine(margin, size.height() - 43, size.width() - margin, size.height() - 43);
  const QString closing = words["closing"].toString();
  // The closing font is fitted from 17 px in a bold upright face and then set italic.
  QFont cf = fitted_font({closing}, 17, true, size.width() - 2 * margin);
  cf.setItalic(true);
  p.setFont(cf);
  p.setPen(kAccent);
  p.drawText(QRect(margin, size.height() - 40, size.width() - 2 * margin, 34), Qt::AlignCenter,
             closing);
  return img;
}

// The message box icons.
QPainterPath bubble(const QRectF& r) {
  // The rounded body takes r less its bottom 7 px. The tail runs from 9 px above the bottom down
  // to the bottom edge. Uniting the two shapes lets one outline be drawn without a seam between
  // them.
  QPainterPath path;
  path.addRoundedRect(r.adjusted(0, 0, 0, -7), 8, 8);
  QPainterPath tail;
  tail.moveTo(r.left() + 9, r.bottom() - 9);
  tail.lineTo(r.left() + 7, r.bottom());
  tail.lineTo(r.left() + 19, r.bottom() - 9);
  tail.closeSubpath();
  return path.united(tail);
}

// which 1 returns the error disc early. Any other value draws the bubble, with "i" for 2 and "?"
// otherwise, so 3 gives the question icon.
QImage icon(int which) {
  QImage img = blank(QSize(39, 39));
  QPainter p(&img);
  prepare(p);
  if (which == 1) {  // error: a red disc with a white cross
    const QRectF d(2, 2, 35, 35);
    QRadialGradient g(QPointF(14, 12), 26);
    g.setColorAt(0, QColor(0xf0, 0x5a, 0x4f));
    g.setColorAt(1, QColor(0xb3, 0x1b, 0x1b));
    p.setPen(QPen(QColor(0x8a, 0x12, 0x12), 1));
    p.setBrush(g);
    p.drawEllipse(d);
    p.setPen(QPen(Qt::white, 4.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(13, 13), QPointF(26, 26));
    p.drawLine(QPointF(26, 13), QPointF(13, 26));
    return img;
  }
  // information and question: a speech bubble with a letter
  const QRectF r(2.5, 2.5, 34, 34);
  QLinearGradient g(r.topLeft(), r.bottomLeft());
  g.setColorAt(0, QColor(0xff, 0xff, 0xff));
  g.setColorAt(1, QColor(0xe4, 0xea, 0xf2));
  p.setPen(QPen(QColor(0x3f, 0x5f, 0x86), 1.3));
  p.setBrush(g);
  p.drawPath(bubble(r));
  QFont f = make_font(which == 2 ? 21 : 22, true);
  if (which == 2) f.setFamily(QStringLiteral("DejaVu Serif"));
  p.setFont(f);
  p.setPen(QColor(0x1d, 0x55, 0xa8));
  // The text rectangle leaves out the 7 px tail strip, so the letter is centred in the bubble's
  // body.
  p.drawText(QRectF(r.left(), r.top(), r.width(), r.height() - 7), Qt::AlignCenter,
             which == 2 ? QStringLiteral("i") : QStringLiteral("?"));
  return img;
}

// The satellite, drawn on a 32-unit grid and scaled to `px`.
QImage satellite(int px) {
  // The only pictures with alpha: premultiplied ARGB, filled transparent, so the icons have no
  // background.
  QImage img(px, px, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  prepare(p);
  // Scale first, then move the origin to the grid centre (16, 16), then rotate. The whole drawing
  // is tilted −35° about the centre, and all coordinates below run from −16 to 16.
  p.scale(px / 32.0, px / 32.0);
  p.translate(16, 16);
  p.rotate(-35);
  // At 16 px the scale is 0.5, so a 0.8-unit outline would be only 0.4 px; small icons get 1.2
  // units instead.
  const qreal line = px <= 16 ? 1.2 : 0.8;
  const QColor panel(0x1f, 0x4f, 0x9e), panel_edge(0x0f, 0x2a, 0x5a);
  // struts
  p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.4));
  p.drawLine(QPointF(-12, 0), QPointF(12, 0));
  // solar wings
  for (int side : {-1, 1}) {
    // The wings cover x −15.5..−5.5 and 5.5..15.5. The strut shows in the gap before the body edge
    // at ±4.5.
    const QRectF w(side < 0 ? -15.5 : 5.5, -5, 10, 10);
    QLinearGradient g(w.topLeft(), w.bottomRight());
    g.setColorAt(0, panel.lighter(150));
    g.setColorAt(1, panel);
    p.setPen(QPen(panel_edge, line));
    p.setBrush(g);
    p.drawRect(w);
    // Panel cells are drawn only from 24 px up. With a width of 10, the lines fall at +3.33 and
    // +6.67. The −0.1 keeps a rounding error from adding a third line on the right edge.
    if (px >= 24) {
      p.setPen(QPen(QColor(0x9d, 0xbf, 0xf0), 0.5));
      for (qreal x = w.left() + w.width() / 3; x < w.right() - 0.1; x += w.width() / 3)
        p.drawLine(QPointF(x, w.top()), QPointF(x, w.bottom()));
      p.drawLine(QPointF(w.left(), 0), QPointF(w.right(), 0));
    }
  }
  // body
  const QRectF body(-4.5, -5.5, 9, 11);
  QLinearGradient gb(body.topLeft(), body.topRight());
  gb.setColorAt(0, QColor(0xf5, 0xd3, 0x6b));
  gb.setColorAt(1, QColor(0xc9, 0x97, 0x2a));
  p.setPen(QPen(QColor(0x7a, 0x5a, 0x12), line));
  p.setBrush(gb);
  p.drawRoundedRect(body, 1.2, 1.2);
  // antenna and dish
  p.setPen(QPen(QColor(0x44, 0x44, 0x44), 1.1));
  p.drawLine(QPointF(0, -5.5), QPointF(0, -9));
  QPainterPath dish;
  dish.moveTo(-5, -9);
  dish.quadTo(0, -14.5, 5, -9);
  dish.closeSubpath();
  p.setPen(QPen(QColor(0x60, 0x60, 0x60), line));
  p.setBrush(QColor(0xee, 0xee, 0xee));
  p.drawPath(dish);
  p.setBrush(QColor(0xd3, 0x2f, 0x2f));
  p.setPen(Qt::NoPen);
  p.drawEllipse(QPointF(0, -12.3), 1.2, 1.2);
  return img;
}

bool save(const QImage& img, const QString& path) {
  // The folder is created first, so an empty ui folder works. A failure of either step shows up as
  // the save failing.
  QDir().mkpath(QFileInfo(path).path());
  if (!img.save(path, "PNG")) {
    std::fprintf(stderr, "picgen: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

// Every set on a row of its own: pictures 2..13, with the icons on a last row.
bool write_sheet(const QString& ui_dir, const QString& path) {
  const int gap = 6;
  QList<QList<QImage>> rows;
  // Sets 0 to 4 are read back from disk, whatever the catalogue lists. A missing file loads as a
  // null image of width 0.
  for (int set = 0; set < 5; ++set) {
    QList<QImage> row;
    for (int k = 2; k <= 13; ++k)
      row << QImage(QStringLiteral("%1/pictures/%2/%3.png").arg(ui_dir).arg(set).arg(k));
    rows << row;
  }
  QList<QImage> last;
  for (int i = 1; i <= 3; ++i)
    last << QImage(QStringLiteral("%1/pictures/icons/%2.png").arg(ui_dir).arg(i));
  last << QImage(ui_dir + QStringLiteral("/pictures/satellite.png"));
  for (int px : {48, 128})
    last << QImage(QStringLiteral("%1/icons/satellite-%2.png").arg(ui_dir).arg(px));
  rows << last;
  // Rows are wrapped at 900 pixels.
  QList<QList<QImage>> lines;
  // A picture that would pass 900 px starts a new line, unless the line is still empty, so a
  // picture wider than 900 px still gets a line of its own. w counts a gap after each picture.
  for (const auto& row : rows) {
    QList<QImage> line;
    int w = 0;
    for (const QImage& img : row) {
      if (w + img.width() > 900 && !line.isEmpty()) {
        lines << line;
        line.clear();
        w = 0;
      }
      line << img;
      w += img.width() + gap;
    }
    lines << line;
  }
  // A line's width is its pictures plus a gap before each and one at the end. The height is a top
  // gap plus each line's tallest picture and a gap.
  int width = 0, height = gap;
  for (const auto& line : lines) {
    int w = gap, h = 0;
    for (const QImage& img : line) {
      w += img.width() + gap;
      h = std::max(h, img.height());
    }
    width = std::max(width, w);
    height += h + gap;
  }
  QImage sheet(width, height, QImage::Format_RGB32);
  sheet.fill(Qt::white);
  QPainter p(&sheet);
  int y = gap;
  for (const auto& line : lines) {
    int x = gap, h = 0;
    for (const QImage& img : line) {
      p.drawImage(x, y, img);
      x += img.width() + gap;
      h = std::max(h, img.height());
    }
    y += h + gap;
  }
  p.end();
  return sheet.save(path);
}

// A size is a [width, height] array.
QSize size_of(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  return QSize(a.at(0).toInt(), a.at(1).toInt());
}

}  // namespace

int main(int argc, char** argv) {
  // Uses the offscreen platform so that it runs without a display, unless the caller has chosen a
  // platform.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QStringList args = app.arguments();
  QString sheet_path;
  // at > 0 skips the program name. --sheet and its value are removed, so the positional arguments
  // count the same with or without them. A trailing --sheet with no value is left in place.
  if (const int at = args.indexOf(QStringLiteral("--sheet")); at > 0 && at + 1 < args.size()) {
    sheet_path = args[at + 1];
    args.remove(at, 2);
  }
  // Without arguments, the defaults are the PICGEN_CATALOGUE and PICGEN_UI_DIR macros.
  const QString catalogue_path = args.size() > 1 ? args[1] : QStringLiteral(PICGEN_CATALOGUE);
  const QString ui_dir = args.size() > 2 ? args[2] : QStringLiteral(PICGEN_UI_DIR);

  QFile file(catalogue_path);
  if (!file.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "picgen: cannot read %s\n", qPrintable(catalogue_path));
    return 1;
  }
  QJsonParseError err;
  const QJsonObject cat = QJsonDocument::fromJson(file.readAll(), &err).object();
  // The parse error is checked, not the object: a valid document that is not an object yields an
  // empty object.
  if (err.error != QJsonParseError::NoError) {
    std::fprintf(stderr, "picgen: %s\n", qPrintable(err.errorString()));
    return 1;
  }
  const QJsonArray bg = cat["background"].toArray();
  g_background = QColor(bg[0].toInt(), bg[1].toInt(), bg[2].toInt());
  g_family = pick_family();
  std::printf("picgen: font %s\n", qPrintable(g_family));

  bool ok = true;
  const QJsonObject common = cat["sizes"].toObject();
  // For each of the 13 pictures of a set, the set's own "sizes" entry wins, and common "sizes" is
  // used otherwise.
  for (const auto& sv : cat["sets"].toArray()) {
    const QJsonObject set = sv.toObject();
    const QJsonObject own = set["sizes"].toObject();
    const QJsonObject pics = set["pictures"].toObject();
    const QString dir = QStringLiteral("%1/pictures/%2").arg(ui_dir).arg(set["set"].toInt());
    for (int k = 1; k <= 13; ++k) {
      const QString key = QString::number(k);
      const QSize size = size_of(own.contains(key) ? own[key] : common[key]);
      const QJsonValue words = pics[key];
      QImage img;
      // 1 is the instructions; 2–4 and 10–11 are button faces; 6 is a multi-line message; 8 and 9
      // are the link states, 9 linked; the rest are single lines.
      switch (k) {
        case 1: img = instructions(size, words.toObject()); break;
        case 2: case 3: case 4:
          // The same letter size on every face, a smaller picture included (Spanish "Salir").
          img = button_face(size, words.toString(), 15);
          break;
        case 6: {
          QStringList lines;
          for (const auto& l : words.toArray()) lines << l.toString();
          img = message_text(size, lines, 15);
          break;
        }
        case 8: case 9: img = link_state(size, words.toString(), k == 9); break;
        case 10: case 11: img = button_face(size, words.toString(), 14); break;
        case 13: img = message_text(size, {words.toString()}, 14); break;
        default: img = message_text(size, {words.toString()}, 15); break;
      }
      // save comes before && ok, so every picture is still written after a failure; ok && save
      // would stop saving after the first error.
      ok = save(img, QStringLiteral("%1/%2.png").arg(dir).arg(k)) && ok;
    }
  }
  for (int i = 1; i <= 3; ++i)
    ok = save(icon(i), QStringLiteral("%1/pictures/icons/%2.png").arg(ui_dir).arg(i)) && ok;
  ok = save(satellite(32), ui_dir + QStringLiteral("/pictures/satellite.png")) && ok;
  // Sizes for the desktop entry; the sheet shows only 48 and 128.
  for (int px : {16, 32, 48, 64, 128, 256})
    ok = save(satellite(px), QStringLiteral("%1/icons/satellite-%2.png").arg(ui_dir).arg(px)) && ok;
  // The sheet is built from the files just written, so it shows what is on disk.
  if (!sheet_path.isEmpty()) ok = write_sheet(ui_dir, sheet_path) && ok;
  return ok ? 0 : 1;
}
