// The picture message box: an icon, a picture of the message text and one or two picture
// buttons, all from the picture set of the chosen language.
#pragma once

#include <QDialog>

#include <functional>

class QLabel;

namespace sentrel::ui {

class PictureButton;

class PictureMessageBox : public QDialog {
  Q_OBJECT
 public:
  // type: 16 error, 64 information, 4 question (any other value: no icon, three bare buttons).
  PictureMessageBox(int picture_set, int type, int text_picture, int button_picture,
                    QWidget* parent = nullptr);

  // 1 OK, 6 Yes, 7 No. Closing the box by its title bar (or Escape) counts as the cancel-like
  // answer: No for a question, OK otherwise.
  int answer() const { return answer_; }

  PictureButton* yes_button() const { return cmd_yes_; }
  PictureButton* ok_button() const { return cmd_ok_; }
  PictureButton* no_button() const { return cmd_no_; }

 protected:
  void showEvent(QShowEvent*) override;

 private:
  void answer_with(int answer);

  int answer_;
  PictureButton* cmd_yes_;
  PictureButton* cmd_ok_;
  PictureButton* cmd_no_;
  QLabel* image_icon_;
  QLabel* image_txt_;
};

}  // namespace sentrel::ui
