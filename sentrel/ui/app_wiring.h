// The window program's parts and how they are joined: the main window as the Display, the
// serial link, the engine, the connector, the Qt host and the operations, with the
// operations' menu in the window. main.cpp runs it; the window tests drive the same wiring.
//
//   cmd_conn and the load sequence  -> Connector::connect_device (refused while an operation runs)
//   btn_downdata                    -> Operations::update_base
//   the dispatchers' connect/unload -> the window's connect operation / MainWindow::unload
//   every end of a chain            -> Operations, which reports each operation's end once
#pragma once

#include <optional>
#include <string>

#include "sentrel/app/qt_host.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/operations.h"
#include "sentrel/app/connector.h"
#include "sentrel/link/serial_link.h"
#include "sentrel/ui/main_window.h"
#include "sentrel/ui/operations_menu.h"

namespace sentrel::ui {

class WindowProgram {
 public:
  explicit WindowProgram(MainWindow::Options options = {});
  WindowProgram(const WindowProgram&) = delete;
  WindowProgram& operator=(const WindowProgram&) = delete;
  // Releases the port before anything else is torn down.
  ~WindowProgram();

  // The load sequence (language, pictures), the window on screen, then the connect operation
  // from the event loop.
  // A file, when given, is the database for a base update that starts once the device has
  // been linked and its page 0 read and written (as if dropped on the window then); a
  // file that cannot be used (gone, a folder, a named pipe, a bad record) is refused at
  // once with the message the file dialog's choice would get.
  void start(const std::string& file = {});

  MainWindow& window() { return window_; }
  link::SerialLink& link() { return link_; }
  engine::Engine& engine() { return engine_; }
  app::Connector& connector() { return connector_; }
  app::QtHost& host() { return host_; }
  engine::Operations& operations() { return operations_; }
  OperationsMenu& menu() { return menu_; }

 private:
  MainWindow window_;
  link::SerialLink link_;
  engine::Engine engine_;
  // Attaches the link's handlers: received text and an expired reply timer go to the
  // engine, a lost port to the link state and then the engine.
  app::QtHost host_;
  engine::Operations operations_;
  app::Connector connector_;
  OperationsMenu menu_;
  // Page 0 as the device last gave or confirmed it.
  void note_page0(const engine::ChainEnd& end);
  std::optional<DeviceFacts> facts_;
  // start(): the load sequence's search waits until the window has been shown.
  bool hold_search_ = false;
  bool search_held_ = false;
};

}  // namespace sentrel::ui
