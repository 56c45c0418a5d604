// The operations a user starts: the base database update, the user data and voice uploads,
// the read-backs and the erases, and the two command dispatchers. Plain C++: the window and
// the command line both drive them, each through its own Display and Host.
//
// An operation runs as a sequence of steps, each started from the end of the one before:
// a file chosen (Display::choose_file), a converter that has ended (Host::start_program),
// a chain that has ended (Engine::on_chain_end, which the operations take), a question
// answered, a save file chosen. Nothing waits inside a step. Every operation that starts
// reports its end once, through Display::operation_ended, after everything that follows
// it (the verify read, the save); an operation refused because another runs reports
// nothing (the running one reports its own end).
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
  // The connect operation and closing the main window, for the dispatchers.
  virtual void connect() = 0;
  virtual void unload() = 0;
};

// Limits of what a file may bring.
inline constexpr int BASE_AREA_PAGES = BASE_LAST_PAGE - BASE_FIRST_PAGE + 1;  // 2095
inline constexpr int WAVE_AREA_PAGES = WAVE_LAST_PAGE - WAVE_FIRST_PAGE + 1;  // 1985
inline constexpr int USER_AREA_PAGES = USER_LAST_PAGE - USER_FIRST_PAGE + 1;  // 15
inline constexpr int WAVE_READ_PAGES = 73;  // a read-back of the wave area: pages 16..88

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

// Why a chosen file cannot be used, as the message to show, or nothing when it can. Each
// looks at what the name is before opening it (anything but a regular file is refused
// without being opened) and decides before anything is converted or sent:
//  - base file: a record file has every record checked and its used records counted; a
//    binary (.bin) file has its first line checked and its used records counted; a file
//    whose size alone shows more pages than the base area is refused unread. More than
//    BASE_RECORD_LIMIT used records is refused with a message naming the limit.
//  - user file: every record checked.
//  - voice file: only what it is (its contents are judged as it loads).
// A record that fails gives "file format error!" with the line and the fault as detail
// ("line 3: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)").
std::optional<Message> base_file_refusal(const std::string& path);
std::optional<Message> user_file_refusal(const std::string& path);
std::optional<Message> voice_file_refusal(const std::string& path);
// The refusal of a file with more than BASE_RECORD_LIMIT records.
Message too_large(std::int64_t records);

// The two converter arguments for input and output: each in single quotes, which the
// converters' start-up removes (one surrounding pair), so the path arrives whole.
std::vector<std::string> converter_arguments(const std::string& input, const std::string& output);

// Writes the first n records of pages to path, one a line with CR LF; the file is replaced
// only once the new one is complete. Returns "" when saved, else what went wrong.
std::string save_record_file(const PageBuffer& pages, int n, const std::string& path);

class Operations {
 public:
  // Takes the engine's chain ends.
  Operations(Engine& engine, Display& display, Host& host);
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // Each asks for its file or its answer first, then goes on by itself. False when it was
  // refused because another operation runs (a message says so), true otherwise.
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

  // The loaders: 0 when loaded (a voice file without clips loads no voices), 1 when the file
  // was rejected, with the area left empty. A rejection has been shown; the caller reports
  // the end.
  int load_user_file(const std::string& path);
  int load_voice_file(const std::string& path);

  // 0 base update, 1 user upload, 2 voice upload, 3 connect, 4 erase user area,
  // 5 unload the main window, 6 read user area; anything else does nothing.
  void NEW_COMMAND_Click(int index);
  // 0 connect, 1 base update, 2 unload the main window; anything else does nothing.
  void CONN_STATUS(int index);

  // True from an operation's start to its reported end, and while a chain runs.
  bool busy() const;
  // Refuses with the busy message when busy (the connect operation asks this too).
  bool refuse_if_busy();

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
  // Completed, sending nothing (the command line's --dry-run).
  void set_dry_run(bool on) { dry_run_ = on; }
  bool verify() const { return verify_; }

  // The connect operation's own end when it found no device (a found device ends with the
  // connection chain, which comes through the engine).
  void search_ended(Outcome outcome);

 private:
  enum class Phase { None, Choosing, Converting, Running, Verifying, VerifyingPage0, Saving };

  void begin(Phase phase) { phase_ = phase; }
  void finish(Outcome outcome);
  void reject(Message message);  // a file refused: shown, the operation ends FileRejected
  void on_chain_end(const ChainEnd& end);
  void verify_read_ended(Outcome outcome);
  void save_area(const FlashArea& area);

  void base_converted(bool aliased, bool ran);
  void start_write(int first_page, const PageBuffer& pages, int count, const std::string& task);
  void start_read(int first_page, int count, AfterRead after, const std::string& task);
  void start_erase(int first, int last, AfterErase after, const std::string& task);
  // Asks question first when asked to, then starts the erase.
  void erase_after(Question question, bool ask, int first, int last, AfterErase after,
                   const std::string& task);
  void started(StartResult result);
  void device_error(const std::exception& error);
  void connect();

  Engine& engine_;
  Display& display_;
  Host& host_;

  bool verify_ = false;
  bool dry_run_ = false;
  bool confirm_area_erases_ = false;
  bool ask_again_for_save_ = false;
  Phase phase_ = Phase::None;
  int verify_first_page_ = 0;
  std::vector<std::string> verify_pages_;  // what the running write chain sends
};

}  // namespace sentrel::engine
