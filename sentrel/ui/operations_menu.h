// The operations that no button of the main window offers: the user data and voice uploads,
// the read-backs, the erases and the "Verify after writing" option. They sit in the
// window's context menu (a right click anywhere on the window) and answer to keyboard
// shortcuts while the window is active; the window's layout is unchanged.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class QAction;
class QSettings;

namespace sentrel::engine {
class Operations;
}

namespace sentrel::ui {

class MainWindow;

// Where the verify option is remembered (same store as the language).
inline constexpr const char* SETTINGS_VERIFY_KEY = "system_param/verify";

// One entry of the menu: the action's object name, its text and its shortcut, and the
// operation it starts. A null operation marks a separator.
struct OperationEntry {
  const char* name;
  const char* text;
  const char* shortcut;  // portable text form ("Ctrl+U")
  bool (engine::Operations::*start)();
};

// The entries in menu order (separators included).
const std::vector<OperationEntry>& operation_entries();

class OperationsMenu : public QObject {
  Q_OBJECT

 public:
  // Fills window's context menu and shortcuts; the verify option is read from window's
  // settings and handed to operations at once.
  OperationsMenu(MainWindow& window, engine::Operations& operations);

  // The action of the entry named name ("upload_user_data", "verify_after_writing", ...).
  QAction* action(const QString& name) const;
  QAction* verify_action() const { return verify_; }

 private:
  void set_verify(bool on);

  MainWindow& window_;
  engine::Operations& operations_;
  QAction* verify_;
};

}  // namespace sentrel::ui
