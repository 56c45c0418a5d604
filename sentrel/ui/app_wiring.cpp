#include "sentrel/ui/app_wiring.h"

#include <QCoreApplication>
#include <QDateTime>

namespace sentrel::ui {

WindowProgram::WindowProgram(MainWindow::Options options, app::Session::Parts parts)
    : window_(std::move(options)), session_(window_, parts), menu_(window_, session_.operations()) {
  engine::Operations& operations = session_.operations();
  // In the window the person is asked before an area is erased, and asked again for a
  // save name that cannot be written (the pages read are kept until saved or cancelled).
  operations.set_confirm_area_erases(true);
  operations.set_ask_again_for_save(true);
  // The operations refuse a start while another runs, the search included.
  window_.on_connect = [&operations] { operations.connect(); };
  window_.on_download = [&operations] { operations.update_base(); };
  // "Device information" shows page 0 as the device last gave it or confirmed it: read at
  // connect (and after erasing everything), written and read back at the end of an
  // update, an upload or an area erase. An operation that stopped early confirmed nothing.
  window_.on_result = [this](const engine::Result& result) {
    if (!result.device) return;
    DeviceFacts facts = device_facts(*result.device);
    facts.when = QDateTime::currentDateTime();
    facts.confirmed = result.device_written;
    facts_ = std::move(facts);
  };
  menu_.facts = [this] { return facts_; };
  // Exit while pages are written or erased: the question says what stopping leaves.
  window_.operation_at_risk = [this] { return session_.operations().changing_device(); };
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
  window_.load();
  window_.show();
  if (file.empty()) return;
  // Checked at once, as a file chosen in the dialog would be: a file that is gone, a
  // folder or a named pipe is refused with the dialog's message while the window opens;
  // a good file waits for the device (it is checked again when the update starts).
  if (const engine::Error refusal = engine::base_file_refusal(file)) {
    window_.message(engine::message_of(refusal));
    return;
  }
  window_.open_when_linked(file);
}

}  // namespace sentrel::ui
