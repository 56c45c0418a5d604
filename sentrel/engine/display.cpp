#include "sentrel/engine/display.h"

namespace sentrel::engine {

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

bool is_picture_message(MessageId id) {
  return id == MessageId::ConnectionOk || id == MessageId::NotConnected ||
         id == MessageId::DownloadFinished;
}

std::string message_text(const Message& m) {
  switch (m.id) {
    case MessageId::ConnectionOk: return "Connection OK";
    case MessageId::NotConnected: return "Your Alveron is not connected. Please check and try again.";
    case MessageId::DownloadFinished: return "Download finished";
    case MessageId::ReadOk: return "OK";
    case MessageId::ReadError:
      if (m.page < 0) return "Flash Read ERROR!";
      return "Flash Read ERROR!\nthe device answered $ER* to the read of page " + std::to_string(m.page);
    case MessageId::ReadMalformed:  // detail: the page and what is wrong with the reply
      return m.detail.empty() ? "read data error,not $OK!" : "read data error,not $OK!\n" + m.detail;
    case MessageId::EraseError: return "clear flash error\xEF\xBC\x81";  // ends with U+FF01
    case MessageId::EraseDone: return "erase all data ok!";
    case MessageId::NoReply: return "device not responding!";
    case MessageId::DeviceError: return "device error:" + m.detail;
    case MessageId::OutOfStep:  // detail: where ("before page 2005", "after page 0")
      return "device error:unexpected reply " + m.detail + ", the exchange is out of step";
    case MessageId::PartialDatabase:
      // detail: the task name of the chain that stopped.
      if (m.detail == "down sys") return "the device now holds a partial database: run the update again";
      if (m.detail == "down user") return "the device now holds partial user data: run the upload again";
      if (m.detail == "down voice") return "the device now holds partial voice data: run the upload again";
      if (m.detail == "READ_STRUCTINFO")
        return "page 0 on the device may not be the page written back: connect again";
      if (m.detail.rfind("ERASE_", 0) == 0)
        return "the device now holds a partly erased area: run the erase again";
      return "the device now holds partly written pages: run the operation again";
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
      return m.detail;
  }
  return m.detail;
}

std::string question_text(Question question) {
  switch (question) {
    case Question::EraseAll: return "are you sure erase all data?";
    case Question::EraseUser: return "Erase the user area of the device?";
    case Question::EraseBase: return "Erase the base area (the point database) of the device?";
  }
  return {};
}

const char* file_filter(FileRole role) {
  switch (role) {
    case FileRole::Base: return "GPS FILE(*.mdb)|*.mdb";
    case FileRole::User: return "gps data(*.txt;)|*.txt";
    case FileRole::Voice: return "Voice File(*.WBN)|*.WBN|All (*.*)|*.*";
    case FileRole::Save: return "gps file(*.txt)|*.txt";
  }
  return "";
}

}  // namespace sentrel::engine
