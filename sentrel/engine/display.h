// The screen as the transfer engine and the operations see it. The window program draws it
// with Qt widgets (sentrel/ui/), the command line writes it to standard error
// (sentrel/cli/), and tests record it.
#pragma once

#include <string>

namespace sentrel::engine {

enum class Icon { None, Error, Information };

// Picture message types and answers.
inline constexpr int MSG_ERROR = 16;
inline constexpr int MSG_INFORMATION = 64;
inline constexpr int MSG_QUESTION = 4;
inline constexpr int ANSWER_OK = 1;
inline constexpr int ANSWER_YES = 6;
inline constexpr int ANSWER_NO = 7;

// Pictures of a picture set, by index.
inline constexpr int PIC_INSTRUCTIONS = 1;
inline constexpr int PIC_CONNECTION = 2;
inline constexpr int PIC_DOWNLOAD = 3;
inline constexpr int PIC_EXIT = 4;
inline constexpr int PIC_CONNECTION_OK = 5;
inline constexpr int PIC_NOT_CONNECTED = 6;
inline constexpr int PIC_DOWNLOAD_FINISHED = 7;
inline constexpr int PIC_UNLINKED = 8;
inline constexpr int PIC_LINKED = 9;
inline constexpr int PIC_YES = 10;
inline constexpr int PIC_NO = 11;
inline constexpr int PIC_EXIT_QUESTION = 12;
inline constexpr int PIC_WRITING = 13;

// How a chain ended, for front ends that report an outcome (the command line's exit status).
enum class Outcome {
  Completed,        // the chain's success path ended (write done, file saved, erase done, page 0 written)
  Cancelled,        // the user cancelled a dialog or a question; nothing was sent
  NoDevice,         // a search found no device
  FileRejected,     // a chosen file failed its check or could not be converted or read
  DeviceRefused,    // the device refused a header, a page or page 0
  DeviceError,      // "$ER*", a malformed reply, an erase error, an error while handling a reply
  NoReply,          // the reply timer expired
  LinkLost,         // the port vanished or could not be written
};

class Display {
 public:
  virtual ~Display() = default;

  // The progress panel: process_body with progbar, process_txt and Image_process.
  virtual void set_progress_visible(bool visible) = 0;   // process_body
  virtual void set_bar_visible(bool visible) = 0;        // progbar alone
  virtual void set_progress(int value, int max) = 0;     // progbar Value and Max (Min is 0)
  virtual void set_caption(const std::string& text) = 0; // process_txt
  virtual void set_process_picture(int picture) = 0;     // Image_process shows picture k (0: none)
  virtual void set_process_picture_visible(bool visible) = 0;

  // Modal plain message box titled "Korvel Alveron Updrift" with one OK button.
  virtual void message_box(const std::string& text, Icon icon) = 0;
  // Modal OK/Cancel box without icon; true for OK.
  virtual bool confirm(const std::string& text) = 0;
  // Modal picture message box; returns ANSWER_OK, ANSWER_YES or ANSWER_NO.
  virtual int picture_message(int type, int text_picture, int button_picture) = 0;

  virtual void set_download_enabled(bool enabled) = 0;   // btn_downdata
  virtual void set_link_state(int picture) = 0;          // image_link_state: PIC_LINKED / PIC_UNLINKED

  // The file dialog file_box. filter is the dialog's filter text ("GPS FILE(*.mdb)|*.mdb").
  // Returns the full path of the chosen file, or "" when the user cancelled.
  virtual std::string choose_open_file(const std::string& filter) = 0;
  virtual std::string choose_save_file(const std::string& filter) = 0;

  // Let pending window events run (the loading and copying loops).
  virtual void process_events() {}
  // A chain or an operation has ended; front ends without a window report it.
  virtual void finished(Outcome) {}
};

}  // namespace sentrel::engine
