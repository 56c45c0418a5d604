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

Error range_error(int first_page, int count) {
  return {Cause::Range, "pages " + std::to_string(first_page) + " to " +
                            std::to_string(first_page + count - 1) + " are not area pages"};
}

Error out_of_step(const std::string& where, int page) { return {Cause::OutOfStep, where, page}; }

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
  if (!busy()) return;  // nothing is awaited: the text is ignored
  if (Error error = dispatch(std::string(text))) fail(std::move(error));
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
  fail({Cause::NoReply});
}

void Engine::on_link_lost(const std::string& why) {
  link_.disarm_reply_timer();
  if (!busy() || !waiting()) return;
  fail({Cause::LinkLost, why});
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
  learnt_.reset();
  pages_written_ = 0;
  pages_read_ = 0;
  after_reply_.clear();
}

void Engine::stop() {
  proving_ = false;
  data_.state = STATE_IDLE;
  link_.disarm_reply_timer();
}

void Engine::end(Error error) {
  ChainEnd ended{std::move(error), std::move(chain_), false, learnt_, pages_written_, pages_read_};
  ended.partial = pages_changed_ && ended.error;
  chain_ = {};
  if (on_chain_end) on_chain_end(ended);  // may start the next chain
}

// A chain stops on an error: idle, the progress closed, the end reported.
void Engine::fail(Error error) {
  stop();
  display_.progress_ended();
  end(std::move(error));
}

// Before the command for page goes out. What was received and not handled cannot answer
// it and is dropped. Before a chain's first command that is leftovers of earlier talk;
// after it, a reply among it (or trailing the last acknowledgement) answered something
// else, and a refusal may hide behind it: the exchange is out of step.
Error Engine::flush(int page) {
  if (holds_reply(discard_received()) && chain_sent_)
    return out_of_step("before page " + std::to_string(page), page);
  chain_sent_ = true;
  return {};
}

std::string Engine::discard_received() { return std::exchange(after_reply_, {}) + link_.flush(); }

