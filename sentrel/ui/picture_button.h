// A push button whose face is a picture, drawn centred on the window background colour.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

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

}  // namespace sentrel::ui
