// The operations that no button of the main window offers: the user data and voice uploads,
// the read-backs, the erases, the "Verify after writing" option and the device information.
// They sit in the window's context menu (a right click anywhere on the window), in the
// window's language, and answer to keyboard shortcuts while the window is active; the
// window's layout is unchanged.
#pragma once

#include <QDateTime>
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sentrel/ui/texts.h"

class QAction;
class QSettings;

namespace sentrel::engine {
class Operations;
struct DeviceContents;
}

namespace sentrel::ui {

class MainWindow;

// Where the verify option is remembered (same store as the language).
inline constexpr const char* SETTINGS_VERIFY_KEY = "system_param/verify";

// One entry of the menu: the action's object name, its text and its shortcut, and the
// operation it starts (which asks its own question first, where it has one). A null
// operation marks a separator.
struct OperationEntry {
  const char* name;
  Text text;
  const char* shortcut;  // portable text form ("Ctrl+U")
  bool (engine::Operations::*start)();
};

// The entries in menu order (separators included).
const std::vector<OperationEntry>& operation_entries();

// What page 0 told about the device.
struct DeviceFacts {
  int base_records = 0;
  int user_records = 0;
  int voices = 0;
  std::array<std::string, 7> settings;
  std::string settings_block;
  QDateTime when;          // when the device gave or confirmed it
  bool confirmed = false;  // written and acknowledged by the device, rather than read from it
};
DeviceFacts device_facts(const engine::DeviceContents& contents);
// The text of the "Device information" box; no facts: the device has not been read yet.
QString device_information_text(int language, const std::optional<DeviceFacts>& facts);

class OperationsMenu : public QObject {
  Q_OBJECT

 public:
  // Fills window's context menu and shortcuts; the verify option is read from window's
  // settings and handed to operations at once. The texts follow the window's language
  // once it has loaded.
  OperationsMenu(MainWindow& window, engine::Operations& operations);

  // The action of the entry named name ("upload_user_data", "verify_after_writing",
  // "device_information", ...).
  QAction* action(const QString& name) const;
  QAction* verify_action() const { return verify_; }

  // Page 0 as the device last gave or confirmed it, for "Device information"; nothing
  // before a device was read.
  std::function<std::optional<DeviceFacts>()> facts;

  // Shows the device information (sends nothing).
  void show_device_information();

 private:
  void set_verify(bool on);
  void retranslate();

  MainWindow& window_;
  engine::Operations& operations_;
  QAction* verify_;
  QAction* information_;
};

}  // namespace sentrel::ui
