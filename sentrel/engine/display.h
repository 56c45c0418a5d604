// The screen as the transfer engine and the operations see it: events that mean something
// (a step's progress, a message by identity, a question, a file to choose, the link's
// state, the end of an operation). Nothing here waits: a front that shows a box or a
// dialog answers through the callback when the person has answered. The window program
// maps the events to its widgets and pictures (sentrel/ui/), the command line to text on
// standard error (sentrel/cli/), and tests record them.
#pragma once

#include <functional>
#include <string>

#include "sentrel/engine/error.h"
#include "sentrel/engine/result.h"

namespace sentrel::engine {

// The steps whose progress is shown.
enum class Step {
  Search,  // ports tried of the candidate list
  Convert, // a converter turns the chosen file into the page image (no count)
  Load,    // pages of the page image or the voice file loaded
  Copy,    // pages copied into the transfer buffer
  Write,   // pages written
  Read,    // pages read
  Erase,   // percent of an erase, as the device reports it
};

struct Progress {
  Step step;
  int done = 0;          // pages (ports, percent) done
  int total = 0;         // of this many
  int bar = 0;           // the bar's value as the window shows it (its maximum is total)
  std::string caption;   // process_txt, letter for letter
};

// Every message the engine, the operations and the connect operation show, by identity.
// message_text() gives its English text; the window shows the picture messages with the
// pictures of its language.
enum class MessageId {
  // Picture messages.
  ConnectionOk,      // a port answered
  NotConnected,      // no device answered, or the device refused a frame (page names it)
  DownloadFinished,  // a write chain ended with page 0 written
  // Plain boxes.
  ReadOk,            // a read chain without a follow-up ended: "OK"
  ReadError,         // "Flash Read ERROR!" (page: the page read)
  ReadMalformed,     // "read data error,not $OK!" (detail: the page and the fault; page)
  EraseError,        // "clear flash error!"
  EraseDone,         // "erase all data ok!"
  NoReply,           // "device not responding!"
  DeviceError,       // "device error:" + detail
  LinkLost,          // detail: the port and the reason
  OutOfStep,         // a reply arrived where none was awaited (detail: where; page: which)
  // A write or erase stopped after it changed pages and before page 0 was written.
  PartialDatabase,   // of the base update
  PartialUserData,   // of the user data upload
  PartialVoiceData,  // of the voice upload
  PartialErase,      // of an erase
  PartialPage0,      // page 0 written back by a connect (or an erase of everything) and not proved
  FileFormatError,   // "file format error!" (detail: the line and what is wrong, or "")
  ConverterError,    // "DLL HEXLAY erro!"
  FileTooLarge,      // detail: the whole text
  FileUnusable,      // not a regular file; detail: the whole text
  UserDataTooLong,   // "filedata more than userdata space,maybe lost some data!"
  NoData,            // "userdata is null!"
  Busy,              // another operation runs
  FileSaved,         // detail: the path
  SaveFailed,        // detail: the whole text
  VerifyOk,          // "verify data ok!"
  VerifyFailed,      // page: the first differing page
  PermissionDenied,  // detail: the ports that could not be opened
  PortUnusable,      // detail: the whole text
};

enum class Severity { Information, Error };

struct Message {
  MessageId id;
  std::string detail{};
  int page = -1;  // the device page concerned, -1 when none
  bool operator==(const Message&) const = default;
};

Severity severity_of(MessageId id);
bool is_picture_message(MessageId id);
// The English text, letter for letter where the program's texts are fixed.
std::string message_text(const Message& message);
// The message that shows an error, and how an operation that stops with it ends.
Message message_of(const Error& error);
Outcome outcome_of(const Error& error);


// What an erase asks first (EraseUser and EraseBase only where the front asks for them).
enum class Question { EraseAll, EraseUser, EraseBase };
// The English question ("are you sure erase all data?").
std::string question_text(Question question);

enum class FileRole { Base, User, Voice, Save };
// The file dialog filters, by role ("GPS FILE(*.mdb)|*.mdb").
const char* file_filter(FileRole role);

class Display {
 public:
  virtual ~Display() = default;

  virtual void progress(const Progress& progress) = 0;
  virtual void progress_ended() = 0;  // the progress panel goes away
  // Shown without waiting; several wait for each other in the order given.
  virtual void message(const Message& message) = 0;
  // answer(true) for yes/OK; may be called at once or later, never twice.
  virtual void ask(Question question, std::function<void(bool)> answer) = 0;
  // chosen(full path), or chosen("") when the person cancelled; at once or later.
  virtual void choose_file(FileRole role, std::function<void(std::string)> chosen) = 0;
  virtual void link_state(LinkState state) = 0;
  // An operation has started: until its end nothing else starts.
  virtual void operation_started(Task) {}
  // An operation has ended, with everything that followed it (a verify, a save): once
  // for every operation that started, with its result.
  virtual void operation_ended(const Result& result) = 0;
};

}  // namespace sentrel::engine
