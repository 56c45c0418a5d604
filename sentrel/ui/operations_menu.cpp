/*
 * Builds the window's extra operations from a fixed entry table and keeps them in step with the
 * window. The constructor walks operation_entries(): each entry with a start member becomes a
 * named action with a window-wide shortcut, whose trigger calls that Operations member through the
 * event queue; each null entry becomes a separator. It then adds the checkable verify option and
 * the device information action. retranslate() and the busy handler find the actions again by
 * object name through action(). device_facts and device_information_text turn the engine's page 0
 * contents into the text of the information box.
 */
#include "sentrel/ui/operations_menu.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QStringList>

#include "sentrel/engine/engine.h"
#include "sentrel/engine/operations.h"
#include "sentrel/ui/main_window.h"

namespace sentrel::ui {

using engine::Operations;

// The table is built on the first call and kept for the rest of the program. In separator rows the
// Text::Ok, the null name and the null shortcut are never read, because every reader checks start
// first.
const std::vector<OperationEntry>& operation_entries() {
  // Ctrl with a letter or digit only: Space, Tab and Enter stay with the buttons, and the
  // erases need Shift as well.
  static const std::vector<OperationEntry> entries = {
      {"upload_user_data", Text::UploadUserData, "Ctrl+U", &Operations::upload_user_data},
      {"upload_voice_file", Text::UploadVoiceFile, "Ctrl+W", &Operations::upload_voice_data},
      {nullptr, Text::Ok, nullptr, nullptr},
      {"read_user_area", Text::ReadUserArea, "Ctrl+1", &Operations::read_user_area},
      {"read_base_area", Text::ReadBaseArea, "Ctrl+2", &Operations::read_base_area},
      {"read_wave_area", Text::ReadWaveArea, "Ctrl+3", &Operations::read_wave_area},
      {nullptr, Text::Ok, nullptr, nullptr},
      {"erase_user_area", Text::EraseUserArea, "Ctrl+Shift+U", &Operations::erase_user_area},
      {"erase_base_area", Text::EraseBaseArea, "Ctrl+Shift+B", &Operations::erase_base_area},
      {"erase_whole_flash", Text::EraseWholeFlash, "Ctrl+Shift+E", &Operations::erase_all_areas},
  };
  return entries;
}

// Only the counts, the settings strings and the settings block are copied. when stays invalid and
// confirmed stays false, so a caller that wants them must set them.
DeviceFacts device_facts(const engine::DeviceContents& c) {
  DeviceFacts f;
  f.base_records = c.base_records;
  f.user_records = c.user_records;
  f.voices = c.voices;
  f.settings = c.settings;
  f.settings_block = c.setting_block;
  return f;
}

QString device_information_text(int language, const std::optional<DeviceFacts>& facts) {
  if (!facts) return ui_text(language, Text::NotReadYet);
  QStringList settings;
  for (const std::string& s : facts->settings) settings << QString::fromStdString(s);
  QStringList lines;
  // An invalid time prints as "?". A valid one prints as hours, minutes and seconds, for example
  // "14:05:09".
  const QString when = facts->when.isValid() ? facts->when.toString(QStringLiteral("HH:mm:ss")) : QStringLiteral("?");
  // The heading line depends on confirmed. A blank line comes next, then five lines, and the seven
  // settings share one line, separated by single spaces.
  lines << ui_text(language, facts->confirmed ? Text::InformationConfirmed : Text::InformationRead).arg(when)
        << QString()
        << ui_text(language, Text::BaseRecords).arg(facts->base_records)
        << ui_text(language, Text::UserRecords).arg(facts->user_records)
        << ui_text(language, Text::Voices).arg(facts->voices)
        << ui_text(language, Text::Settings).arg(settings.join(QLatin1Char(' ')))
        << ui_text(language, Text::SettingsBlock).arg(QString::fromStdString(facts->settings_block));
  return lines.join(QLatin1Char('\n'));
}

// The window is the QObject parent, so this menu object is deleted together with the window.
OperationsMenu::OperationsMenu(MainWindow& window, Operations& operations)
    : QObject(&window), window_(window), operations_(operations) {
  QMenu* menu = window.context_menu();
  for (const OperationEntry& entry : operation_entries()) {
    if (entry.start == nullptr) {
      menu->addSeparator();
      continue;
    }
    // The window, not the menu, is the action's parent and owner. That lets window.addAction below
    // share it.
    auto* action = new QAction(&window);
    action->setObjectName(QString::fromLatin1(entry.name));
    // PortableText parses the table's "Ctrl+U" form the same way on every platform. WindowShortcut
    // makes the shortcut fire while any widget of the window has focus.
    action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut), QKeySequence::PortableText));
    action->setShortcutContext(Qt::WindowShortcut);
    // Started from the event loop, not from inside the menu's own: the operations open
    // dialogs and wait for converters.
    connect(action, &QAction::triggered, this, [this, start = entry.start] { (operations_.*start)(); },
            Qt::QueuedConnection);
    menu->addAction(action);
    window.addAction(action);  // the shortcut works while the menu is closed
  }
  menu->addSeparator();

  verify_ = new QAction(&window);
  verify_->setObjectName(QStringLiteral("verify_after_writing"));
  verify_->setCheckable(true);
  // When the key is absent, verify starts off.
  const bool on =
      window.settings()->value(QString::fromLatin1(SETTINGS_VERIFY_KEY), false).toBool();
  // This is checked before the toggled connection exists, so no slot fires. The stored value is
  // therefore not written back, and the operations are told directly on the next line.
  verify_->setChecked(on);
  operations_.set_verify(on);
  connect(verify_, &QAction::toggled, this, &OperationsMenu::set_verify);
  menu->addAction(verify_);

  menu->addSeparator();
  information_ = new QAction(&window);
  information_->setObjectName(QStringLiteral("device_information"));
  information_->setShortcut(QKeySequence(QStringLiteral("Ctrl+I"), QKeySequence::PortableText));
  information_->setShortcutContext(Qt::WindowShortcut);
  connect(information_, &QAction::triggered, this, &OperationsMenu::show_device_information,
          Qt::QueuedConnection);
  menu->addAction(information_);
  window.addAction(information_);

  // The texts are set once now, so the actions have labels before load(). languageChosen repeats
  // this in the chosen language.
  retranslate();
  connect(&window, &MainWindow::languageChosen, this, &OperationsMenu::retranslate);
  // While an operation runs (its search included) nothing from the menu can start another.
  connect(&window, &MainWindow::busyChanged, this, [this](bool busy) {
    // Only the operation entries are switched. Verify and device information stay usable while
    // busy.
    for (const OperationEntry& entry : operation_entries())
      if (entry.start != nullptr)
        if (QAction* a = action(QString::fromLatin1(entry.name))) a->setEnabled(!busy);
  });
}

