// Answers the modal boxes once they are on screen, from the event loop.
#pragma once

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

#include "sentrel/ui/picture_message.h"

namespace sentrel::ui::testing {

struct BoxWatch {
  int seen = 0;         // boxes handed to an action
  bool gave_up = false; // no box came, or the action left its box open
};

// Closes a box that an action failed to answer, so that a test cannot hang.
inline void reap_if_left_open(std::shared_ptr<BoxWatch> watch, QPointer<QWidget> box,
                              int turns = 5000) {
  QTimer::singleShot(0, qApp, [=] {
    if (!box || !box->isVisible()) return;
    if (turns > 0) return reap_if_left_open(watch, box, turns - 1);
    watch->gave_up = true;
    box->close();
  });
}

// Once a modal picture message box other than `previous` is on screen, hands it to action.
// Stops when the test has dropped its watch; gives up (closing whatever modal widget is
// open, so that a test cannot hang) after many turns of the event loop without a box.
// `previous` is watched through a QPointer: once that box is deleted, a new box may be
// allocated at its address and must still count as another box.
inline void when_box_open(std::shared_ptr<BoxWatch> watch,
                          std::function<void(PictureMessageBox*)> action,
                          QPointer<QWidget> previous, int turns = 5000) {
  QTimer::singleShot(0, qApp, [=] {
    if (watch.use_count() == 1) return;  // the test is over
    auto* box = qobject_cast<PictureMessageBox*>(QApplication::activeModalWidget());
    // Handed over once it is the active window, as a user would meet it.
    if (box && box != previous.data() && box->isVisible() && QApplication::activeWindow() == box) {
      ++watch->seen;
      QPointer<QWidget> guard(box);
      action(box);
      reap_if_left_open(watch, guard);
    } else if (turns > 0) {
      when_box_open(watch, action, previous, turns - 1);
    } else {
      watch->gave_up = true;
      if (QWidget* w = QApplication::activeModalWidget()) w->close();
    }
  });
}

inline void when_box_open(std::shared_ptr<BoxWatch> watch,
                          std::function<void(PictureMessageBox*)> action,
                          QWidget* previous = nullptr) {
  when_box_open(std::move(watch), std::move(action), QPointer<QWidget>(previous));
}

}  // namespace sentrel::ui::testing
