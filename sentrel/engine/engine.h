// The transfer engine: the reply-driven state machine that writes, reads and erases pages.
//
// One command is outstanding at a time. An operation starts a chain (start_page_write,
// start_page_read, send_erase, send_struct_read) with what is to follow its last reply
// fixed at the start; every reply the link receives comes in through on_device_reply,
// which judges it by the engine state and sends the next command or ends the chain.
// Every handler runs to completion: nothing in the engine waits for the person or lets
// other events in. The engine speaks the protocol only: it shows progress, and hands how a
// chain ended (with its error) to the operations, which say what it means. Rules the engine keeps:
//  - one chain at a time: a start while a chain runs sends nothing and says so;
//  - a chain that stops (done, refused, malformed reply, no reply, link lost) leaves the
//    state at STATE_IDLE, so a late or stray text never advances or repeats a chain;
//  - every reply is the answer to the command just sent: received text that the flush
//    before a command would throw away, or that trails an acknowledgement, and holds a
//    reply ("$...*") means the exchange is out of step, and the chain stops;
//  - success rests on the device's own word: every chain that writes page 0 ends by reading
//    page 0 back, and only a page equal to the one written ends it completed;
//  - a read reply is judged whole before anything of it is kept: "$OK*", one character,
//    1024 uppercase hexadecimal characters, one character (read_reply_fault); a read chain
//    ends by reading page 0, whose text is known, to show that it stayed in step;
//  - every end of a chain goes to the chain-end handler (the operations), once;
//  - a start that cannot go ahead returns its error and changes nothing (Busy, Empty,
//    Range); a start whose first frame fails ends the chain through the handler as well.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sentrel/engine/display.h"
#include "sentrel/engine/link.h"
#include "sentrel/engine/pages.h"
#include "sentrel/engine/state.h"

namespace sentrel::engine {

// Reply timer intervals.
inline constexpr int REPLY_TIMEOUT_MS = 1000;
inline constexpr int STRUCT_PAGE_TIMEOUT_MS = 3000;
inline constexpr int ERASE_TIMEOUT_MS = 35000;

// Receive thresholds.
inline constexpr int THRESHOLD_ACK = 4;        // "$OK*"
inline constexpr int THRESHOLD_ERASE = 5;
inline constexpr int THRESHOLD_READ = 1030;    // "$OK*", 1 character, a page, 1 character

// What follows the end of an erase.
enum class AfterErase {
  Nothing,     // the chain ends
  WritePage0,  // page 0 is written (with the counts the operations have set)
  ReadPage0,   // page 0 is read and written back sanitised
};

enum class ChainKind { None, Connection, Write, Read, Erase };

// The running chain, fixed when it starts.
struct Chain {
  ChainKind kind = ChainKind::None;
  Task task = Task::None;                        // the operation it belongs to
  AfterErase after_erase = AfterErase::Nothing;  // Erase
  bool write_back = true;                        // Connection: page 0 is written back
};

// How a chain ended, handed to the chain-end handler (the operations).
struct ChainEnd {
  Error error;  // Cause::None: completed
  Chain chain;
  // Pages of the device's areas changed while page 0 still describes what was there
  // before: a write or erase that stopped before page 0 was written.
  bool partial = false;
  // What the chain learnt of the device: it took page 0's write header (Ready) or refused
  // a write header (Linked).
  std::optional<LinkState> link;
  int pages_written = 0;  // area pages the device acknowledged
  int pages_read = 0;     // area pages read (page 0 not counted)
};

// Why a read reply is not a page, or "" when it is one: exactly "$OK*", one character, the
// 1024 uppercase hexadecimal characters of the page, one character.
std::string read_reply_fault(std::string_view reply);

class Engine {
 public:
  Engine(Link& link, Display& display);
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Every end of a chain, once (the operations take it; unset, ends go nowhere).
  std::function<void(const ChainEnd&)> on_chain_end;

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

