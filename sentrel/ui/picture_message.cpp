/*
 * Shows a modal message made of pictures: a text picture, an icon chosen by the message type, and
 * OK alone or Yes and No, each with a picture from the given set. Every button stores its answer
 * and accepts the dialog. answer_ starts as No for a question and as OK otherwise, and it keeps
 * that value when the box is closed from its title bar. showEvent centres the box on its screen
 * and focuses the first visible button.
 */
#include "sentrel/ui/picture_message.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QScreen>

#include "sentrel/engine/display.h"
#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/pictures.h"

namespace sentrel::ui {
PictureMessageBox::PictureMessageBox(int set, int type, int text_picture, int button_picture,
                                     QWidget* parent)
    : QDialog(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                  Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint),
      answer_(type == MSG_QUESTION ? ANSWER_NO : ANSWER_OK) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("KorvelUpdrift"));
  setWindowIcon(satellite_icon());
  setModal(true);
  setFixedSize(535, 167);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(BACKGROUND_RGB[0], BACKGROUND_RGB[1], BACKGROUND_RGB[2]));
  setPalette(pal);
  setAutoFillBackground(true);

  // OK sits between Yes and No and overlaps both. The message type hides the buttons it does not
  // use.
  cmd_yes_ = picture_button(this, "cmd_yes", QRect(160, 112, 89, 33));
  cmd_ok_ = picture_button(this, "cmd_ok", QRect(224, 112, 89, 33));
  cmd_no_ = picture_button(this, "cmd_no", QRect(288, 112, 89, 33));
  image_icon_ = picture_label(this, "image_icon", QRect(8, 16, 57, 65));
  image_txt_ = picture_label(this, "image_txt", QRect(64, 16, 465, 65));
  setTabOrder(cmd_no_, cmd_ok_);
  setTabOrder(cmd_ok_, cmd_yes_);

  connect(cmd_ok_, &QAbstractButton::clicked, this, [this] { answer_with(ANSWER_OK); });
  connect(cmd_yes_, &QAbstractButton::clicked, this, [this] { answer_with(ANSWER_YES); });
  connect(cmd_no_, &QAbstractButton::clicked, this, [this] { answer_with(ANSWER_NO); });

  image_txt_->setPixmap(picture(set, text_picture));
  switch (type) {
    case MSG_ERROR:
    case MSG_INFORMATION:
      image_icon_->setPixmap(message_icon(type == MSG_ERROR ? ICON_ERROR : ICON_INFORMATION));
      cmd_yes_->hide();
      cmd_no_->hide();
      cmd_ok_->set_picture(picture(set, button_picture));
      break;
    case MSG_QUESTION:
      image_icon_->setPixmap(message_icon(ICON_QUESTION));
      cmd_ok_->hide();
      cmd_yes_->set_picture(picture(set, button_picture));
      // A question takes its Yes picture from button_picture and its No picture from the next
      // number.
      cmd_no_->set_picture(picture(set, button_picture + 1));
      break;
    // Any other type keeps all three buttons, without pictures or icon.
    default:
      break;  // no icon, three bare buttons
  }
}

void PictureMessageBox::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Centre of the screen, and the focus on the first visible button (No, OK, Yes).
  if (QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  // The order is No, OK, Yes, so a question opens with No focused and Enter answers No.
  for (PictureButton* b : {cmd_no_, cmd_ok_, cmd_yes_}) {
    if (!b->isHidden()) {
      b->setFocus(Qt::TabFocusReason);
      break;
    }
  }
}

void PictureMessageBox::answer_with(int answer) {
  // The answer is stored before accept(), so anything that runs on acceptance already sees it.
  answer_ = answer;
  accept();
}


}  // namespace sentrel::ui
