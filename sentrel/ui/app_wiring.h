// The window program: the main window as the Display of the program's Session (link,
// engine, host, connector and operations, put together in app::Session), with the
// operations' menu in the window. main.cpp runs it; the window tests drive the same one.
//
//   cmd_conn and the load sequence  -> Operations::connect (refused while an operation runs)
//   btn_downdata                    -> Operations::update_base
//   the menu's entries              -> the operations (disabled while one runs)
//   every operation's end           -> MainWindow::operation_ended(Result), once
#pragma once

#include <optional>
#include <string>

#include "sentrel/app/session.h"
#include "sentrel/ui/main_window.h"
#include "sentrel/ui/operations_menu.h"

namespace sentrel::ui {

class WindowProgram {
 public:
  // parts: what a test brings instead of the program's own link and host (app::Session).
  explicit WindowProgram(MainWindow::Options options = {}, app::Session::Parts parts = {});
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;
  // Releases the port before anything else is torn down.
  ~WindowProgram();

  // The load sequence (language, pictures, the connect operation, whose search opens the
  // first port from the event loop), then the window on screen.
  // A file, when given, is the database for a base update that starts once the device has
  // been linked and its page 0 read and written (as if dropped on the window then); a
  // file that cannot be used (gone, a folder, a named pipe, a bad record) is refused at
  // once with the message the file dialog's choice would get.
  void start(const std::string& file = {});

  MainWindow& window() { return window_; }
  app::Session& session() { return session_; }
  link::SerialLink& link() { return session_.link(); }
  engine::Engine& engine() { return session_.engine(); }
  app::Connector& connector() { return session_.connector(); }
  app::QtHost& host() { return session_.host(); }
  engine::Operations& operations() { return session_.operations(); }
  OperationsMenu& menu() { return menu_; }

 private:
  MainWindow window_;
  app::Session session_;
  OperationsMenu menu_;
  // Page 0 as the device last gave or confirmed it.
  std::optional<DeviceFacts> facts_;
};

}  // namespace sentrel::ui
