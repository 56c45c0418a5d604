#include "sentrel/ui/app_wiring.h"

namespace sentrel::ui {

WindowProgram::WindowProgram(MainWindow::Options options)
    : window_(std::move(options)),
      engine_(link_, window_),
      operations_(engine_, window_, host_),
      connector_(link_, engine_, window_, operations_),
      menu_(window_, operations_) {
  window_.on_connect = [this] {
    // A running operation is never dropped: the search waits until it has ended.
    if (!operations_.refuse_if_busy()) connector_.connect_device();
  };
  window_.on_download = [this] { operations_.update_base(); };
  host_.on_connect = [this] { window_.connect_operation(); };
  host_.on_unload = [this] { window_.unload(); };
}

WindowProgram::~WindowProgram() { link_.close(); }

void WindowProgram::start() {
  // The private folder is made now, so that folders left by killed runs go at every start.
  host_.private_folder();
  window_.load();
  window_.show();
}

}  // namespace sentrel::ui
