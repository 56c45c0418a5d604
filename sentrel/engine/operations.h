// The operations a user starts: the base database update, the user data and voice uploads,
// the read-backs and the erases, and the two command dispatchers. Plain C++: the window and
// the command line both drive them, each through its own Display and Host.
//
// Wiring a front end:
//
//   FrontDisplay display;                 // the front's Display
//   Engine engine(link, display);
//   QtHost host;                          // or any Host
//   Operations operations(engine, display, host);
//   display.operations = &operations;     // see finished() below
//
// Every end of an operation reaches Display::finished(Outcome) exactly once: the engine
// reports the end of a chain, and the operations report the ends that start no chain
// (a cancelled dialog, a rejected file, nothing to read). The front's finished() must hand
// the outcome to Operations::on_finished() first and report only what it returns:
//
//   void FrontDisplay::finished(Outcome outcome) {
//     if (operations) {
//       auto end = operations->on_finished(outcome);
//       if (!end) return;      // a follow-up (the verify read) runs; its end comes later
//       outcome = *end;        // may differ: a verify read that found a difference
//     }
//     ... report outcome ...
//   }
//
// A front's own connect operation (cmd_conn) asks Operations::begin_connect() first and
// searches only when it agrees: a search drops the running chain, so it is refused while an
// operation runs, like every other operation. The dispatchers' connect does the same.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sentrel/engine/display.h"
#include "sentrel/engine/pages.h"

namespace sentrel::engine {

class Engine;

// What the operations need from the program around them beyond the screen.
class Host {
 public:
  virtual ~Host() = default;
  // Start program with args (no shell; each argument passed whole, as UTF-8 text) and wait
  // for it to end while the front end stays responsive. False when it could not be started.
  virtual bool run_and_wait(const std::string& program, const std::vector<std::string>& args) = 0;
  // Full path of a converter program ("reclay" or "hexlay"), found beside the running
  // program or in its installed library folder; "" when there is none.
  virtual std::string converter_path(const std::string& name) = 0;
  // Where the page image of a conversion goes (BIN_TMP).
  virtual std::string page_image_path() = 0;
  // The connect operation and closing the main window, for the dispatchers.
  virtual void connect() = 0;
  virtual void unload() = 0;
};

// File dialog filters.
inline constexpr const char* BASE_FILE_FILTER = "GPS FILE(*.mdb)|*.mdb";
inline constexpr const char* USER_FILE_FILTER = "gps data(*.txt;)|*.txt";
inline constexpr const char* VOICE_FILE_FILTER = "Voice File(*.WBN)|*.WBN|All (*.*)|*.*";

// Texts shown by the operations.
inline constexpr const char* MSG_FILE_FORMAT_ERROR = "file format error!";
inline constexpr const char* MSG_CONVERTER_ERROR = "DLL HEXLAY erro!";
inline constexpr const char* MSG_USER_DATA_TOO_LONG =
    "filedata more than userdata space,maybe lost some data!";
inline constexpr const char* MSG_NO_DATA = "userdata is null!";
inline constexpr const char* MSG_ERASE_ALL_QUESTION = "are you sure erase all data?";
inline constexpr const char* MSG_BUSY = "another operation is still running, please wait!";
inline constexpr const char* MSG_VERIFY_OK = "verify data ok!";

// Limits of what a file may bring.
inline constexpr int BASE_AREA_PAGES = BASE_LAST_PAGE - BASE_FIRST_PAGE + 1;  // 2095
inline constexpr int WAVE_AREA_PAGES = WAVE_LAST_PAGE - WAVE_FIRST_PAGE + 1;  // 1985
inline constexpr int USER_AREA_PAGES = USER_LAST_PAGE - USER_FIRST_PAGE + 1;  // 15
inline constexpr int WAVE_READ_PAGES = 73;  // a read-back of the wave area: pages 16..88

// The task names of a verify read: the second is no save task, so the engine keeps the pages
// in its transfer buffer and ends the chain quietly.
inline const std::string TASK_READ_VERIFY = "READ_VERIFY";
inline const std::string TASK_VERIFY_DATA = "VERIFY_DATA";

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

// Why a chosen file cannot be used, as the message to show, or "" when it can. Each looks
// at what the name is before opening it (anything but a regular file is refused without
// being opened) and decides before anything is converted or sent:
//  - base file: a record file has every record checked and its used records counted; a
//    binary (.bin) file has its first line checked and its used records counted; a file
//    whose size alone shows more pages than the base area is refused unread. More than
//    BASE_RECORD_LIMIT used records is refused with a message naming the limit.
//  - user file: every record checked.
//  - voice file: only what it is (its contents are judged as it loads).
// A record that fails gives "file format error!" and, on a second line, the line and the
// fault ("line 3: character 1 is 'n', not an uppercase hexadecimal digit (0-9, A-F)").
std::string base_file_refusal(const std::string& path);
std::string user_file_refusal(const std::string& path);
std::string voice_file_refusal(const std::string& path);
// The refusal of a file with more than BASE_RECORD_LIMIT records.
std::string too_large_message(std::int64_t records);

// The two converter arguments for input and output: each in single quotes, which the
// converters' start-up removes (one surrounding pair), so the path arrives whole.
std::vector<std::string> converter_arguments(const std::string& input, const std::string& output);

class Operations {
 public:
  Operations(Engine& engine, Display& display, Host& host);
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // Each returns false when it did not start a chain (cancelled, rejected, refused because
  // another operation runs); the Display has been told why. An operation that ends without
  // a chain reports its outcome through Display::finished, except a refusal for being busy
  // (the running operation reports its own end):
  //   Cancelled     a dialog or the erase question was cancelled; a read-back found no data;
  //   FileRejected  a file failed its check, could not be read or converted, is too large,
  //                 or holds no page to write.
  bool update_base();          // the Click of btn_downdata
  bool upload_user_data();
  bool upload_voice_data();
  bool read_user_area();
  bool read_base_area();
  bool read_wave_area();
  bool erase_user_area();
  bool erase_base_area();
  bool erase_all_areas();

