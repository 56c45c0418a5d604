// The operations a user starts: the connect (the search for the device, then page 0), the
// base database update, the user data and voice uploads, the read-backs and the erases.
// Plain C++: the window and the command line both drive them, each through its own Display,
// and the program around them through Host and Finder (app::Session puts them together).
//
// An operation runs as a sequence of steps, each started from the end of the one before:
// the search (Finder::search), a file chosen (Display::choose_file), a converter that has
// ended (Host::start_program), a chain that has ended (Engine::on_chain_end, which the
// operations take), a question answered, a save file chosen. Nothing waits inside a step.
// One busy state covers them all: from an operation's start to its end nothing else starts,
// so nothing reaches a port being searched or a link a chain uses. Every operation that
// starts ends once, with one Result, through Display::operation_ended, after everything
// that follows it (the verify read, the save); an operation refused because another runs
// reports nothing but the busy message (the running one reports its own end).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/engine.h"
#include "sentrel/engine/pages.h"

namespace sentrel::engine {

// What the operations need from the program around them beyond the screen.
class Host {
 public:
  virtual ~Host() = default;
  // Start program with args (no shell; each argument passed whole, as UTF-8 text); done(true) once it
  // has ended, done(false) when it could not be started. done runs from the front's event
  // loop, never inside this call.
  virtual void start_program(const std::string& program, const std::vector<std::string>& args,
                             std::function<void(bool ran)> done) = 0;
  // Full path of a converter program ("reclay" or "hexlay"), found beside the running
  // program or in its installed library folder; "" when there is none.
  virtual std::string converter_path(const std::string& name) = 0;
  // Where the page image of a conversion goes (BIN_TMP).
  virtual std::string page_image_path() = 0;
  // Runs step from the front's event loop, after the handler that asked has returned (the
  // next chain of an operation starts so, never from inside the end of the one before).
  // Without an event loop (tests) it runs at once.
  virtual void post(std::function<void()> step) { step(); }
};

// How a search for the device ended.
struct SearchEnd {
  std::string port;               // the port the device answered on; "" when none did
  std::vector<Message> messages;  // what the search has to say ("Connection OK", why not)
  std::vector<PortAttempt> tried;  // none answered: each port tried and what it did, in order
};

// The search for the device (app::Connector): it alone opens and closes ports, and only
// while the operations have asked it to search.
class Finder {
 public:
  virtual ~Finder() = default;
  // Walks the ports, showing its progress; done once, from the event loop, never inside
  // this call. A port that answered stays open for the engine.
  virtual void search(std::function<void(SearchEnd)> done) = 0;
};

// Limits of what a file may bring.
inline constexpr int BASE_AREA_PAGES = BASE_LAST_PAGE - BASE_FIRST_PAGE + 1;  // 2095
inline constexpr int WAVE_AREA_PAGES = WAVE_LAST_PAGE - WAVE_FIRST_PAGE + 1;  // 1985
inline constexpr int USER_AREA_PAGES = USER_LAST_PAGE - USER_FIRST_PAGE + 1;  // 15
inline constexpr int WAVE_READ_PAGES = 73;  // a read-back of the wave area: pages 16..88

// The message shown when a write or erase of task stops after it changed pages and
// before page 0 was written.
Message partial_message(Task task);

// The converters' names as Host::converter_path knows them.
inline const std::string RECLAY = "reclay";
inline const std::string HEXLAY = "hexlay";

// Entries 0..n-1 become empty strings (n is bounded by the buffer).
void clear_pages(PageBuffer& pages, int n);

// The converter for a chosen file: HEXLAY for the extension BIN (any case), RECLAY for
// everything else, no extension included.
const std::string& converter_for(const std::string& path);

// The extension of the last path component (after its last dot, without it); "" if none.
std::string extension_name(const std::string& path);

// Why a chosen file cannot be used, or no error when it can. Each
// looks at what the name is before opening it (anything but a regular file is refused
// without being opened) and decides before anything is converted or sent:
//  - base file: a record file has every record checked and its used records counted; a
//    binary (.bin) file has its first line checked and its used records counted; a file
//    whose size alone shows more pages than the base area is refused unread. More than
//    BASE_RECORD_LIMIT used records is refused with a message naming the limit.
//  - user file: every record checked.
//  - voice file: only what it is (its contents are judged as it loads).
// A record that fails gives Cause::FileFormat with the line and the fault as detail
// ("line 3: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)").
Error base_file_refusal(const std::string& path);
Error user_file_refusal(const std::string& path);
Error voice_file_refusal(const std::string& path);
// The refusal of a file with more than BASE_RECORD_LIMIT records.
Error too_large(std::int64_t records);

// The two converter arguments for input and output: each in single quotes, which the
// converters' start-up removes (one surrounding pair), so the path arrives whole.
std::vector<std::string> converter_arguments(const std::string& input, const std::string& output);

// Writes the first n records of pages to path, one a line with CR LF; the file is replaced
// only once the new one is complete. Cause::SaveFailed says what went wrong.
Error save_record_file(const PageBuffer& pages, int n, const std::string& path);

class Operations {
 public:
  // Takes the engine's chain ends. Without a finder the link counts as found at once (a
  // link that is always there: tests and simulations).
  Operations(Engine& engine, Display& display, Host& host, Finder* finder = nullptr);
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // Each asks for its file or its answer first, then goes on by itself. False when it was
  // refused because another operation runs (a message says so), true otherwise.
  bool connect();              // the Click of cmd_conn: search, then page 0 read and written back
  bool read_info();            // search, then page 0 read and not written back
  bool update_base();          // the Click of btn_downdata
  bool upload_user_data();
  bool upload_voice_data();
  bool read_user_area();
  bool read_base_area();
  bool read_wave_area();
  bool erase_user_area();
  bool erase_base_area();
  bool erase_all_areas();

