#include "sentrel/ui/app_wiring.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTimer>

namespace sentrel::ui {

WindowProgram::WindowProgram(MainWindow::Options options)
    : window_(std::move(options)),
      engine_(link_, window_),
      operations_(engine_, window_, host_),
      connector_(link_, engine_, window_, operations_),
      menu_(window_, operations_) {
  app::join(link_, engine_, connector_);
  // In the window the person is asked before an area is erased, and asked again for a
  // save name that cannot be written (the pages read are kept until saved or cancelled).
  operations_.set_confirm_area_erases(true);
  operations_.set_ask_again_for_save(true);
  window_.on_connect = [this] {
    if (hold_search_) {  // the load sequence's search: once the window is on the screen
      search_held_ = true;
      return;
    }
    // A running operation is never dropped: the search waits until it has ended.
    if (!operations_.refuse_if_busy()) connector_.connect_device();
  };
  window_.on_download = [this] { operations_.update_base(); };
  // "Device information" shows page 0 as the device last gave it or confirmed it: read at
  // connect (and after erasing everything), written and acknowledged at the end of an
  // update, an upload or an area erase. A chain that stopped early confirmed nothing.
  auto operations_end = engine_.on_chain_end;
  engine_.on_chain_end = [this, operations_end](const engine::ChainEnd& end) {
    note_page0(end);
    if (operations_end) operations_end(end);
  };
  menu_.facts = [this] { return facts_; };
  // Exit while pages are written or erased: the question says what stopping leaves.
  window_.operation_at_risk = [this] {
    const engine::ChainKind kind = engine_.chain().kind;
    return kind == engine::ChainKind::Write || kind == engine::ChainKind::Erase;
  };
  // Yes to the exit question: the port is let go at once, then every event loop ends.
  window_.on_exit_confirmed = [this] {
    link_.close();
    QCoreApplication::quit();
  };
  host_.on_connect = [this] { window_.connect_operation(); };
  host_.on_unload = [this] { window_.unload(); };
}

WindowProgram::~WindowProgram() { link_.close(); }

void WindowProgram::note_page0(const engine::ChainEnd& end) {
  if (end.outcome != engine::Outcome::Completed) return;
  const engine::Chain& chain = end.chain;
  bool read = false;
  switch (chain.kind) {
    case engine::ChainKind::Connection:
      read = true;
      break;
    case engine::ChainKind::Write:
      break;
    case engine::ChainKind::Erase:
      if (chain.after_erase == engine::AfterErase::Report) return;  // page 0 untouched
      read = chain.after_erase == engine::AfterErase::ReadStruct;
      break;
    default:
      return;  // a read of pages leaves page 0 as it was
  }
  DeviceFacts facts = device_facts(engine_.data());
  facts.when = QDateTime::currentDateTime();
  facts.confirmed = !read;
  facts_ = std::move(facts);
}

void WindowProgram::start(const std::string& file) {
  // The private folder is made now, so that folders left by killed runs go at every start.
  host_.private_folder();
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
  if (file.empty()) return;
  // Checked at once, as a file chosen in the dialog would be: a file that is gone, a
  // folder or a named pipe is refused with the dialog's message while the window opens;
  // a good file waits for the device (it is checked again when the update starts).
  if (auto refusal = engine::base_file_refusal(file)) {
    window_.message(*refusal);
    return;
  }
  window_.open_when_linked(file);
}

}  // namespace sentrel::ui
