// Answers the modal boxes of the main window while a test runs: every message box is
// recorded and answered with OK (or the button the test asks for), every picture message
// box with its OK or Yes button. It looks at the open modal widget from a repeating timer,
// so it answers boxes opened inside nested event loops too.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>

#include "sentrel/ui/picture_button.h"
#include "sentrel/ui/picture_message.h"

namespace sentrel::ui::testing {

class ModalAnswerer : public QObject {
 public:
  ModalAnswerer() {
    timer_.setInterval(5);
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::look);
    timer_.start();
  }

  QStringList messages;        // the texts of the message boxes, in order
  int picture_messages = 0;    // picture message boxes answered
  QMessageBox::StandardButton confirm_answer = QMessageBox::Ok;

 private:
  void look() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      messages << box->text();
      QAbstractButton* button = box->button(confirm_answer);
      if (button == nullptr) button = box->button(QMessageBox::Ok);
      if (button != nullptr) button->click();
      return;
    }
    if (auto* box = qobject_cast<PictureMessageBox*>(modal)) {
      ++picture_messages;
      for (PictureButton* b : {box->ok_button(), box->yes_button()}) {
        if (b != nullptr && b->isVisible()) {
          b->click();
          return;
        }
      }
      box->close();
    }
  }

  QTimer timer_;
};

}  // namespace sentrel::ui::testing
