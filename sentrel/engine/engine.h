// The transfer engine: the reply-driven state machine that writes, reads and erases pages.
//
// One command is outstanding at a time. An operation starts a chain (start_page_write,
// start_page_read, send_erase, send_struct_read); every reply the link receives comes in
// through on_device_reply, which judges it by the engine state and sends the next command
// or ends the chain. Rules the engine keeps:
//  - one chain at a time: a start while a chain runs sends nothing and says so;
//  - a chain that stops (done, refused, malformed reply, no reply, link lost) leaves the
//    state at STATE_IDLE, so a late or stray text never advances or repeats a chain;
//  - a reply, time-out or link loss that arrives while the engine is still handling an
//    earlier one (a modal message is open, pages are copied or saved) waits in a queue and
//    is handled after it, never inside it;
//  - every reply is the answer to the command just sent: received text that the flush
//    before a command would throw away, or that trails an acknowledgement, and holds a
//    reply ("$...*") means the exchange is out of step, and the chain stops; the
//    acknowledgement of page 0 that ends a write is judged once the line has stayed free
//    of further replies for LAST_ACK_SETTLE_MS;
//  - every end of a chain is reported through Display::finished.
#pragma once

#include <deque>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/link.h"
#include "sentrel/engine/pages.h"
#include "sentrel/engine/state.h"

namespace sentrel::engine {

// Reply timer intervals.
inline constexpr int REPLY_TIMEOUT_MS = 1000;
inline constexpr int STRUCT_PAGE_TIMEOUT_MS = 3000;
inline constexpr int ERASE_TIMEOUT_MS = 35000;
// How long the acknowledgement of page 0 that ends a write must stand alone on the line
// before success is reported (a refusal may come right behind a stray "$OK*").
inline constexpr int LAST_ACK_SETTLE_MS = 50;

// Receive thresholds.
inline constexpr int THRESHOLD_ACK = 4;        // "$OK*"
inline constexpr int THRESHOLD_ERASE = 5;
inline constexpr int THRESHOLD_READ = 1030;    // "$OK*", 1 character, a page, 1 character

// The file dialog filter of save_record_file.
inline constexpr const char* RECORD_FILE_FILTER = "gps file(*.txt)|*.txt";

// Raised when a reply arrived that answers no command of the chain (see above). where
// names the page: "before page 2005", "after page 0".
struct OutOfStep : std::runtime_error {
  explicit OutOfStep(const std::string& where);
};

// The result of starting a chain.
enum class StartResult {
  Started,     // the first command went out; the chain runs
  Busy,        // another chain runs; nothing was changed or sent
  Empty,       // no pages to transfer; nothing was sent
  SendFailed,  // sending the first command failed; it has been reported, the chain ended
};

class Engine {
 public:
  Engine(Link& link, Display& display);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // ---- the receive path and the link ---------------------------------------------------
  // The link hands over every delivery of received text.
  void on_device_reply(std::string_view text);
  // The reply timer expired before a reply came: the chain stops with "device not responding!".
  // collected: characters that arrived without reaching the threshold; they are judged as
  // the reply first (a short "$ER*" to a read is the device's read error).
  void on_reply_timeout(std::string_view collected = {});
  // The port vanished or failed while open; why names the port and the reason. A running
  // chain stops and why is shown.
  void on_link_lost(const std::string& why);

  // The connect operation abandons whatever chain runs (state becomes idle, queued replies
  // are dropped, nothing is reported).
  void abandon();
  // True while a chain runs (a second operation must not start).
  bool busy() const { return chain_active_; }

  // ---- starting chains -------------------------------------------------------------------
  // Read page 0, parse it and write it back (the connection chain). Returns false, sending
  // nothing, while another chain runs. Throws LinkError when sending fails: the engine is
  // then idle and has reported nothing; the caller reports the failure and the outcome.
  bool send_struct_read();

  // Write count pages of source (from index 0) to the device pages first_page.. and then
  // page 0. tasks, when given, replaces the task list once the chain is sure to start.
  // Throws std::out_of_range (before anything is sent) when the pages do not fit the
  // buffers or the device's pages 1..4095.
  StartResult start_page_write(int first_page, const PageBuffer& source, int count);
  StartResult start_page_write(int first_page, const PageBuffer& source, int count,
                               std::vector<std::string> tasks);
  // Read count device pages from first_page into the transfer buffer (from index 0).
  // Throws std::out_of_range when they do not fit the transfer buffer or pages 1..4095.
  StartResult start_page_read(int first_page, int count);
  StartResult start_page_read(int first_page, int count, std::vector<std::string> tasks);
  // Erase the device pages first..last (0..4095). Throws std::out_of_range otherwise.
  StartResult send_erase(int first, int last);
  StartResult send_erase(int first, int last, std::vector<std::string> tasks);

