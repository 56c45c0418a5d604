#include "sentrel/engine/engine.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include "sentrel/engine/struct_page.h"

namespace sentrel::engine {

namespace {

const std::string OK_REPLY = "$OK*";
const std::string ER_REPLY = "$ER*";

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

bool upper_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// A character as a reader can see it: 'A', or its code when it does not print.
std::string shown(char c) {
  const auto code = static_cast<unsigned char>(c);
  if (code >= 0x20 && code < 0x7F) return std::string("'") + c + "'";
  static constexpr char digits[] = "0123456789ABCDEF";
  return std::string("byte 0x") + digits[code >> 4] + digits[code & 0x0F];
}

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

// A reply arrived that answers no command of the chain; where names the page.
struct OutOfStep : std::runtime_error {
  explicit OutOfStep(std::string where, int page)
      : std::runtime_error("unexpected reply " + where), where(std::move(where)), page(page) {}
  std::string where;
  int page;
};

// What an error that escapes a reply's handling shows.
Message error_message(const std::exception& error, bool sender) {
  if (const auto* step = dynamic_cast<const OutOfStep*>(&error))
    return {MessageId::OutOfStep, step->where, step->page};
  // The senders of the page loops and of the erase show the description alone.
  return {sender ? MessageId::LinkLost : MessageId::DeviceError, error.what()};
}

Outcome outcome_of(const std::exception& error) {
  return dynamic_cast<const LinkError*>(&error) != nullptr ? Outcome::LinkLost : Outcome::DeviceError;
}

// Pages lowest..4095 may be named (a write never names page 0: page 0 ends every write).
void check_device_pages(int first_page, int count, int lowest = 1) {
  if (first_page < lowest || first_page > LAST_DEVICE_PAGE || count > LAST_DEVICE_PAGE - first_page + 1)
    throw std::out_of_range("pages " + std::to_string(first_page) + " to " +
                            std::to_string(first_page + count - 1) + " are not area pages");
}

}  // namespace

std::string read_reply_fault(std::string_view reply) {
  if (reply.size() != static_cast<std::size_t>(THRESHOLD_READ))
    return "the reply is " + std::to_string(reply.size()) + " characters long, not " +
           std::to_string(THRESHOLD_READ);
  if (reply.substr(0, OK_REPLY.size()) != OK_REPLY) return "the reply does not begin with $OK*";
  for (std::size_t i = 5; i < 5 + static_cast<std::size_t>(PAGE_CHARS); ++i)
    if (!upper_hex(reply[i]))
      return "character " + std::to_string(i - 4) + " of the page is " + shown(reply[i]) +
             ", not an uppercase hexadecimal digit";
  return {};
}

Engine::Engine(Link& link, Display& display) : link_(link), display_(display) {}

// ---- receive path -------------------------------------------------------------------------

void Engine::on_device_reply(std::string_view text) {
  link_.disarm_reply_timer();
  const std::string reply(text);
  try {
    dispatch(reply);
  } catch (const std::exception& error) {
    // Whatever escapes a reply's handling: the chain stops where it had got to.
    if (busy()) fail(error_message(error, false), outcome_of(error));
  }
}

void Engine::on_reply_timeout(std::string_view collected) {
  if (!busy() || !waiting()) return;
  if (!collected.empty()) {
    // Part of a reply came: it is the device's answer as far as it goes. Only when it led
    // nowhere (no next command, the chain still waiting) is it no reply at all.
    const unsigned sends = sends_;
    on_device_reply(collected);
    if (sends_ != sends || !busy() || !waiting()) return;
  }
  fail({MessageId::NoReply, {}}, Outcome::NoReply);
}

void Engine::on_link_lost(const std::string& why) {
  link_.disarm_reply_timer();
  if (!busy() || !waiting()) return;
  fail({MessageId::LinkLost, why}, Outcome::LinkLost);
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

void Engine::begin(Chain chain) {
  chain_ = std::move(chain);
  pages_changed_ = false;
  chain_sent_ = false;
  proving_ = false;
  after_reply_.clear();
}

void Engine::stop() {
  proving_ = false;
  data_.state = STATE_IDLE;
  link_.disarm_reply_timer();
}

void Engine::end(Outcome outcome) {
  ChainEnd ended{outcome, std::move(chain_), pages_changed_ && outcome != Outcome::Completed};
  chain_ = {};
  if (on_chain_end) on_chain_end(ended);  // may start the next chain
}

// A chain stops with an error message.
void Engine::fail(Message message, Outcome outcome) {
  stop();
  display_.progress_ended();
  display_.message(message);
  end(outcome);
}

// The device refused a write frame: the chain stops with the "not connected" picture.
void Engine::refused(int page) {
  stop();
  display_.progress_ended();
  display_.message({MessageId::NotConnected, {}, page});
  end(Outcome::DeviceRefused);
}

// The senders of the page loops and of the erase report their own failures.
void Engine::failed(const std::exception& error) { fail(error_message(error, true), outcome_of(error)); }

// Before the command for page goes out. What was received and not handled cannot answer
// it and is dropped. Before a chain's first command that is leftovers of earlier talk;
// after it, a reply among it (or trailing the last acknowledgement) answered something
// else, and a refusal may hide behind it: the exchange is out of step.
void Engine::flush(int page) {
  if (holds_reply(discard_received()) && chain_sent_)
    throw OutOfStep("before page " + std::to_string(page), page);
  chain_sent_ = true;
}

std::string Engine::discard_received() { return std::exchange(after_reply_, {}) + link_.flush(); }

void Engine::send(const std::string& frame) {
  ++sends_;
  link_.send(frame);
}

// ---- progress -----------------------------------------------------------------------------

void Engine::progress(Step step, int done, int total, int bar, std::string caption) {
  data_.progress_value = bar;
  data_.progress_max = total;
  display_.progress({step, done, total, bar, std::move(caption)});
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
  link_.set_threshold(THRESHOLD_READ);
  const int page = data_.TransferStart + data_.TransferIndex;
  progress(Step::Read, data_.TransferIndex, data_.TransferCount, data_.progress_value,
           "read data finshed:" + std::to_string(percent()) + "%");
  send_frame(STATE_READ_PAGE, page, "$GPRMCREAD," + page_field(page) + "*", REPLY_TIMEOUT_MS);
}

void Engine::send_write_head() {
  link_.set_threshold(THRESHOLD_ACK);
  const int page = data_.TransferStart + data_.TransferIndex;
  progress(Step::Write, data_.TransferIndex, data_.TransferCount, data_.progress_value,
           std::to_string(percent()) + "%");
  send_frame(STATE_WRITE_HEAD, page, "$GPRMCWRITE," + page_field(page) + "*", REPLY_TIMEOUT_MS);
}

void Engine::send_page_data() {
  send_frame(STATE_WRITE_DATA, data_.TransferStart + data_.TransferIndex,
             "$" + data_.TransferBuffer.at(data_.TransferIndex) + "*", REPLY_TIMEOUT_MS);
  pages_changed_ = true;  // a frame that failed to go out whole changes nothing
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

void Engine::send_struct_page() {
  data_.TransferBuffer.at(0) = build_struct_page(data_);
  written_page0_ = data_.TransferBuffer.at(0);
  known_page0_.clear();  // until it is read back
  send_frame(STATE_STRUCT_DATA, 0, "$" + data_.TransferBuffer.at(0) + "*", STRUCT_PAGE_TIMEOUT_MS);
  pages_changed_ = true;  // page 0 itself is in doubt until it is read back
}

// After page 0's acknowledgement: page 0 is read back, and only what the device holds
// decides. An acknowledgement proves nothing by itself (a stray "$OK*" may stand in for a
// refusal that comes later, a device may acknowledge and keep the old page).
void Engine::send_page0_proof() {
  link_.set_threshold(THRESHOLD_READ);
  send_frame(STATE_STRUCT_READ, 0, "$GPRMCREAD,0000*", REPLY_TIMEOUT_MS);
  proving_ = true;
}

// ---- starting chains ----------------------------------------------------------------------

StartResult Engine::send_struct_read(bool write_back) {
  if (busy()) return StartResult::Busy;
  Chain chain{ChainKind::Connection, TASK_READ_STRUCTINFO};
  chain.write_back = write_back;
  begin(std::move(chain));
  try {
    send_struct_read_frame();
  } catch (const std::exception& error) {
    fail(error_message(error, true), outcome_of(error));
    return StartResult::SendFailed;
  }
  return StartResult::Started;
}

StartResult Engine::start_page_write(int first_page, const PageBuffer& source, int count,
                                     bool announce, std::string name) {
  if (busy()) return StartResult::Busy;
  if (count <= 0) return StartResult::Empty;
  check_device_pages(first_page, count);
  if (count > source.capacity() || count > data_.TransferBuffer.capacity())
    throw std::out_of_range("page count " + std::to_string(count) + " beyond the page buffers");

  Chain chain{ChainKind::Write, std::move(name)};
  chain.announce = announce;
  begin(std::move(chain));
  copy_pages(data_.TransferBuffer, source, count);
  progress(Step::Copy, count, count, count - 1, "copy data...100%");
  display_.progress_ended();
  data_.TransferCount = count;
  data_.TransferIndex = 0;
  data_.TransferStart = first_page;
  data_.progress_value = 0;
  try {
    send_write_head();
  } catch (const std::exception& error) {
    failed(error);
    return StartResult::SendFailed;
  }
  return StartResult::Started;
}

StartResult Engine::start_page_read(int first_page, int count, AfterRead after, std::string name) {
  if (busy()) return StartResult::Busy;
  if (count <= 0) return StartResult::Empty;
  check_device_pages(first_page, count, 0);
  if (count > data_.TransferBuffer.capacity())
    throw std::out_of_range("page count " + std::to_string(count) + " beyond the transfer buffer");

  Chain chain{ChainKind::Read, std::move(name)};
  chain.after_read = after;
  begin(std::move(chain));
  data_.TransferIndex = 0;
  data_.TransferStart = first_page;
  data_.TransferCount = count;
  data_.progress_value = 0;
  try {
    send_read_page();
  } catch (const std::exception& error) {
    failed(error);
    return StartResult::SendFailed;
  }
  return StartResult::Started;
}

StartResult Engine::send_erase(int first, int last, AfterErase after, std::string name) {
  if (busy()) return StartResult::Busy;
  if (first < 0 || last > LAST_DEVICE_PAGE || first > last)
    throw std::out_of_range("erase of pages " + std::to_string(first) + " to " +
                            std::to_string(last) + " outside the flash");
  Chain chain{ChainKind::Erase, std::move(name)};
  chain.after_erase = after;
  chain.announce = after != AfterErase::Report;  // page 0 is written after the erase
  begin(std::move(chain));
  try {
    progress(Step::Erase, 0, 100, 0, "ERASE FLASH....");
    link_.set_threshold(THRESHOLD_ERASE);
    send_frame(STATE_ERASE, first, "$GPRMCDEL" + page_field(first) + "-" + page_field(last) + "*",
               ERASE_TIMEOUT_MS);
    pages_changed_ = true;
  } catch (const std::exception& error) {
    failed(error);
    return StartResult::SendFailed;
  }
  return StartResult::Started;
}

void Engine::copy_pages(PageBuffer& destination, const PageBuffer& source, int count) {
  if (count > destination.capacity() || count > source.capacity())
    throw std::out_of_range("copy of " + std::to_string(count) + " pages beyond a page buffer");
  for (int i = 0; i < count; ++i) destination.at(i) = source.at(i);
}

// ---- the dispatcher -----------------------------------------------------------------------

void Engine::dispatch(const std::string& reply) {
  if (!busy()) return;  // nothing is awaited: the text is ignored
  switch (data_.state) {
    case STATE_READ_PAGE:
      on_read_page(reply);
      break;
    case STATE_WRITE_HEAD:
      on_write_head(reply);
      break;
    case STATE_WRITE_DATA:
      on_write_data(reply);
      break;
    case STATE_STRUCT_HEAD:
      on_struct_head(reply);
      break;
    case STATE_STRUCT_DATA:
      on_struct_data(reply);
      break;
    case STATE_STRUCT_READ:
      on_struct_read(reply);
      break;
    case STATE_ERASE:
      on_erase(reply);
      break;
    default:
      break;
  }
}

// A read reply that is no page stops the chain, naming the page; nothing of it is kept.
bool Engine::judge_read_reply(const std::string& reply, int page) {
  if (begins(reply, ER_REPLY)) {
    fail({MessageId::ReadError, {}, page}, Outcome::DeviceError);
    return false;
  }
  if (const std::string fault = read_reply_fault(reply); !fault.empty()) {
    fail({MessageId::ReadMalformed, "page " + std::to_string(page) + ": " + fault, page},
         Outcome::DeviceError);
    return false;
  }
  return true;
}

void Engine::on_read_page(const std::string& reply) {
  if (!judge_read_reply(reply, data_.TransferStart + data_.TransferIndex)) return;
  data_.TransferBuffer.at(data_.TransferIndex) = reply_page(reply);

  ++data_.TransferIndex;
  data_.progress_value += 1;
  progress(Step::Read, data_.TransferIndex, data_.TransferCount, data_.progress_value,
           "read data: " + std::to_string(percent()) + "%");
  if (data_.TransferIndex < data_.TransferCount) {
    try {
      send_read_page();
    } catch (const std::exception& error) {
      failed(error);
    }
    return;
  }

  // The last page has arrived. Each reply was taken as the answer to the read just sent,
  // and a read reply does not name its page: one the device sent twice would shift every
  // page after it by one, unseen. Page 0, whose text is known, is read once more; only an
  // answer in step is that page.
  display_.progress_ended();
  if (!known_page0_.empty() && !(data_.TransferStart == 0 && data_.TransferCount == 1)) {
    try {
      send_page0_proof();
    } catch (const std::exception& error) {
      failed(error);
    }
    return;
  }
  read_done();
}

void Engine::read_done() {
  stop();
  FlashArea* area = nullptr;
  switch (chain_.after_read) {
    case AfterRead::Report:
      display_.message({MessageId::ReadOk, {}});
      break;
    case AfterRead::Keep:
      break;
    case AfterRead::IntoUserArea:
      area = &data_.UserArea;
      break;
    case AfterRead::IntoBaseArea:
      area = &data_.BaseArea;
      break;
    case AfterRead::IntoWaveArea:
      area = &data_.WaveArea;
      break;
  }
  if (area != nullptr) {
    copy_pages(area->pages, data_.TransferBuffer, data_.TransferCount);
    area->page_count = data_.TransferCount;
    area->record_count = count_used_records(area->pages, area->page_count);
  }
  end(Outcome::Completed);
}

void Engine::on_write_head(const std::string& reply) {
  if (begins(reply, OK_REPLY)) {
    after_reply_ = reply.substr(OK_REPLY.size());
    send_page_data();
    return;
  }
  display_.link_state(LinkState::Linked);  // the device takes no writes
  refused(data_.TransferStart + data_.TransferIndex);
}

void Engine::on_write_data(const std::string& reply) {
  if (!begins(reply, OK_REPLY)) {
    refused(data_.TransferStart + data_.TransferIndex);
    return;
  }
  after_reply_ = reply.substr(OK_REPLY.size());
  data_.progress_value = data_.TransferIndex;
  if (data_.TransferIndex < data_.TransferCount - 1) {
    ++data_.TransferIndex;
    try {
      send_write_head();
    } catch (const std::exception& error) {
      failed(error);
    }
    return;
  }
  // The last page is written; page 0 follows.
  progress(Step::Write, data_.TransferCount, data_.TransferCount, data_.progress_value,
           std::to_string(percent()) + "%");
  data_.TransferIndex = 0;
  display_.progress_ended();
  data_.state = STATE_IDLE;
  send_struct_head();
}

void Engine::on_struct_head(const std::string& reply) {
  if (begins(reply, OK_REPLY)) {
    after_reply_ = reply.substr(OK_REPLY.size());
    send_struct_page();
    data_.state = STATE_STRUCT_DATA;
    display_.link_state(LinkState::Ready);
    return;
  }
  display_.link_state(LinkState::Linked);
  refused(0);
}

void Engine::on_struct_data(const std::string& reply) {
  if (!begins(reply, OK_REPLY)) {
    refused(0);
    return;
  }
  after_reply_ = reply.substr(OK_REPLY.size());
  send_page0_proof();
}

void Engine::on_struct_read(const std::string& reply) {
  if (!judge_read_reply(reply, 0)) return;
  if (proving_) return page0_proved(reply);
  known_page0_ = reply_page(reply);
  read_struct_page(data_, reply_page(reply));
  if (chain_.write_back) {
    send_struct_head();
  } else {
    stop();
    end(Outcome::Completed);
  }
}

// Page 0 as the device holds it after the write: the same page ends the chain, anything
// else is a device error that says what the device's page 0 now claims.
void Engine::page0_proved(const std::string& reply) {
  const std::string held = reply_page(reply);
  if (chain_.kind == ChainKind::Read) {
    // The read chain's check that it stayed in step.
    const int last = data_.TransferStart + data_.TransferCount - 1;
    if (held != known_page0_) throw OutOfStep("after page " + std::to_string(last), last);
    return read_done();
  }
  if (held != written_page0_) {
    fail({MessageId::DeviceError, "page 0 read back is not the page 0 written; the device's page 0 " +
                                      describe_struct_page(held)},
         Outcome::DeviceError);
    return;
  }
  stop();
  known_page0_ = held;
  pages_changed_ = false;  // page 0 now describes the areas
  if (chain_.announce) display_.message({MessageId::DownloadFinished, {}});
  end(Outcome::Completed);
}

void Engine::on_erase(const std::string& reply) {
  if (contains(reply, "ER")) {
    fail({MessageId::EraseError, {}}, Outcome::DeviceError);
    return;
  }
  if (!contains(reply, "OK")) {
    // Progress: characters 2 to 4 are the percentage done.
    const std::string digits = chars(reply, 2, 3);
    const int done = std::clamp(leading_decimal(digits), 0, 100);
    progress(Step::Erase, done, 100, done, "erase flash finshed:" + digits);
    link_.arm_reply_timer(ERASE_TIMEOUT_MS);  // the erase goes on; its end is still awaited
    return;
  }
  progress(Step::Erase, 100, 100, 100, "finshed:100%");
  display_.progress_ended();
  switch (chain_.after_erase) {
    case AfterErase::Report:
      stop();
      pages_changed_ = false;  // the erase asked for is complete
      display_.message({MessageId::EraseDone, {}});
      end(Outcome::Completed);
      return;
    case AfterErase::ClearUserArea:
      data_.UserArea.record_count = 0;
      data_.UserArea.page_count = 0;
      send_struct_head();
      return;
    case AfterErase::ClearBaseArea:
      data_.BaseArea.record_count = 0;
      data_.BaseArea.page_count = 0;
      send_struct_head();
      return;
    case AfterErase::ReadStruct:
      send_struct_read_frame();
      return;
  }
}

}  // namespace sentrel::engine
