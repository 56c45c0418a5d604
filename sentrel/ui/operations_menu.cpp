#include "sentrel/ui/operations_menu.h"

#include <QAction>
#include <QMenu>
#include <QSettings>

#include "sentrel/engine/operations.h"
#include "sentrel/ui/main_window.h"

namespace sentrel::ui {

using engine::Operations;

const std::vector<OperationEntry>& operation_entries() {
  // Ctrl with a letter or digit only: Space, Tab and Enter stay with the buttons, and the
  // erases that ask no question need Shift as well.
  static const std::vector<OperationEntry> entries = {
      {"upload_user_data", "Upload user data...", "Ctrl+U", &Operations::upload_user_data},
      {"upload_voice_file", "Upload voice file...", "Ctrl+W", &Operations::upload_voice_data},
      {nullptr, nullptr, nullptr, nullptr},
      {"read_user_area", "Read back user area...", "Ctrl+1", &Operations::read_user_area},
      {"read_base_area", "Read back base area...", "Ctrl+2", &Operations::read_base_area},
      {"read_wave_area", "Read back wave area...", "Ctrl+3", &Operations::read_wave_area},
      {nullptr, nullptr, nullptr, nullptr},
      {"erase_user_area", "Erase user area", "Ctrl+Shift+U", &Operations::erase_user_area},
      {"erase_base_area", "Erase base area", "Ctrl+Shift+B", &Operations::erase_base_area},
      {"erase_whole_flash", "Erase whole flash...", "Ctrl+Shift+E", &Operations::erase_all_areas},
  };
  return entries;
}

OperationsMenu::OperationsMenu(MainWindow& window, Operations& operations)
    : QObject(&window), window_(window), operations_(operations) {
  QMenu* menu = window.context_menu();
  for (const OperationEntry& entry : operation_entries()) {
    if (entry.start == nullptr) {
      menu->addSeparator();
      continue;
    }
    auto* action = new QAction(QString::fromLatin1(entry.text), &window);
    action->setObjectName(QString::fromLatin1(entry.name));
    action->setShortcut(QKeySequence(QString::fromLatin1(entry.shortcut), QKeySequence::PortableText));
    action->setShortcutContext(Qt::WindowShortcut);
    const auto start = entry.start;
    // Started from the event loop, not from inside the menu's own: the operations open
    // dialogs and wait for converters.
    connect(action, &QAction::triggered, this, [this, start] { (operations_.*start)(); },
            Qt::QueuedConnection);
    menu->addAction(action);
    window.addAction(action);  // the shortcut works while the menu is closed
  }
  menu->addSeparator();

  verify_ = new QAction(QStringLiteral("Verify after writing"), &window);
  verify_->setObjectName(QStringLiteral("verify_after_writing"));
  verify_->setToolTip(QStringLiteral("Read the written pages back and compare them"));
  verify_->setCheckable(true);
  const bool on =
      window.settings()->value(QString::fromLatin1(SETTINGS_VERIFY_KEY), false).toBool();
  verify_->setChecked(on);
  operations_.set_verify(on);
  connect(verify_, &QAction::toggled, this, &OperationsMenu::set_verify);
  menu->addAction(verify_);
}

QAction* OperationsMenu::action(const QString& name) const {
  for (QAction* a : window_.context_menu()->actions())
    if (a->objectName() == name) return a;
  return nullptr;
}

void OperationsMenu::set_verify(bool on) {
  operations_.set_verify(on);
  const auto settings = window_.settings();
  settings->setValue(QString::fromLatin1(SETTINGS_VERIFY_KEY), on);
  settings->sync();
}

}  // namespace sentrel::ui
