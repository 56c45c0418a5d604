// Answers the boxes of the main window while a test runs: every message box is recorded
// and answered with OK (or the button the test asks for), every picture message box with
// its OK or Yes button. The window opens its boxes without waiting (QDialog::open), so a
// box is answered from the event loop once it is on screen, as a person would answer it.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/picture_message.h"

namespace sentrel::ui::testing {

class ModalAnswerer : public QObject {
 public:
  ModalAnswerer() { qApp->installEventFilter(this); }
  ~ModalAnswerer() override { qApp->removeEventFilter(this); }

  QStringList messages;        // the texts of the message boxes, in order
  QStringList cancel_texts;    // the faces of their Cancel buttons, where they have one
  int picture_messages = 0;    // picture message boxes answered
  QList<QImage> pictures;      // the text pictures of those boxes, in order (which boxes)
  QMessageBox::StandardButton confirm_answer = QMessageBox::Ok;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show &&
        (qobject_cast<QMessageBox*>(watched) || qobject_cast<PictureMessageBox*>(watched))) {
      // Answered once open() has returned and the box is on screen.
      QTimer::singleShot(0, this, [this, box = QPointer<QWidget>(static_cast<QWidget*>(watched))] {
        if (box && box->isVisible()) answer(box);
      });
    }
    return false;
  }

 private:
  void answer(QWidget* widget) {
    if (auto* box = qobject_cast<QMessageBox*>(widget)) {
      messages << box->text();
      if (QAbstractButton* cancel = box->button(QMessageBox::Cancel)) cancel_texts << cancel->text();
      QAbstractButton* button = box->button(confirm_answer);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      if (button != nullptr) button->click();
      return;
    }
    if (auto* box = qobject_cast<PictureMessageBox*>(widget)) {
      ++picture_messages;
      if (const auto* text = box->findChild<QLabel*>(QStringLiteral("image_txt")))
        pictures << text->pixmap().toImage();
      for (PictureButton* b : {box->ok_button(), box->yes_button()}) {
        if (b != nullptr && b->isVisible()) {
          b->click();
          return;
        }
      }
      box->close();
    }
  }
};

}  // namespace sentrel::ui::testing
