// What an operation is and how it ended: the typed kind a chain carries, and the one value
// every operation ends with, handed to the front once (Display::operation_ended). The
// command line takes its exit status and summary from it, the window its link picture;
// neither reads the engine's data back nor counts progress to learn what happened.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace sentrel::engine {

// The operations a user starts.
enum class Task {
  None,
  Connect,      // the search, then page 0 read and written back
  Info,         // the search, then page 0 read only
  Update,       // the base area from a database file
  UploadUser,
  UploadVoice,
  ReadUser,     // read-backs, saved to a file
  ReadBase,
  ReadWave,
  EraseUser,    // the area erased, then page 0 written with its counts cleared
  EraseBase,
  EraseAll,     // the whole flash erased, then page 0 read and written back
};

// How an operation ended.
enum class Outcome {
  Completed,        // the operation's success path ended (written, saved, erased, linked)
  Cancelled,        // the user cancelled a dialog or a question, or another operation ran
  NoDevice,         // a search found no device
  FileRejected,     // a chosen file failed its check or could not be converted, read or saved
  DeviceRefused,    // the device refused a header, a page or page 0
  DeviceError,      // "$ER*", a malformed reply, an erase error, a reply out of step, a verify difference
  NoReply,          // the reply timer expired
  LinkLost,         // the port vanished or could not be written
};

enum class LinkState {
  Unlinked,  // no port answers
  Linked,    // a port answered; the device does not (yet) take writes
  Ready,     // the device accepted page 0's write header: an update may start
};

// What the device holds after the operation, as far as this program can tell.
enum class Holds {
  Unchanged,  // nothing was written or erased (or page 0 was only written back as read)
  AsAsked,    // the pages and page 0 were written or erased as the operation asked
  Partial,    // area pages changed while page 0 still describes what was there before
};

// What a port tried by a search that found no device did.
enum class PortResult {
  Absent,        // no such port
  Busy,          // another program has it open
  NoPermission,  // the system refused to open it
  NoAnswer,      // opened, but no device answered the handshake
  Unusable,      // could not be opened for another reason (reason says which)
};

struct PortAttempt {
  std::string device;                // what was opened: "/dev/ttyS0"
  std::vector<std::string> entries;  // the entries of the list that led to it ("/dev/ttyS0", "com1")
  PortResult result = PortResult::NoAnswer;
  std::string reason;                // Unusable: the system's description
};

// What the device's page 0 said when it was read (counts as this program sanitises them).
struct DeviceContents {
  int base_records = 0;
  int base_first_page = 0;
  int user_records = 0;
  int voices = 0;
  std::vector<std::pair<int, int>> voice_pages;  // (voice number, first page) in number order
  std::array<std::string, 7> settings;
  std::string setting_block;
};

// What a file brought to an upload (a dry run reports it instead of writing).
struct Load {
  int first_page = 0;
  int pages = 0;
  int records = 0;  // base and user data
  int voices = 0;   // voice files
};

struct Result {
  Task task = Task::None;
  Outcome outcome = Outcome::Completed;
  Holds holds = Holds::Unchanged;
  LinkState link = LinkState::Unlinked;  // the link after the operation
  long long pages_written = 0;           // area pages acknowledged by the device (page 0 not counted)
  long long pages_read = 0;              // area pages read back (page 0 not counted)
  std::vector<std::string> warnings;     // the texts of the error messages shown during it
  std::string port;                      // the port the device answered on ("" when none)
  std::vector<PortAttempt> ports_tried;  // a search without a device: each port tried and what it did
  // Page 0 as the device last gave it: read (a connect, an info, an erase of everything), or
  // written and read back (device_written: an update, an upload, an area erase).
  std::optional<DeviceContents> device;
  bool device_written = false;
  std::optional<Load> load;              // what the file brought (uploads)
  std::string saved_file;                // where a read-back was saved
  int records = 0;                       // a read-back: the records the pages read hold

  // Success: completed with no error shown on the way.
  bool succeeded() const { return outcome == Outcome::Completed && warnings.empty(); }
};

}  // namespace sentrel::engine
