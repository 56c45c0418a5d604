// The main window: instructions, the three picture buttons, the progress panel, the link
// state and the web address. It is the program's engine::Display.
#pragma once

#include <QString>
#include <QDialog>
#include <QWidget>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sentrel/engine/display.h"

class QLabel;
class QMenu;
class QProgressBar;
class QSettings;

namespace sentrel::ui {

class PictureButton;

class MainWindow : public QWidget, public engine::Display {
  Q_OBJECT
 public:
  struct Options {
    QString app_dir;                       // where the marker files are; "" = the program's folder
    std::shared_ptr<QSettings> settings;   // the language store; null = the user's store
  };

  MainWindow();
  explicit MainWindow(Options options);
  ~MainWindow() override;

  // The load sequence: language, pictures 1..4, then the connect operation (on_connect).
  // Call once, before show().
  void load();

  // Hooks that the rest of the program fills in.
  std::function<void()> on_connect;        // click of cmd_conn, and the end of load()
  std::function<void()> on_download;       // click of btn_downdata
  std::function<void()> on_exit_confirmed; // "Yes" to the exit question; default: quit the app
  std::function<void(const engine::Result&)> on_result;  // every operation's result, once
  // True while stopping would leave the device with a partial database (an update or an
  // erase runs): the exit question then says so, in a plain box in the window's language.
  std::function<bool()> operation_at_risk;
  // Replace the file dialogs when set (tests, scripted runs): given the dialog's filter,
  // they return the chosen path or "" for a cancelled dialog.
  std::function<std::string(const std::string& filter)> open_file_dialog;
  std::function<std::string(const std::string& filter)> save_file_dialog;

  // An initially empty menu, shown on a right click anywhere in the window once it has
  // actions (the further operations hang their entries here).
  QMenu* context_menu() const { return context_menu_; }

  // The settings store (the language and the program's options); the user's store unless
  // Options named another.
  std::shared_ptr<QSettings> settings();

  int language() const { return language_; }
  int picture_set() const { return picture_set_; }
  static QString web_address();

  // The Click of cmd_conn: the connect operation (runs on_connect).
  void connect_operation();

  // The desktop session is ending: close without asking.
  void end_session();

  // engine::Display: boxes and dialogs open without waiting; one box at a time, in order.
  void progress(const engine::Progress& progress) override;
  void progress_ended() override;
  void message(const engine::Message& message) override;
  void ask(engine::Question question, std::function<void(bool)> answer) override;
  void choose_file(engine::FileRole role, std::function<void(std::string)> chosen) override;
  void link_state(engine::LinkState state) override;
  void operation_started(engine::Task task) override;
  void operation_ended(const engine::Result& result) override;
  // True from an operation's start to its end.
  bool operation_running() const { return running_; }

  // A database file for the base update, as if chosen in btn_downdata's file dialog (same
  // checks, same messages). Does nothing unless Download data can be clicked.
  void update_with_file(const std::string& path);
  // The file named at start: the update begins once the connect operation has read and
  // written page 0 and its boxes have been answered (at once when that has happened already).
  void open_when_linked(const std::string& path);

  // Questions and information of the window's own (not the engine's), in its language,
  // in a plain box titled like the others, queued with the engine's boxes.
  void ask(const QString& question, std::function<void(bool)> answer);
  void show_information(const QString& text);

  // The width below which no plain box of the window gets (its title stays whole).
  static int plain_box_min_width();

  // Boxes shown or waiting to be shown.
  int boxes_pending() const { return static_cast<int>(boxes_.size()) + (box_open_ ? 1 : 0); }

  // Where the window goes on a screen whose available area is available, for a frame of
  // frame_size: centred, but never with its title bar above or left of the screen (a
  // screen smaller than the window shows its top-left part).
  static QPoint placement(const QRect& available, const QSize& frame_size);

  // The toolkit's translation file loaded for the language ("" for English or none found).
  QString toolkit_translation() const { return toolkit_translation_; }

  // The window's outer size, held by the size lock.
  static constexpr int OUTER_WIDTH = 710;
  static constexpr int OUTER_HEIGHT = 567;

 signals:
  // load() has chosen the language (before the connect operation starts).
  void languageChosen();
  void connectRequested();
  // An operation has started (true) or ended (false): what would start another is disabled.
  void busyChanged(bool busy);
  // An operation has ended with outcome (after the verify read, when one followed).
  void operationEnded(sentrel::engine::Outcome outcome);

 protected:
  void closeEvent(QCloseEvent*) override;
  void showEvent(QShowEvent*) override;
  void changeEvent(QEvent*) override;
  void contextMenuEvent(QContextMenuEvent*) override;
  void dragEnterEvent(QDragEnterEvent*) override;
  void dropEvent(QDropEvent*) override;
  bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override;

 private:
  void build();
  void apply_size_lock();
  void keep_title_on_screen();
  // Queues a box: make() builds it (the window owns it until it closes), done() runs with
  // its result once it has closed, and the next box opens.
  void show_box(std::function<QDialog*()> make, std::function<void(int)> done);
  void open_next_box();

  Options options_;
  void end_program();
  void start_waiting_file();

  int language_ = 0;
  int picture_set_ = 0;
  engine::LinkState link_state_ = engine::LinkState::Unlinked;
  bool asking_ = false;
  bool running_ = false;
  bool ending_ = false;  // Yes to the exit question: nothing more is shown
  std::optional<std::string> dropped_file_;  // answers the next open dialog
  std::optional<std::string> waiting_file_;  // named at start, waits for the device
  bool session_ending_ = false;
  bool centred_ = false;
  QString toolkit_translation_;

  QWidget* process_body_;
  QProgressBar* progbar_;
  QLabel* process_txt_;
  QLabel* image_process_;
  PictureButton* btn_downdata_;
  PictureButton* cmd_conn_;
  PictureButton* conn_exit_;
  QLabel* label3_;
  QLabel* image_title_;
  QLabel* image_link_state_;
  QMenu* context_menu_;
  struct Box {
    std::function<QDialog*()> make;
    std::function<void(int)> done;
  };
  std::deque<Box> boxes_;
  std::deque<std::function<void()>> waiting_dialogs_;  // file dialogs that wait for the boxes
  bool box_open_ = false;
};

// Names the application as the program and its tests do (no display name: Qt would add
// it to every window title).
void configure_application();

// Turns a file dialog filter of the form "GPS FILE(*.mdb)|*.mdb|All(*.*)|*.*" into Qt's.
QString qt_file_filter(const std::string& filter);

// The first of the given font families that is installed, else the first one.
QString pick_font_family(const QStringList& families);

}  // namespace sentrel::ui

Q_DECLARE_METATYPE(sentrel::engine::Outcome)
