#include "sentrel/engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "formats/atomic_file.h"
#include "sentrel/engine/struct_page.h"

namespace sentrel::engine {

namespace {

const std::string OK_REPLY = "$OK*";
const std::string ER_REPLY = "$ER*";

// Texts shown by the engine.
const std::string MSG_READ_ERROR = "Flash Read ERROR!";
const std::string MSG_READ_MALFORMED = "read data error,not $OK!";
const std::string MSG_ERASE_ERROR = "clear flash error\xEF\xBC\x81";  // ends with U+FF01
const std::string MSG_ERASE_DONE = "erase all data ok!";
const std::string MSG_NO_REPLY = "device not responding!";
const std::string MSG_DEVICE_ERROR = "device error:";

bool begins(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Characters first..first+count-1 (from 1), as many as there are.
std::string chars(const std::string& text, std::size_t first, std::size_t count) {
  if (first - 1 >= text.size()) return {};
  return text.substr(first - 1, count);
}

// The page of a read reply: characters 6 to 1029.
std::string reply_page(const std::string& reply) { return chars(reply, 6, PAGE_CHARS); }

// Page number field of a command: four decimal digits.
std::string page_field(std::int32_t page) { return pad_left(std::to_string(page), "0", 4); }

// A decimal number at the start of the text (blanks skipped, an optional sign), 0 if none.
int leading_decimal(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1000000; ++i)
    value = value * 10 + (text[i] - '0');
  return static_cast<int>(negative ? -value : value);
}

// Text that holds a frame: a "$" with a "*" after it. Line ends, noise and a lone "$"
// or "*" do not count (a reply cut in two shows in the next delivery instead).
bool holds_reply(std::string_view text) {
  const auto dollar = text.find('$');
  return dollar != std::string_view::npos && text.find('*', dollar + 1) != std::string_view::npos;
}

Outcome outcome_of(const std::exception& error) {
  return dynamic_cast<const LinkError*>(&error) != nullptr ? Outcome::LinkLost : Outcome::DeviceError;
}

}  // namespace

// Marks engine work that may let window events run; events that arrive meanwhile wait in
// the queue, which is worked off when the outermost such work returns.
class Engine::Scope {
 public:
  explicit Scope(Engine& engine) : engine_(engine) { ++engine_.depth_; }
  ~Scope() {
    if (engine_.depth_ == 1) engine_.drain();
    --engine_.depth_;
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  Engine& engine_;
};

OutOfStep::OutOfStep(const std::string& where)
    : std::runtime_error("unexpected reply " + where + ", the exchange is out of step") {}

Engine::Engine(Link& link, Display& display) : link_(link), display_(display) {}

// ---- receive path -------------------------------------------------------------------------

void Engine::on_device_reply(std::string_view text) {
  receive({Event::Reply, std::string(text)});
}

void Engine::on_reply_timeout(std::string_view collected) {
  receive({Event::Timeout, std::string(collected)});
}

void Engine::on_link_lost(const std::string& why) {
  receive({Event::LinkLost, why});
}

// An event is handled at once, or queued while engine work that lets window events run is
// under way.
void Engine::receive(Event event) {
  if (depth_ > 0) {
    pending_.push_back(std::move(event));
    return;
  }
  Scope scope(*this);
  handle(event);
}

void Engine::drain() {
  while (!pending_.empty()) {
    Event event = std::move(pending_.front());
    pending_.pop_front();
    try {
      handle(event);
    } catch (...) {
      // handle() reports its own errors; nothing may leave the queue's worker.
    }
  }
}

void Engine::handle(const Event& event) {
  switch (event.kind) {
    case Event::Reply:
      handle_reply(event.text);
      break;
    case Event::Timeout: {
      if (!waiting()) return;
      if (settling_) return settle(event.text);
      if (!event.text.empty()) {
        // Part of a reply came: it is the device's answer as far as it goes. Only when it
        // led nowhere (no next command, the chain still waiting) is it no reply at all.
        const unsigned sends = sends_;
        handle_reply(event.text);
        if (sends_ != sends || !waiting()) return;
      }
      fail(chain_, MSG_NO_REPLY, Outcome::NoReply);
      break;
    }
    case Event::LinkLost:
      link_.disarm_reply_timer();
      if (!waiting()) return;
      if (settling_) return settle({});  // page 0 was acknowledged before the line went
      fail(chain_, event.text, Outcome::LinkLost);
      break;
  }
}

void Engine::handle_reply(const std::string& reply) {
  link_.disarm_reply_timer();
  const unsigned chain = chain_;
  try {
    dispatch(reply, chain);
  } catch (const std::exception& error) {
    fail(chain, MSG_DEVICE_ERROR + error.what(), outcome_of(error));
  }
}

void Engine::abandon() {
  ++chain_;
  chain_active_ = false;
  chain_sent_ = false;
  settling_ = false;
  after_reply_.clear();
  data_.state = STATE_IDLE;
  link_.disarm_reply_timer();
  pending_.clear();
}

// ---- chain bookkeeping --------------------------------------------------------------------

bool Engine::waiting() const {
  switch (data_.state) {
    case STATE_READ_PAGE:
    case STATE_WRITE_HEAD:
    case STATE_WRITE_DATA:
    case STATE_STRUCT_HEAD:
    case STATE_STRUCT_DATA:
    case STATE_STRUCT_READ:
    case STATE_ERASE:
      return true;
    default:
      return false;
  }
}

void Engine::begin_chain(std::vector<std::string>* tasks) {
  ++chain_;
  chain_active_ = true;
  chain_sent_ = false;
  settling_ = false;
  after_reply_.clear();
  if (tasks != nullptr) data_.task_list = std::move(*tasks);
}

void Engine::stop() {
  settling_ = false;
  data_.state = STATE_IDLE;
  link_.disarm_reply_timer();
}

void Engine::end_chain(unsigned chain, Outcome outcome) {
  if (!current(chain)) return;  // abandoned meanwhile; the new chain reports its own end
  chain_active_ = false;
  display_.finished(outcome);
}

// A chain stops with an error message box.
void Engine::fail(unsigned chain, const std::string& text, Outcome outcome) {
  if (current(chain)) {
    stop();
    show_panel(false);
  }
  display_.message_box(text, Icon::Error);
  end_chain(chain, outcome);
}

// The device refused a write frame: the chain stops with the "not connected" picture.
void Engine::refused(unsigned chain, bool disable_download) {
  stop();
  show_panel(false);
  if (disable_download) display_.set_download_enabled(false);
  display_.picture_message(MSG_ERROR, PIC_NOT_CONNECTED, PIC_YES);
  end_chain(chain, Outcome::DeviceRefused);
}

// The senders that handle their own errors show the error's description.
void Engine::sender_failed(const std::exception& error) {
  const bool out_of_step = dynamic_cast<const OutOfStep*>(&error) != nullptr;
  fail(chain_, out_of_step ? MSG_DEVICE_ERROR + error.what() : std::string(error.what()),
       outcome_of(error));
}

// Before the command for page goes out. What was received and not handled cannot answer
// it and is dropped. Before a chain's first command that is leftovers of earlier talk;
// after it, a reply among it (or trailing the last acknowledgement) answered something
// else, and a refusal may hide behind it: throws OutOfStep.
void Engine::flush(int page) {
  if (holds_reply(discard_received()) && chain_sent_)
    throw OutOfStep("before page " + std::to_string(page));
  chain_sent_ = true;
}

std::string Engine::discard_received() {
  std::string discarded = std::exchange(after_reply_, {}) + link_.flush();
  std::erase_if(pending_, [&discarded](const Event& e) {
    if (e.kind == Event::LinkLost) return false;
    discarded += e.text;
    return true;
  });
  return discarded;
}

void Engine::send(const std::string& frame) {
  ++sends_;
  link_.send(frame);
}

// ---- progress -----------------------------------------------------------------------------

void Engine::set_progress(int value, int max) {
  data_.progress_value = value;
  data_.progress_max = max;
  display_.set_progress(value, max);
}

int Engine::percent() const {
  if (data_.progress_max <= 0) return 0;
  return static_cast<int>(static_cast<std::int64_t>(data_.progress_value) * 100 / data_.progress_max);
}

// ---- senders ------------------------------------------------------------------------------

// A frame goes out: the state that awaits its reply, the line flushed, the frame, the timer.
void Engine::send_frame(EngineState state, int page, const std::string& command, int timeout_ms) {
  data_.state = state;
  flush(page);
  send(command);
  link_.arm_reply_timer(timeout_ms);
}

void Engine::send_read_page() {
  try {
    link_.set_threshold(THRESHOLD_READ);
    const int page = data_.TransferStart + data_.TransferIndex;
    const std::string command = "$GPRMCREAD," + page_field(page) + "*";
    data_.state = STATE_READ_PAGE;
    flush(page);
    display_.set_caption("read data finshed:" + std::to_string(percent()) + "%");
    send(command);
    link_.arm_reply_timer(REPLY_TIMEOUT_MS);
  } catch (const std::exception& error) {
    sender_failed(error);
  }
}

void Engine::send_write_head() {
  try {
    link_.set_threshold(THRESHOLD_ACK);
    const int page = data_.TransferStart + data_.TransferIndex;
    display_.set_caption(std::to_string(percent()) + "%");
    display_.set_process_picture(PIC_WRITING);
    send_frame(STATE_WRITE_HEAD, page, "$GPRMCWRITE," + page_field(page) + "*", REPLY_TIMEOUT_MS);
  } catch (const std::exception& error) {
    sender_failed(error);
  }
}

void Engine::send_erase_frame(int first, int last) {
  try {
    display_.set_caption("ERASE FLASH....");
    set_progress(0, 100);
    show_panel(true);
    link_.set_threshold(THRESHOLD_ERASE);
    send_frame(STATE_ERASE, first,
               "$GPRMCDEL" + page_field(first) + "-" + page_field(last) + "*", ERASE_TIMEOUT_MS);
  } catch (const std::exception& error) {
    sender_failed(error);
  }
}

void Engine::send_struct_head() {
  flush(0);
  data_.state = STATE_STRUCT_HEAD;
  link_.set_threshold(THRESHOLD_ACK);
  send("$GPRMCWRITE,0000*");
  link_.arm_reply_timer(REPLY_TIMEOUT_MS);
}

void Engine::send_struct_read_frame() {
  link_.set_threshold(THRESHOLD_READ);
  send_frame(STATE_STRUCT_READ, 0, "$GPRMCREAD,0000*", REPLY_TIMEOUT_MS);
}

void Engine::send_page_data() {
  send_frame(STATE_WRITE_DATA, data_.TransferStart + data_.TransferIndex,
             "$" + data_.TransferBuffer.at(data_.TransferIndex) + "*", REPLY_TIMEOUT_MS);
}

void Engine::send_struct_page() {
  data_.TransferBuffer.at(0) = build_struct_page(data_);
  send_frame(STATE_STRUCT_DATA, 0, "$" + data_.TransferBuffer.at(0) + "*", STRUCT_PAGE_TIMEOUT_MS);
}

void Engine::parse_struct_page(std::string_view page) {
  read_struct_page(data_, page);
  send_struct_head();
}

// ---- starting chains ----------------------------------------------------------------------

bool Engine::send_struct_read() {
  if (chain_active_) return false;
  Scope scope(*this);
  begin_chain(nullptr);
  try {
    send_struct_read_frame();
  } catch (...) {
    // The caller reports the failure (and the outcome); the chain never started.
    stop();
    chain_active_ = false;
    throw;
  }
  return true;
}

namespace {

void check_device_pages(int first_page, int count) {
  if (first_page < 1 || first_page > LAST_DEVICE_PAGE || count > LAST_DEVICE_PAGE - first_page + 1)
    throw std::out_of_range("pages " + std::to_string(first_page) + " to " +
                            std::to_string(first_page + count - 1) + " are not area pages");
}

}  // namespace

StartResult Engine::start_page_write(int first_page, const PageBuffer& source, int count) {
  return start_write(first_page, source, count, nullptr);
}

StartResult Engine::start_page_write(int first_page, const PageBuffer& source, int count,
                                     std::vector<std::string> tasks) {
  return start_write(first_page, source, count, &tasks);
}

StartResult Engine::start_page_read(int first_page, int count) {
  return start_read(first_page, count, nullptr);
}

StartResult Engine::start_page_read(int first_page, int count, std::vector<std::string> tasks) {
  return start_read(first_page, count, &tasks);
}

StartResult Engine::send_erase(int first, int last) { return start_erase(first, last, nullptr); }

StartResult Engine::send_erase(int first, int last, std::vector<std::string> tasks) {
  return start_erase(first, last, &tasks);
}

StartResult Engine::start_write(int first_page, const PageBuffer& source, int count,
                                std::vector<std::string>* tasks) {
  if (chain_active_) return StartResult::Busy;
  if (count <= 0) return StartResult::Empty;
  check_device_pages(first_page, count);
  if (count > source.capacity() || count > data_.TransferBuffer.capacity())
    throw std::out_of_range("page count " + std::to_string(count) + " beyond the page buffers");

  Scope scope(*this);
  begin_chain(tasks);
  const unsigned chain = chain_;
  copy_pages(data_.TransferBuffer, source, count);
  if (!current(chain)) return StartResult::SendFailed;  // abandoned while the pages were copied
  data_.TransferCount = count;
  data_.TransferIndex = 0;
  data_.TransferStart = first_page;
  set_progress(0, count);
  show_panel(true);
  send_write_head();
  return current(chain) && chain_active_ ? StartResult::Started : StartResult::SendFailed;
}

StartResult Engine::start_read(int first_page, int count, std::vector<std::string>* tasks) {
  if (chain_active_) return StartResult::Busy;
  if (count <= 0) return StartResult::Empty;
  check_device_pages(first_page, count);
  if (count > data_.TransferBuffer.capacity())
    throw std::out_of_range("page count " + std::to_string(count) + " beyond the transfer buffer");

  Scope scope(*this);
  begin_chain(tasks);
  const unsigned chain = chain_;
  data_.TransferIndex = 0;
  data_.TransferStart = first_page;
  data_.TransferCount = count;
  set_progress(0, count);
  show_panel(true);
  send_read_page();
  return current(chain) && chain_active_ ? StartResult::Started : StartResult::SendFailed;
}

StartResult Engine::start_erase(int first, int last, std::vector<std::string>* tasks) {
  if (chain_active_) return StartResult::Busy;
  if (first < 0 || last > LAST_DEVICE_PAGE || first > last)
    throw std::out_of_range("erase of pages " + std::to_string(first) + " to " +
                            std::to_string(last) + " outside the flash");
  Scope scope(*this);
  begin_chain(tasks);
  const unsigned chain = chain_;
  send_erase_frame(first, last);
  return current(chain) && chain_active_ ? StartResult::Started : StartResult::SendFailed;
}

// ---- building blocks ----------------------------------------------------------------------

void Engine::copy_pages(PageBuffer& destination, const PageBuffer& source, int count) {
  if (count > destination.capacity() || count > source.capacity())
    throw std::out_of_range("copy of " + std::to_string(count) + " pages beyond a page buffer");
  Scope scope(*this);
  set_progress(0, count);
  for (int i = 0; i < count; ++i) {
    display_.set_caption("copy data..." +
                         std::to_string(static_cast<std::int64_t>(i + 1) * 100 / count) + "%");
    destination.at(i) = source.at(i);
    set_progress(i, count);
    display_.process_events();
  }
  show_panel(false);
}

bool Engine::save_record_file(const PageBuffer& pages, int n) {
  if (n < 0) throw std::invalid_argument("negative record count");
  const int full = n / RECORDS_PER_PAGE;
  const int rest = n % RECORDS_PER_PAGE;
  if (full + (rest > 0 ? 1 : 0) > pages.capacity())
    throw std::out_of_range(std::to_string(n) + " records beyond the page buffer");

  Scope scope(*this);
  const std::string path = display_.choose_save_file(RECORD_FILE_FILTER);
  if (path.empty()) return false;

  auto append_records = [&](std::string& out, int page, int records) {
    const std::string& text = pages.at(page);
    for (int r = 0; r < records; ++r) {
      const std::size_t start = static_cast<std::size_t>(RECORD_CHARS) * r;
      if (start < text.size()) out.append(text, start, RECORD_CHARS);
      out.append("\r\n");
    }
  };

  std::string content;
  content.reserve(static_cast<std::size_t>(n) * (RECORD_CHARS + 2));
  set_progress(1, std::max(full, 1));
  show_panel(true);
  for (int i = 0; i < full; ++i) {
    append_records(content, i, RECORDS_PER_PAGE);
    set_progress(i, full);
    display_.set_caption("save data to file...." +
                         std::to_string(static_cast<std::int64_t>(i + 1) * 100 / full) + "%");
    display_.process_events();
  }
  show_panel(false);
  if (rest > 0) append_records(content, full, rest);

  const std::filesystem::path target(std::u8string(path.begin(), path.end()));
  if (!formats::write_file_atomically(target, content))
    throw std::runtime_error("cannot write the file '" + path + "'");
  display_.message_box("file save to '" + path + "'!", Icon::Information);
  return true;
}

// ---- the dispatcher -----------------------------------------------------------------------

void Engine::dispatch(const std::string& reply, unsigned chain) {
  switch (data_.state) {
    case STATE_READ_PAGE:
      on_read_page(reply, chain);
      break;
    case STATE_WRITE_HEAD:
      on_write_head(reply, chain);
      break;
    case STATE_WRITE_DATA:
      on_write_data(reply, chain);
      break;
    case STATE_STRUCT_HEAD:
      on_struct_head(reply, chain);
      break;
    case STATE_STRUCT_DATA:
      on_struct_data(reply, chain);
      break;
    case STATE_STRUCT_READ:
      on_struct_read(reply, chain);
      break;
    case STATE_ERASE:
      on_erase(reply, chain);
      break;
    default:
      break;  // nothing is awaited: the text is ignored
  }
}

void Engine::on_read_page(const std::string& reply, unsigned chain) {
  if (begins(reply, ER_REPLY)) {
    fail(chain, MSG_READ_ERROR, Outcome::DeviceError);
    return;
  }
  data_.TransferBuffer.at(data_.TransferIndex) = reply_page(reply);
  if (!(begins(reply, OK_REPLY) && reply.size() == static_cast<std::size_t>(THRESHOLD_READ))) {
    fail(chain, MSG_READ_MALFORMED, Outcome::DeviceError);
    return;
  }

  set_progress(data_.progress_value + 1, data_.progress_max);
  display_.set_caption("read data: " + std::to_string(percent()) + "%");
  ++data_.TransferIndex;
  if (data_.TransferIndex < data_.TransferCount) {
    send_read_page();
    return;
  }

  // The last page has arrived: the chain stops here, whatever its tasks do with the pages.
  show_panel(false);
  stop();
  auto& tasks = data_.task_list;
  if (!tasks.empty()) tasks.erase(tasks.begin());
  if (tasks.empty()) {
    display_.message_box("OK", Icon::Information);
    end_chain(chain, Outcome::Completed);
    return;
  }
  FlashArea* area = nullptr;
  if (tasks.front() == TASK_SAVE_USERDATA) area = &data_.UserArea;
  if (tasks.front() == TASK_SAVE_BASEDATA) area = &data_.BaseArea;
  if (tasks.front() == TASK_SAVE_WAVEDATA) area = &data_.WaveArea;
  if (area == nullptr) {
    end_chain(chain, Outcome::Completed);
    return;
  }
  copy_pages(area->pages, data_.TransferBuffer, data_.TransferCount);
  if (!current(chain)) return;
  area->page_count = data_.TransferCount;
  area->record_count = count_used_records(area->pages, area->page_count);
  const bool saved = save_record_file(area->pages, area->record_count);
  end_chain(chain, saved ? Outcome::Completed : Outcome::Cancelled);
}

void Engine::on_write_head(const std::string& reply, unsigned chain) {
  if (begins(reply, OK_REPLY)) {
    after_reply_ = reply.substr(OK_REPLY.size());
    send_page_data();
    return;
  }
  refused(chain, true);
}

void Engine::on_write_data(const std::string& reply, unsigned chain) {
  if (!begins(reply, OK_REPLY)) {
    refused(chain, false);
    return;
  }
  after_reply_ = reply.substr(OK_REPLY.size());
  set_progress(data_.TransferIndex, data_.progress_max);
  if (data_.TransferIndex < data_.TransferCount - 1) {
    ++data_.TransferIndex;
    send_write_head();
    return;
  }
  // The last page is written; page 0 follows.
  data_.TransferIndex = 0;
  show_panel(false);
  data_.state = STATE_IDLE;
  send_struct_head();
}

void Engine::on_struct_head(const std::string& reply, unsigned chain) {
  if (begins(reply, OK_REPLY)) {
    after_reply_ = reply.substr(OK_REPLY.size());
    send_struct_page();
    data_.state = STATE_STRUCT_DATA;
    display_.set_download_enabled(true);
    return;
  }
  refused(chain, true);
}

void Engine::on_struct_data(const std::string& reply, unsigned chain) {
  if (settling_) {
    // More text while the last acknowledgement settles: line ends pass, a reply does not.
    after_reply_ += reply;
    if (holds_reply(after_reply_)) throw OutOfStep("after page 0");
    link_.arm_reply_timer(LAST_ACK_SETTLE_MS);
    return;
  }
  if (!begins(reply, OK_REPLY)) {
    refused(chain, false);
    return;
  }
  after_reply_ = reply.substr(OK_REPLY.size());
  if (!data_.task_list.empty()) {
    // Success is about to be reported: a refusal of page 0 may come right behind a stray
    // "$OK*" that was taken for its acknowledgement, and no command follows whose flush
    // would find it. The acknowledgement stands once nothing else has come for a moment.
    settling_ = true;
    link_.arm_reply_timer(LAST_ACK_SETTLE_MS);
    return;
  }
  struct_data_done(chain);
}

void Engine::settle(const std::string& collected) {
  after_reply_ += collected;
  const unsigned chain = chain_;
  try {
    struct_data_done(chain);
  } catch (const std::exception& error) {
    fail(chain, MSG_DEVICE_ERROR + error.what(), outcome_of(error));
  }
}

void Engine::struct_data_done(unsigned chain) {
  settling_ = false;
  if (holds_reply(discard_received())) throw OutOfStep("after page 0");
  stop();
  if (!data_.task_list.empty()) {
    display_.picture_message(MSG_INFORMATION, PIC_DOWNLOAD_FINISHED, PIC_YES);
    if (!current(chain)) return;  // a new chain owns the task list now
    data_.task_list.clear();
  }
  end_chain(chain, Outcome::Completed);
}

void Engine::on_struct_read(const std::string& reply, unsigned chain) {
  if (begins(reply, OK_REPLY) && reply.size() == static_cast<std::size_t>(THRESHOLD_READ)) {
    parse_struct_page(reply_page(reply));
    return;
  }
  fail(chain, begins(reply, ER_REPLY) ? MSG_READ_ERROR : MSG_READ_MALFORMED, Outcome::DeviceError);
}

void Engine::on_erase(const std::string& reply, unsigned chain) {
  if (contains(reply, "ER")) {
    fail(chain, MSG_ERASE_ERROR, Outcome::DeviceError);
    return;
  }
  if (!contains(reply, "OK")) {
    // Progress: characters 2 to 4 are the percentage done.
    const std::string digits = chars(reply, 2, 3);
    set_progress(std::clamp(leading_decimal(digits), 0, 100), 100);
    display_.set_caption("erase flash finshed:" + digits);
    link_.arm_reply_timer(ERASE_TIMEOUT_MS);  // the erase goes on; its end is still awaited
    return;
  }
  set_progress(100, 100);
  display_.set_caption("finshed:100%");
  show_panel(false);
  const auto& tasks = data_.task_list;
  if (tasks.empty()) {
    stop();
    display_.message_box(MSG_ERASE_DONE, Icon::Information);
    end_chain(chain, Outcome::Completed);
    return;
  }
  const std::string follow_up = tasks.size() > 1 ? tasks[1] : std::string();
  if (follow_up == TASK_WRITE_STRUCT) {
    if (tasks[0] == TASK_ERASE_USERDATA) {
      data_.UserArea.record_count = 0;
      data_.UserArea.page_count = 0;
    } else if (tasks[0] == TASK_ERASE_BASEDATA) {
      data_.BaseArea.record_count = 0;
      data_.BaseArea.page_count = 0;
    }
    send_struct_head();
    return;
  }
  if (follow_up == TASK_READ_STRUCTINFO) {
    send_struct_read_frame();
    return;
  }
  stop();
  end_chain(chain, Outcome::Completed);
}

}  // namespace sentrel::engine