  // True while a chain runs (a second operation must not start).
  bool busy() const { return chain_.kind != ChainKind::None; }
  const Chain& chain() const { return chain_; }
  // The pages read by the last read chain (from index 0).
  const PageBuffer& transfer_pages() const { return data_.TransferBuffer; }
  // Area pages have changed since page 0 was last written: a stop now leaves the device
  // with page 0 describing what was there before.
  bool partial() const { return pages_changed_; }
  // The page 0 last sent to the device (empty before any); once a chain that wrote it has
  // ended completed, the device has been read to hold exactly this.
  const std::string& written_page0() const { return written_page0_; }

  // ---- starting chains -------------------------------------------------------------------
  // Read page 0, parse it and (with write_back) write it back sanitised: the connection
  // chain.
  Error send_struct_read(Task task = Task::Connect, bool write_back = true);

  // Write count pages of source (from index 0) to the device pages first_page.. and then
  // page 0. Cause::Range (nothing sent) when the pages do not fit the buffers or the
  // device's pages 1..4095.
  Error start_page_write(int first_page, const PageBuffer& source, int count, Task task = Task::None);
  // Read count device pages from first_page into the transfer buffer (from index 0).
  // Cause::Range when they do not fit the transfer buffer or pages 0..4095.
  Error start_page_read(int first_page, int count, Task task = Task::None);
  // Erase the device pages first..last (0..4095); Cause::Range otherwise.
  Error send_erase(int first, int last, AfterErase after = AfterErase::Nothing, Task task = Task::None);

  // ---- state -------------------------------------------------------------------------------
  EngineData& data() { return data_; }
  const EngineData& data() const { return data_; }
  EngineState state() const { return data_.state; }

 private:
  // Dispatching. Each handler returns the error that stops the chain, if any.
  Error dispatch(const std::string& reply);
  Error on_read_page(const std::string& reply);
  Error on_write_head(const std::string& reply);
  Error on_write_data(const std::string& reply);
  Error on_struct_head(const std::string& reply);
  Error on_struct_data(const std::string& reply);
  Error on_struct_read(const std::string& reply);
  Error on_erase(const std::string& reply);
  Error page0_proved(const std::string& reply);
  Error read_done();
  Error judge_read_reply(const std::string& reply, int page);

  // Senders. Each sets the state that awaits its reply.
  Error send_frame(EngineState state, int page, const std::string& command, int timeout_ms);
  Error send_read_page();
  Error send_write_head();
  Error send_page_data();
  Error send_struct_head();
  Error send_struct_read_frame();
  Error send_struct_page();
  Error send_page0_proof();

  // Chain bookkeeping.
  bool waiting() const;
  void begin(Chain chain);
  void stop();  // STATE_IDLE, reply timer off
  void end(Error error = {});
  void fail(Error error);  // stop, progress closed, end with the error
  Error flush(int page);
  std::string discard_received();
  Error send(const std::string& frame);

  // Progress display.
  void progress(Step step, int done, int total, int bar, std::string caption);
  int percent() const;

  Link& link_;
  Display& display_;
  EngineData data_;
  Chain chain_;
  bool pages_changed_ = false;  // the running chain has changed area pages, page 0 not yet
  bool chain_sent_ = false;     // the running chain has a command out: a later flush is judged
  unsigned sends_ = 0;          // frames sent, to tell whether a reply led to the next command
  std::string after_reply_;     // what followed the last acknowledgement's "$OK*"
  bool proving_ = false;        // page 0 is read back to compare it with written_page0_
  std::string written_page0_;   // the page 0 last sent
  std::string known_page0_;     // page 0 as the device was last read to hold it ("" unknown)
  std::optional<LinkState> learnt_;  // what the running chain learnt of the device
  int pages_written_ = 0;            // area pages of the running chain acknowledged
  int pages_read_ = 0;               // area pages of the running chain read
};

}  // namespace sentrel::engine