  // The loaders: 0 when loaded (or, for the base file, converted or not: the base area's
  // page count says whether pages were loaded), 1 when the dialog was cancelled or the
  // file was rejected (load_voice_file: 1 only when cancelled; a rejected voice file leaves
  // the voice count at 0).
  int load_base_file();
  int load_user_file();
  int load_voice_file();

  // 0 base update, 1 user upload, 2 voice upload, 3 connect, 4 erase user area,
  // 5 unload the main window, 6 read user area; anything else does nothing.
  void NEW_COMMAND_Click(int index);
  // 0 connect, 1 base update, 2 unload the main window; anything else does nothing.
  void CONN_STATUS(int index);

  // True while an operation converts or loads a file, or a chain runs.
  bool busy() const;

  // When on, a completed write chain (base update, user or voice upload) is followed by a
  // read of the pages just written, compared with what was sent: a difference ends with
  // an error message naming the first differing page and Outcome::DeviceError, a match
  // with MSG_VERIFY_OK and Outcome::Completed.
  void set_verify(bool on) { verify_ = on; }
  bool verify() const { return verify_; }

  // The front's Display::finished hands every outcome here first. Returns the outcome to
  // report, or nothing when a follow-up has started whose end will be reported instead.
  std::optional<Outcome> on_finished(Outcome outcome);

  // Before a front's connect operation: false, with MSG_BUSY shown, while an operation
  // runs (the search would drop its chain and leave the device half written); otherwise
  // what is left of earlier work is abandoned and the connect may go ahead.
  bool begin_connect();

  // Abandons the running work: a conversion or load under way starts nothing when it
  // returns, and no verify follows the abandoned chain.
  void abandon();

 private:
  enum class Phase { None, Writing, Verifying };

  bool refuse_if_busy();
  void end_without_chain(Outcome outcome);
  // Starts a write chain of count pages of pages to first_page with the task task.
  bool start_write(int first_page, const PageBuffer& pages, int count, const std::string& task);
  bool start_read(int first_page, int count, std::vector<std::string> tasks);
  bool start_erase(int first, int last, std::vector<std::string> tasks);
  void connect();
  void base_load_failed(const std::string& text);

  Engine& engine_;
  Display& display_;
  Host& host_;

  bool verify_ = false;
  Phase phase_ = Phase::None;
  int verify_first_page_ = 0;
  std::vector<std::string> verify_pages_;  // what the running write chain sends
  bool loading_ = false;                   // a file is converted or loaded
  std::uint64_t generation_ = 0;           // changes when the running work is abandoned
};

}  // namespace sentrel::engine