Error Engine::send(const std::string& frame) {
  ++sends_;
  return link_.send(frame);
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
Error Engine::send_frame(EngineState state, int page, const std::string& command, int timeout_ms) {
  data_.state = state;
  if (Error error = flush(page)) return error;
  if (Error error = send(command)) return error;
  link_.arm_reply_timer(timeout_ms);
  return {};
}

Error Engine::send_read_page() {
  link_.set_threshold(THRESHOLD_READ);
  const int page = data_.TransferStart + data_.TransferIndex;
  progress(Step::Read, data_.TransferIndex, data_.TransferCount, data_.progress_value,
           "read data finshed:" + std::to_string(percent()) + "%");
  return send_frame(STATE_READ_PAGE, page, "$GPRMCREAD," + page_field(page) + "*", REPLY_TIMEOUT_MS);
}

Error Engine::send_write_head() {
  link_.set_threshold(THRESHOLD_ACK);
  const int page = data_.TransferStart + data_.TransferIndex;
  progress(Step::Write, data_.TransferIndex, data_.TransferCount, data_.progress_value,
           std::to_string(percent()) + "%");
  return send_frame(STATE_WRITE_HEAD, page, "$GPRMCWRITE," + page_field(page) + "*", REPLY_TIMEOUT_MS);
}

Error Engine::send_page_data() {
  if (Error error = send_frame(STATE_WRITE_DATA, data_.TransferStart + data_.TransferIndex,
                               "$" + data_.TransferBuffer.at(data_.TransferIndex) + "*", REPLY_TIMEOUT_MS))
    return error;  // a frame that failed to go out whole changes nothing
  pages_changed_ = true;
  return {};
}

Error Engine::send_struct_head() {
  if (Error error = flush(0)) return error;
  data_.state = STATE_STRUCT_HEAD;
  link_.set_threshold(THRESHOLD_ACK);
  if (Error error = send("$GPRMCWRITE,0000*")) return error;
  link_.arm_reply_timer(REPLY_TIMEOUT_MS);
  return {};
}

Error Engine::send_struct_read_frame() {
  link_.set_threshold(THRESHOLD_READ);
  return send_frame(STATE_STRUCT_READ, 0, "$GPRMCREAD,0000*", REPLY_TIMEOUT_MS);
}

Error Engine::send_struct_page() {
  data_.TransferBuffer.at(0) = build_struct_page(data_);
  written_page0_ = data_.TransferBuffer.at(0);
  known_page0_.clear();  // until it is read back
  if (Error error = send_frame(STATE_STRUCT_DATA, 0, "$" + data_.TransferBuffer.at(0) + "*", STRUCT_PAGE_TIMEOUT_MS))
    return error;
  pages_changed_ = true;  // page 0 itself is in doubt until it is read back
  return {};
}

// After page 0's acknowledgement: page 0 is read back, and only what the device holds
// decides. An acknowledgement proves nothing by itself (a stray "$OK*" may stand in for a
// refusal that comes later, a device may acknowledge and keep the old page).
Error Engine::send_page0_proof() {
  link_.set_threshold(THRESHOLD_READ);
  if (Error error = send_frame(STATE_STRUCT_READ, 0, "$GPRMCREAD,0000*", REPLY_TIMEOUT_MS)) return error;
  proving_ = true;
  return {};
}

// ---- starting chains ----------------------------------------------------------------------

Error Engine::send_struct_read(Task task, bool write_back) {
  if (busy()) return {Cause::Busy};
  begin({ChainKind::Connection, task, AfterErase::Nothing, write_back});
  if (Error error = send_struct_read_frame()) {
    stop();
    end(error);
    return error;
  }
  return {};
}

Error Engine::start_page_write(int first_page, const PageBuffer& source, int count, Task task) {
  if (busy()) return {Cause::Busy};
  if (count <= 0) return {Cause::Empty};
  if (first_page < 1 || first_page > LAST_DEVICE_PAGE || count > LAST_DEVICE_PAGE - first_page + 1 ||
      count > source.capacity() || count > data_.TransferBuffer.capacity())
    return range_error(first_page, count);

  begin({ChainKind::Write, task});
  for (int i = 0; i < count; ++i) data_.TransferBuffer.at(i) = source.at(i);
  progress(Step::Copy, count, count, count - 1, "copy data...100%");
  display_.progress_ended();
  data_.TransferCount = count;
  data_.TransferIndex = 0;
  data_.TransferStart = first_page;
  data_.progress_value = 0;
  if (Error error = send_write_head()) {
    fail(error);
    return error;
  }
  return {};
}

Error Engine::start_page_read(int first_page, int count, Task task) {
  if (busy()) return {Cause::Busy};
  if (count <= 0) return {Cause::Empty};
  if (first_page < 0 || first_page > LAST_DEVICE_PAGE || count > LAST_DEVICE_PAGE - first_page + 1 ||
      count > data_.TransferBuffer.capacity())
    return range_error(first_page, count);

  begin({ChainKind::Read, task});
  data_.TransferIndex = 0;
  data_.TransferStart = first_page;
  data_.TransferCount = count;
  data_.progress_value = 0;
  if (Error error = send_read_page()) {
    fail(error);
    return error;
  }
  return {};
}

Error Engine::send_erase(int first, int last, AfterErase after, Task task) {
  if (busy()) return {Cause::Busy};
  if (first < 0 || last > LAST_DEVICE_PAGE || first > last)
    return {Cause::Range, "erase of pages " + std::to_string(first) + " to " + std::to_string(last) +
                              " outside the flash"};
  begin({ChainKind::Erase, task, after});
  progress(Step::Erase, 0, 100, 0, "ERASE FLASH....");
  link_.set_threshold(THRESHOLD_ERASE);
  if (Error error = send_frame(STATE_ERASE, first,
                               "$GPRMCDEL" + page_field(first) + "-" + page_field(last) + "*",
                               ERASE_TIMEOUT_MS)) {
    fail(error);
    return error;
  }
  pages_changed_ = true;
  return {};
}

// ---- the dispatcher -----------------------------------------------------------------------

Error Engine::dispatch(const std::string& reply) {
  switch (data_.state) {
    case STATE_READ_PAGE: return on_read_page(reply);
    case STATE_WRITE_HEAD: return on_write_head(reply);
    case STATE_WRITE_DATA: return on_write_data(reply);
    case STATE_STRUCT_HEAD: return on_struct_head(reply);
    case STATE_STRUCT_DATA: return on_struct_data(reply);
    case STATE_STRUCT_READ: return on_struct_read(reply);
    case STATE_ERASE: return on_erase(reply);
    default: return {};
  }
}

// A read reply that is no page stops the chain, naming the page; nothing of it is kept.
Error Engine::judge_read_reply(const std::string& reply, int page) {
  if (begins(reply, ER_REPLY)) return {Cause::ReadError, {}, page};
  if (const std::string fault = read_reply_fault(reply); !fault.empty())
    return {Cause::Malformed, "page " + std::to_string(page) + ": " + fault, page};
  return {};
}

Error Engine::on_read_page(const std::string& reply) {
  if (Error error = judge_read_reply(reply, data_.TransferStart + data_.TransferIndex)) return error;
  data_.TransferBuffer.at(data_.TransferIndex) = reply_page(reply);

  ++data_.TransferIndex;
  ++pages_read_;
  data_.progress_value += 1;
  progress(Step::Read, data_.TransferIndex, data_.TransferCount, data_.progress_value,
           "read data: " + std::to_string(percent()) + "%");
  if (data_.TransferIndex < data_.TransferCount) return send_read_page();

  // The last page has arrived. Each reply was taken as the answer to the read just sent,
  // and a read reply does not name its page: one the device sent twice would shift every
  // page after it by one, unseen. Page 0, whose text is known, is read once more; only an
  // answer in step is that page.
  display_.progress_ended();
  if (!known_page0_.empty() && !(data_.TransferStart == 0 && data_.TransferCount == 1)) return send_page0_proof();
  return read_done();
}

// The pages wait in the transfer buffer for the operations.
Error Engine::read_done() {
  stop();
  end();
  return {};
}

Error Engine::on_write_head(const std::string& reply) {
  if (!begins(reply, OK_REPLY)) {
    learnt_ = LinkState::Linked;  // the device takes no writes
    return {Cause::Refused, {}, data_.TransferStart + data_.TransferIndex};
  }
  after_reply_ = reply.substr(OK_REPLY.size());
  return send_page_data();
}

Error Engine::on_write_data(const std::string& reply) {
  if (!begins(reply, OK_REPLY)) return {Cause::Refused, {}, data_.TransferStart + data_.TransferIndex};
  after_reply_ = reply.substr(OK_REPLY.size());
  ++pages_written_;
  data_.progress_value = data_.TransferIndex;
  if (data_.TransferIndex < data_.TransferCount - 1) {
    ++data_.TransferIndex;
    return send_write_head();
  }
  // The last page is written; page 0 follows.
  progress(Step::Write, data_.TransferCount, data_.TransferCount, data_.progress_value,
           std::to_string(percent()) + "%");
  data_.TransferIndex = 0;
  display_.progress_ended();
  return send_struct_head();
}

Error Engine::on_struct_head(const std::string& reply) {
  if (!begins(reply, OK_REPLY)) {
    learnt_ = LinkState::Linked;
    return {Cause::Refused, {}, 0};
  }
  after_reply_ = reply.substr(OK_REPLY.size());
  learnt_ = LinkState::Ready;
  return send_struct_page();
}

Error Engine::on_struct_data(const std::string& reply) {
  if (!begins(reply, OK_REPLY)) return {Cause::Refused, {}, 0};
  after_reply_ = reply.substr(OK_REPLY.size());
  return send_page0_proof();
}

Error Engine::on_struct_read(const std::string& reply) {
  if (Error error = judge_read_reply(reply, 0)) return error;
  if (proving_) return page0_proved(reply);
  known_page0_ = reply_page(reply);
  try {
    read_struct_page(data_, reply_page(reply));
  } catch (const OverflowError& overflow) {
    return {Cause::DeviceError, overflow.what()};
  }
  if (chain_.write_back) return send_struct_head();
  stop();
  end();
  return {};
}

// Page 0 as the device holds it after the write: the same page ends the chain, anything
// else is a device error that says what the device's page 0 now claims.
Error Engine::page0_proved(const std::string& reply) {
  const std::string held = reply_page(reply);
  if (chain_.kind == ChainKind::Read) {
    // The read chain's check that it stayed in step.
    const int last = data_.TransferStart + data_.TransferCount - 1;
    if (held != known_page0_) return out_of_step("after page " + std::to_string(last), last);
    return read_done();
  }
  if (held != written_page0_)
    return {Cause::DeviceError, "page 0 read back is not the page 0 written; the device's page 0 " +
                                    describe_struct_page(held)};
  stop();
  known_page0_ = held;
  pages_changed_ = false;  // page 0 now describes the areas
  end();
  return {};
}

Error Engine::on_erase(const std::string& reply) {
  if (contains(reply, "ER")) return {Cause::EraseError};
  if (!contains(reply, "OK")) {
    // Progress: characters 2 to 4 are the percentage done.
    const std::string digits = chars(reply, 2, 3);
    const int done = std::clamp(leading_decimal(digits), 0, 100);
    progress(Step::Erase, done, 100, done, "erase flash finshed:" + digits);
    link_.arm_reply_timer(ERASE_TIMEOUT_MS);  // the erase goes on; its end is still awaited
    return {};
  }
  progress(Step::Erase, 100, 100, 100, "finshed:100%");
  display_.progress_ended();
  switch (chain_.after_erase) {
    case AfterErase::Nothing:
      stop();
      pages_changed_ = false;  // the erase asked for is complete
      end();
      return {};
    case AfterErase::WritePage0: return send_struct_head();
    case AfterErase::ReadPage0: return send_struct_read_frame();
  }
  return {};
}

}  // namespace sentrel::engine
