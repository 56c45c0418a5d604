// A push button whose face is a picture, drawn centred on the window background colour.
#pragma once

#include <QAbstractButton>
#include <QPixmap>
#include <QRect>

class QLabel;

namespace sentrel::ui {

class PictureButton : public QAbstractButton {
  Q_OBJECT
 public:
  explicit PictureButton(QWidget* parent = nullptr);

  void set_picture(const QPixmap& picture);
  const QPixmap& picture_face() const { return picture_; }

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QPixmap picture_;
  QPixmap disabled_;
  bool hover_ = false;
};

// The windows' picture widgets, placed by object name and geometry: a label that shows its
// picture at its own size from the top-left corner, and a picture button.
QLabel* picture_label(QWidget* parent, const char* name, QRect geometry);
PictureButton* picture_button(QWidget* parent, const char* name, QRect geometry);

}  // namespace sentrel::ui
