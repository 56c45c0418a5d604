/*
 * Turns the engine's errors and message identities into what a front shows: a severity, whether a
 * picture is used, the English text, the question wording and the file dialog filters. An Error
 * goes through message_of to a Message, which keeps the detail and page that its text needs.
 * message_text then writes that Message as text, and error_text runs both steps. outcome_of sorts
 * the same Error into the Outcome that the operation ends with.
 */
#include "sentrel/engine/display.h"

namespace sentrel::engine {

// Eight identities are information; the default sends every other identity to Error, NotConnected
// included.
Severity severity_of(MessageId id) {
  switch (id) {
    case MessageId::ConnectionOk:
    case MessageId::DownloadFinished:
    case MessageId::ReadOk:
    case MessageId::EraseDone:
    case MessageId::NoData:
    case MessageId::Busy:
    case MessageId::FileSaved:
    case MessageId::VerifyOk:
      return Severity::Information;
    default:
      return Severity::Error;
  }
}

// NotConnected is a picture message even though severity_of rates it an Error.
bool is_picture_message(MessageId id) {
  return id == MessageId::ConnectionOk || id == MessageId::NotConnected ||
         id == MessageId::DownloadFinished;
}

// Builds the text from the id, adding page or detail where the message carries them; ReadError
// with page 12 gives the fixed line plus "the device answered $ER* to the read of page 12".
std::string message_text(const Message& m) {
  switch (m.id) {
    case MessageId::ConnectionOk: return "Connection OK";
    case MessageId::NotConnected: return "Your Alveron is not connected. Please check and try again.";
    case MessageId::DownloadFinished: return "Download finished";
    case MessageId::ReadOk: return "OK";
    case MessageId::ReadError:
      // page keeps its default of -1 when no page was given, so only the short text is returned.
      if (m.page < 0) return "Flash Read ERROR!";
      return "Flash Read ERROR!\nthe device answered $ER* to the read of page " + std::to_string(m.page);
    case MessageId::ReadMalformed:  // detail: the page and what is wrong with the reply
      // An empty detail drops the newline as well, so the text never ends in a blank second line.
      return m.detail.empty() ? "read data error,not $OK!" : "read data error,not $OK!\n" + m.detail;
    case MessageId::EraseError: return "clear flash error\xEF\xBC\x81";  // ends with U+FF01
    case MessageId::EraseDone: return "erase all data ok!";
    case MessageId::NoReply: return "device not responding!";
    case MessageId::DeviceError: return "device error:" + m.detail;
    case MessageId::OutOfStep:  // detail: where ("before page 2005", "after page 0")
      return "device error:unexpected reply " + m.detail + ", the exchange is out of step";
    case MessageId::PartialDatabase: return "the device now holds a partial database: run the update again";
    case MessageId::PartialUserData: return "the device now holds partial user data: run the upload again";
    case MessageId::PartialVoiceData: return "the device now holds partial voice data: run the upload again";
    case MessageId::PartialErase: return "the device now holds a partly erased area: run the erase again";
    case MessageId::PartialPage0: return "page 0 on the device may not be the page written back: connect again";
    case MessageId::FileFormatError:
      return m.detail.empty() ? "file format error!" : "file format error!\n" + m.detail;
    case MessageId::ConverterError: return "DLL HEXLAY erro!";
    case MessageId::UserDataTooLong:  // detail: how many records the file holds
      return m.detail.empty() ? "filedata more than userdata space,maybe lost some data!"
                              : "filedata more than userdata space,maybe lost some data!\n" + m.detail;
    case MessageId::NoData: return "userdata is null!";
    case MessageId::Busy: return "another operation is still running, please wait!";
    case MessageId::FileSaved: return "file save to '" + m.detail + "'!";
    case MessageId::VerifyOk: return "verify data ok!";
    case MessageId::VerifyFailed:
      return "verify error: device page " + std::to_string(m.page) + " differs from what was written!";
    case MessageId::LinkLost:
    case MessageId::FileTooLarge:
    case MessageId::FileUnusable:
    case MessageId::SaveFailed:
    case MessageId::PermissionDenied:
    case MessageId::PortUnusable:
      // These identities carry their whole text in detail, so an empty detail gives an empty
      // string.
      return m.detail;
  }
  // Reached only by a value that names no enumerator.
  return m.detail;
}

// Each cause picks an identity, and detail and page are copied only where that message's text or
// its reader uses them.
Message message_of(const Error& e) {
  switch (e.cause) {
    case Cause::None:
    // Cause::None shares the Busy message, while outcome_of ends it as Completed.
    case Cause::Busy: return {MessageId::Busy, {}};
    case Cause::Empty: return {MessageId::NoData, {}};
    // A range error reads as a device error; range_error(5000, 2) ends up as "device error:pages
    // 5000 to 5001 are not area pages".
    case Cause::Range: return {MessageId::DeviceError, e.detail, e.page};
    case Cause::LinkLost: return {MessageId::LinkLost, e.detail};
    case Cause::NoReply: return {MessageId::NoReply, {}};
    case Cause::Refused: return {MessageId::NotConnected, {}, e.page};
    case Cause::ReadError: return {MessageId::ReadError, {}, e.page};
    case Cause::Malformed: return {MessageId::ReadMalformed, e.detail, e.page};
    case Cause::EraseError: return {MessageId::EraseError, {}};
    case Cause::OutOfStep: return {MessageId::OutOfStep, e.detail, e.page};
    case Cause::DeviceError: return {MessageId::DeviceError, e.detail};
    case Cause::FileFormat: return {MessageId::FileFormatError, e.detail};
    case Cause::FileTooLarge: return {MessageId::FileTooLarge, e.detail};
    case Cause::FileUnusable: return {MessageId::FileUnusable, e.detail};
    case Cause::TooManyUserRecords: return {MessageId::UserDataTooLong, e.detail};
    case Cause::Converter: return {MessageId::ConverterError, {}};
    case Cause::SaveFailed: return {MessageId::SaveFailed, e.detail};
    case Cause::VerifyFailed: return {MessageId::VerifyFailed, {}, e.page};
  }
  // Only a value outside the enumerators gets here; its detail is kept under DeviceError.
  return {MessageId::DeviceError, e.detail};
}

// Busy and Empty end as Cancelled, because the engine returns them before a chain begins. Problems
// with the chosen or saved file end as FileRejected. Every other cause, Range and VerifyFailed
// included, ends as DeviceError.
Outcome outcome_of(const Error& e) {
  switch (e.cause) {
    case Cause::None: return Outcome::Completed;
    case Cause::Busy:
    case Cause::Empty: return Outcome::Cancelled;
    case Cause::LinkLost: return Outcome::LinkLost;
    case Cause::NoReply: return Outcome::NoReply;
    case Cause::Refused: return Outcome::DeviceRefused;
    case Cause::FileFormat:
    case Cause::FileTooLarge:
    case Cause::FileUnusable:
    case Cause::TooManyUserRecords:
    case Cause::Converter:
    case Cause::SaveFailed: return Outcome::FileRejected;
    default: return Outcome::DeviceError;
  }
}

// Same text a front gets by calling message_of and then message_text.
std::string error_text(const Error& error) { return message_text(message_of(error)); }

std::string question_text(Question question) {
  switch (question) {
    case Question::EraseAll: return "are you sure erase all data?";
    case Question::EraseUser: return "Erase the user area of the device?";
    case Question::EraseBase: return "Erase the base area (the point database) of the device?";
  }
  // Only a value that names no enumerator returns the empty question.
  return {};
}

const char* file_filter(FileRole role) {
  switch (role) {
    // Each filter is made of "label|pattern" pairs; Voice has two pairs, so a second choice offers
    // all files.
    case FileRole::Base: return "GPS FILE(*.mdb)|*.mdb";
    case FileRole::User: return "gps data(*.txt;)|*.txt";
    case FileRole::Voice: return "Voice File(*.WBN)|*.WBN|All (*.*)|*.*";
    case FileRole::Save: return "gps file(*.txt)|*.txt";
  }
  // A value that names no enumerator gets an empty filter.
  return "";
}

}  // namespace sentrel::engine
