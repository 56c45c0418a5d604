/*
 * Paints a button whose face is a picture, over the window background colour and inside a
 * two-pixel classic bevel. set_picture stores the picture together with a washed-out copy, and
 * paintEvent picks one of them by the enabled state. hover_ is set by the enter and leave events
 * and lightens the face of an enabled button at rest. The two factory functions create a picture
 * label or a button, named and placed, owned by the given parent.
 */
#include "sentrel/ui/picture_button.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

#include "sentrel/ui/pictures.h"

namespace sentrel::ui {
namespace {

QColor face_colour() { return QColor(BACKGROUND_RGB[0], BACKGROUND_RGB[1], BACKGROUND_RGB[2]); }

// A greyed copy for the disabled state: the picture washed out towards the face colour.
QPixmap greyed(const QPixmap& source) {
  // A null picture gives a null grey copy, so a disabled button then draws no picture at all.
  if (source.isNull()) return {};
  // The image is converted to ARGB32 so that each scanline can be read and written as QRgb values.
  QImage img = source.toImage().convertToFormat(QImage::Format_ARGB32);
  const QColor face = face_colour();
  for (int y = 0; y < img.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
    for (int x = 0; x < img.width(); ++x) {
      const int g = qGray(line[x]);
      const double ink = 1.0 - g / 255.0;  // dark text becomes mid grey
      // A black pixel (grey 0) has ink 1, so its value is the face value minus 70. A white pixel
      // keeps the face value. The result keeps the face hue at half saturation and the pixel's own
      // alpha.
      const int v = static_cast<int>(face.value() - ink * 70);
      const QColor c = QColor::fromHsv(face.hsvHue(), face.hsvSaturation() / 2, qBound(0, v, 255));
      line[x] = qRgba(c.red(), c.green(), c.blue(), qAlpha(line[x]));
    }
  }
  return QPixmap::fromImage(img);
}

}  // namespace

PictureButton::PictureButton(QWidget* parent) : QAbstractButton(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_Hover);
}

void PictureButton::set_picture(const QPixmap& picture) {
  picture_ = picture;
  disabled_ = greyed(picture);
  update();
}

QSize PictureButton::sizeHint() const {
  // With no picture the hint is 89x33, the button size used by the message box. Otherwise it is
  // the picture plus 2 pixels on each side for the bevel.
  return picture_.isNull() ? QSize(89, 33) : picture_.size() + QSize(4, 4);
}

void PictureButton::keyPressEvent(QKeyEvent* e) {
  // Enter and Return press the focused button, as Space does.
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && !e->isAutoRepeat()) {
    animateClick();
    return;
  }
  QAbstractButton::keyPressEvent(e);
}

void PictureButton::enterEvent(QEnterEvent* e) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void PictureButton::leaveEvent(QEvent* e) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

void PictureButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = rect();
  // A checked button is drawn pressed as well.
  const bool down = isDown() || isChecked();
  const QColor face = face_colour();
  p.fillRect(r, (hover_ && isEnabled() && !down) ? face.lighter(106) : face);

  // The picture, centred; a pressed button shifts it by one pixel.
  const QPixmap& pm = isEnabled() ? picture_ : disabled_;
  if (!pm.isNull()) {
    // The pixmap's pixels are divided by its device pixel ratio. For example, 160x60 at ratio 2
    // becomes 80x30.
    const QSize s = (QSizeF(pm.size()) / pm.devicePixelRatio()).toSize();  // the size in window units
    // An 80x30 picture on an 89x33 button is drawn at (4,1), or at (5,2) while pressed.
    QPoint at((r.width() - s.width()) / 2, (r.height() - s.height()) / 2);
    if (down) at += QPoint(1, 1);
    p.save();
    p.setClipRect(r.adjusted(2, 2, -2, -2));
    // Keep the corners of an oversized face clear of the bevel.
    p.drawPixmap(at, pm);
    p.restore();
  }

  // A classic two-pixel bevel: raised at rest, sunken while pressed.
  const QColor light = face.lighter(135), mid_light = face.lighter(112);
  const QColor dark = face.darker(160), shadow = QColor(64, 60, 58);
  // Pressing swaps the top-left and bottom-right colours, which turns the raised bevel into a
  // sunken one.
  const QColor tl_outer = down ? shadow : light, br_outer = down ? light : shadow;
  const QColor tl_inner = down ? dark : mid_light, br_inner = down ? mid_light : dark;
  auto frame = [&p](QRect rect, const QColor& tl, const QColor& br) {
    p.setPen(tl);
    // The top and left lines stop one pixel short, so the bottom and right lines own those
    // corners.
    p.drawLine(rect.topLeft(), rect.topRight() - QPoint(1, 0));
    p.drawLine(rect.topLeft(), rect.bottomLeft() - QPoint(0, 1));
    p.setPen(br);
    p.drawLine(rect.bottomLeft(), rect.bottomRight());
    p.drawLine(rect.topRight(), rect.bottomRight());
  };
  frame(r, tl_outer, br_outer);
  frame(r.adjusted(1, 1, -1, -1), tl_inner, br_inner);

  if (hasFocus()) {
    QStyleOptionFocusRect opt;
    opt.initFrom(this);
    // The dotted focus rectangle sits three pixels in, just inside the bevel. Only the rectangle
    // of the style option is used.
    opt.rect = r.adjusted(3, 3, -3, -3);
    opt.backgroundColor = face;
    p.setPen(QPen(QColor(40, 40, 40), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(opt.rect.adjusted(0, 0, -1, -1));
  }
}

QLabel* picture_label(QWidget* parent, const char* name, QRect geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);  // own size, from the top-left corner
  return label;
}

PictureButton* picture_button(QWidget* parent, const char* name, QRect geometry) {
  auto* b = new PictureButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(geometry);
  return b;
}

}  // namespace sentrel::ui
