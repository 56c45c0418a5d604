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

 signals:
  // A button was pressed (before the box closes): 1 OK, 6 Yes, 7 No.
  void answered(int answer);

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

// What a caller may add to a box request.
struct PictureMessageHooks {
  // Runs the moment a button is pressed, before anything that waits behind the box.
  std::function<void(int answer)> on_answer;
  // Asked before the box is shown (also after waiting for another box): true skips it,
  // and show_picture_message returns ANSWER_OK without showing anything.
  std::function<bool()> skip;
};

// Shows the box modally and returns the answer. A box requested while another is open
// (a serial notification during a box) waits until that one has been closed.
int show_picture_message(int picture_set, int type, int text_picture, int button_picture,
                         QWidget* parent = nullptr, const PictureMessageHooks& hooks = {});

// The box on screen, if any (for tests and for the one-at-a-time rule).
PictureMessageBox* open_picture_message();

}  // namespace sentrel::ui