  // ---- building blocks -------------------------------------------------------------------
  // Copies entries 0..count-1 of source into destination with a "copy data..." progress,
  // letting window events run after each page; hides the progress panel at the end.
  // Throws std::out_of_range (before copying) when count exceeds either capacity.
  void copy_pages(PageBuffer& destination, const PageBuffer& source, int count);
  // Asks for a file name and writes the first n records of pages to it, one per line with
  // CR LF. Returns false when the user cancelled (nothing written). An existing file is
  // replaced only once the new one is complete; a failure to write throws
  // std::runtime_error (inside a chain it is reported as "device error:...").
  bool save_record_file(const PageBuffer& pages, int n);

  // ---- state -------------------------------------------------------------------------------
  EngineData& data() { return data_; }
  const EngineData& data() const { return data_; }
  EngineState state() const { return data_.state; }
  std::vector<std::string>& task_list() { return data_.task_list; }
  void reset_area_ranges() { data_.reset_area_ranges(); }
  void clear_wave_index() { data_.clear_wave_index(); }

 private:
  class Scope;
  struct Event {
    enum Kind { Reply, Timeout, LinkLost } kind;
    std::string text;
  };

  // Dispatching.
  void receive(Event event);
  void handle(const Event& event);
  void handle_reply(const std::string& reply);
  void dispatch(const std::string& reply, unsigned chain);
  void on_read_page(const std::string& reply, unsigned chain);
  void on_write_head(const std::string& reply, unsigned chain);
  void on_write_data(const std::string& reply, unsigned chain);
  void on_struct_head(const std::string& reply, unsigned chain);
  void on_struct_data(const std::string& reply, unsigned chain);
  void settle(const std::string& collected);
  void struct_data_done(unsigned chain);
  void on_struct_read(const std::string& reply, unsigned chain);
  void on_erase(const std::string& reply, unsigned chain);
  void drain();

  // Senders. The first three report their own failures and end the chain; the others throw.
  void send_frame(EngineState state, int page, const std::string& command, int timeout_ms);
  void send_read_page();
  void send_write_head();
  void send_erase_frame(int first, int last);
  void send_struct_head();
  void send_struct_read_frame();
  void send_page_data();
  void send_struct_page();
  void parse_struct_page(std::string_view page);

  // Chain bookkeeping.
  StartResult start_write(int first_page, const PageBuffer& source, int count,
                          std::vector<std::string>* tasks);
  StartResult start_read(int first_page, int count, std::vector<std::string>* tasks);
  StartResult start_erase(int first, int last, std::vector<std::string>* tasks);
  bool waiting() const;
  void begin_chain(std::vector<std::string>* tasks);
  bool current(unsigned chain) const { return chain == chain_; }
  void stop();  // STATE_IDLE, reply timer off
  void end_chain(unsigned chain, Outcome outcome);
  void fail(unsigned chain, const std::string& text, Outcome outcome);
  void refused(unsigned chain, bool disable_download);
  void sender_failed(const std::exception& error);
  void flush(int page);
  std::string discard_received();
  void send(const std::string& frame);

  // Progress display.
  void set_progress(int value, int max);
  void show_panel(bool visible) { display_.set_progress_visible(visible); }
  int percent() const;

  Link& link_;
  Display& display_;
  EngineData data_;

  bool chain_active_ = false;
  unsigned chain_ = 0;  // identifies the running chain; changes when one starts or is abandoned
  int depth_ = 0;       // nesting of engine handling that may let window events run
  bool chain_sent_ = false;  // the running chain has a command out: a later flush is judged
  unsigned sends_ = 0;       // frames sent, to tell whether a reply led to the next command
  std::string after_reply_;  // what followed the last acknowledgement's "$OK*"
  bool settling_ = false;    // page 0's acknowledgement waits out LAST_ACK_SETTLE_MS
  std::deque<Event> pending_;
};

}  // namespace sentrel::engine
