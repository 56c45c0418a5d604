#include "sentrel/ui/app_wiring.h"

#include <QCoreApplication>
#include <QTimer>

namespace sentrel::ui {

WindowProgram::WindowProgram(MainWindow::Options options)
    : window_(std::move(options)),
      engine_(link_, window_),
      operations_(engine_, window_, host_),
      connector_(link_, engine_, window_, operations_),
      menu_(window_, operations_) {
  app::join(link_, engine_, connector_);
  // In the window the person is asked before an area is erased.
  operations_.set_confirm_area_erases(true);
  window_.on_connect = [this] {
    if (hold_search_) {  // the load sequence's search: once the window is on the screen
      search_held_ = true;
      return;
    }
    // A running operation is never dropped: the search waits until it has ended.
    if (!operations_.refuse_if_busy()) connector_.connect_device();
  };
  window_.on_download = [this] { operations_.update_base(); };
  // The connect chain (page 0 read, then written back) has ended: what it read is kept
  // for "Device information".
  QObject::connect(&window_, &MainWindow::operationEnded, &window_, [this](engine::Outcome outcome) {
    if (reading_page0_ && outcome == engine::Outcome::Completed) facts_ = device_facts(engine_.data());
    reading_page0_ = false;
  });
  QObject::connect(&connector_, &app::Connector::searchEnded, &window_,
                   [this](bool linked) { reading_page0_ = linked; });
  QObject::connect(&window_, &MainWindow::connectRequested, &window_,
                   [this] { reading_page0_ = false; });
  menu_.facts = [this] { return facts_; };
  // Yes to the exit question: the port is let go at once, then every event loop ends.
  window_.on_exit_confirmed = [this] {
    link_.close();
    QCoreApplication::quit();
  };
  host_.on_connect = [this] { window_.connect_operation(); };
  host_.on_unload = [this] { window_.unload(); };
}

WindowProgram::~WindowProgram() { link_.close(); }

void WindowProgram::start(const std::string& file) {
  // The private folder is made now, so that folders left by killed runs go at every start.
  host_.private_folder();
  if (!file.empty()) window_.open_when_linked(file);
  // The window is on the screen before the search opens any port, and the search starts
  // from the event loop: a port whose driver takes its time to open (a COM port that
  // blocks, a missing driver) cannot keep the window from appearing.
  hold_search_ = true;
  window_.load();
  window_.show();
  hold_search_ = false;
  if (search_held_) {
    search_held_ = false;
    QTimer::singleShot(0, &window_, [this] {
      if (window_.on_connect) window_.on_connect();
    });
  }
}

}  // namespace sentrel::ui