  // The same with the file already chosen (a dropped file, the command line's argument).
  bool update_base_file(const std::string& path);

  // The loaders: no error when loaded (a voice file without clips loads no voices); a
  // rejection has been shown, the area is left empty, and the caller reports the end.
  Error load_user_file(const std::string& path);
  Error load_voice_file(const std::string& path);

  // True from an operation's start (its search, question, dialog or conversion included)
  // to its reported end.
  bool busy() const;
  // True while an update, an upload or an erase sends its writes or erases (not while it
  // asks, converts or reads back to verify): stopping now may leave the device changed.
  bool changing_device() const;
  // Refuses with the busy message when busy.
  bool refuse_if_busy();
  // The link as the operations know it.
  LinkState link() const { return link_; }

  // What the device holds now, said when the program is stopped in the middle: the partial
  // message while a write or erase has changed pages and page 0 is not yet written.
  std::optional<Message> interrupted_notice() const;

  // The open port vanished or failed (not during a search): the link is unlinked, then
  // a running chain stops.
  void link_lost(const std::string& why);

  // When on, a completed write chain (base update, user or voice upload) is followed by a
  // read of the pages just written, compared with what was sent: a difference ends with
  // an error message naming the first differing page and Outcome::DeviceError, a match
  // with "Download finished" and "verify data ok!".
  void set_verify(bool on) { verify_ = on; }
  // When on, erasing the user area or the base area asks first (Question::EraseUser,
  // EraseBase), as erasing everything always does; a No ends the operation Cancelled.
  void set_confirm_area_erases(bool on) { confirm_area_erases_ = on; }
  // When on, a read-back whose save name cannot be written (a named pipe, a folder, a full
  // disk) says why and asks for a name again; the pages read stay until they are saved or
  // the dialog is cancelled. Off, the failure ends the operation (the command line's name
  // would be refused again).
  void set_ask_again_for_save(bool on) { ask_again_for_save_ = on; }

  // When on, the uploads check, convert and load their file as for real and end there,
  // Completed, sending nothing, with what the file brought in the result (--dry-run).
  void set_dry_run(bool on) { dry_run_ = on; }
  bool verify() const { return verify_; }

 private:
  enum class Phase { None, Searching, Choosing, Converting, Running, Verifying, VerifyingPage0, Saving };

  bool start(Task task);  // refused when busy; otherwise a fresh result
  bool search(Task task);
  void begin(Phase phase) { phase_ = phase; }
  void show(const Message& message);  // shown, and an error kept as a warning of the result
  void finish(Outcome outcome);
  void reject(const Error& error);  // a file refused: shown, the operation ends FileRejected
  void on_chain_end(const ChainEnd& end);
  void search_ended(const SearchEnd& end);
  void verify_read_ended();
  void save_area(FlashArea& area);
  void set_link(LinkState state);

  void base_converted(bool aliased, bool ran);
  void start_write(int first_page, const PageBuffer& pages, int count, int records, int voices);
  void start_read(int first_page, int count);
  void start_erase(int first, int last, AfterErase after);
  // Asks question first when asked to, then starts the erase.
  void erase_after(Question question, bool ask, int first, int last, AfterErase after);
  void started(const Error& error);

  Engine& engine_;
  Display& display_;
  Host& host_;
  Finder* finder_;

  bool verify_ = false;
  bool dry_run_ = false;
  bool confirm_area_erases_ = false;
  bool ask_again_for_save_ = false;
  Phase phase_ = Phase::None;
  Task task_ = Task::None;
  Result result_;
  LinkState link_ = LinkState::Unlinked;
  int verify_first_page_ = 0;
  std::vector<std::string> verify_pages_;  // what the running write chain sends
  // An area's counts as they were before its erase cleared them (restored when it fails).
  int erased_records_ = 0;
  int erased_pages_ = 0;
};

}  // namespace sentrel::engine
