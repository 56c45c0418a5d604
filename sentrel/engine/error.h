// What went wrong, for the engine and the operations alike: one small set of causes, each
// with a detail and the device page concerned where there is one, and one function that
// turns it into the text shown. A function that can fail returns an Error; no cause
// (Cause::None) is success. Nothing in the engine or the operations throws to report a
// failure, and no caller tells failures apart by anything but the cause.
#pragma once

#include <string>

namespace sentrel::engine {

enum class Cause {
  None,          // no error
  Busy,          // another chain or operation runs; nothing was changed or sent
  Empty,         // no pages to transfer; nothing was sent
  Range,         // pages beyond the buffers or outside the device's pages; nothing was sent
  LinkLost,      // the port vanished or a frame could not be written (detail: port and reason)
  NoReply,       // the reply timer expired before a reply came
  Refused,       // the device refused a write header, page data or page 0 (page)
  ReadError,     // the device answered a read with "$ER*"
  Malformed,     // a read reply that is not "$OK*", a page and its two characters
  EraseError,    // the device reported an error during an erase
  OutOfStep,     // a reply came where none was awaited (detail: where; page)
  DeviceError,   // page 0 could not be taken as read (detail: why)
  FileFormat,    // a chosen file is not what it should be (detail: the line and the fault, or "")
  FileTooLarge,  // a chosen file holds more than its area (detail: the whole text)
  FileUnusable,  // a chosen name is not a regular file (detail: the whole text)
  TooManyUserRecords,  // a user data file holds more than the user area (detail: how many)
  Converter,     // the converter could not be run or made no page image
  SaveFailed,    // a read-back could not be saved (detail: the whole text)
  VerifyFailed,  // a page read back differs from what was written (page)
};

struct Error {
  Cause cause = Cause::None;
  std::string detail{};
  int page = -1;  // the device page concerned, -1 when none

  explicit operator bool() const { return cause != Cause::None; }
  bool operator==(const Error&) const = default;
};

// The text shown for an error, letter for letter where the program's texts are fixed.
std::string error_text(const Error& error);

}  // namespace sentrel::engine
