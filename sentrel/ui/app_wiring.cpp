#include "sentrel/ui/app_wiring.h"

#include <QCoreApplication>

namespace sentrel::ui {

WindowProgram::WindowProgram(MainWindow::Options options, app::Session::Parts parts)
    : window_(std::move(options)), session_(window_, parts), menu_(window_, session_.operations()) {
  engine::Operations& operations = session_.operations();
  // In the window the person is asked before an area is erased.
  operations.set_confirm_area_erases(true);
  // The operations refuse a start while another runs, the search included.
  window_.on_connect = [&operations] { operations.connect(); };
  window_.on_download = [&operations] { operations.update_base(); };
  // What the last connect read of page 0 is kept for "Device information".
  window_.on_result = [this](const engine::Result& result) {
    if (result.device) facts_ = device_facts(*result.device);
  };
  menu_.facts = [this] { return facts_; };
  // Yes to the exit question: the port is let go at once, then every event loop ends.
  window_.on_exit_confirmed = [this] {
    session_.link().close();
    QCoreApplication::quit();
  };
}

WindowProgram::~WindowProgram() { session_.link().close(); }

void WindowProgram::start(const std::string& file) {
  // The private folder is made now, so that folders left by killed runs go at every start.
  session_.host().private_folder();
  if (!file.empty()) window_.open_when_linked(file);
  window_.load();
  window_.show();
}

}  // namespace sentrel::ui