// Each action is looked up by name again, so an entry whose action is missing is skipped rather
// than crashing.
void OperationsMenu::retranslate() {
  const int language = window_.language();
  for (const OperationEntry& entry : operation_entries())
    if (entry.start != nullptr)
      if (QAction* a = action(QString::fromLatin1(entry.name))) a->setText(ui_text(language, entry.text));
  verify_->setText(ui_text(language, Text::VerifyAfterWriting));
  verify_->setToolTip(ui_text(language, Text::VerifyTip));
  information_->setText(ui_text(language, Text::DeviceInformation));
}


void OperationsMenu::show_device_information() {
  // With no facts hook set, or one that returns nothing, the box shows the not-read-yet text.
  window_.show_information(device_information_text(window_.language(), facts ? facts() : std::nullopt));
}

// This is a linear search of the menu's actions. The first action with the name wins, and nullptr
// is returned for an unknown name.
QAction* OperationsMenu::action(const QString& name) const {
  for (QAction* a : window_.context_menu()->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

void OperationsMenu::set_verify(bool on) {
  operations_.set_verify(on);
  const auto settings = window_.settings();
  // The value is written to the same store as the language, and sync() flushes it at once.
  settings->setValue(QString::fromLatin1(SETTINGS_VERIFY_KEY), on);
  settings->sync();
}

}  // namespace sentrel::ui
