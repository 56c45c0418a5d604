// The words the window shows as text rather than as pictures (the context menu, its
// questions, the device information and the messages of the plain boxes), in the five
// languages of the picture sets.
#pragma once

#include <QString>
#include <string>

namespace sentrel::engine {
struct Message;
}

namespace sentrel::ui {

enum class Text {
  Ok,
  Cancel,
  UploadUserData,
  UploadVoiceFile,
  ReadUserArea,
  ReadBaseArea,
  ReadWaveArea,
  EraseUserArea,
  EraseBaseArea,
  EraseWholeFlash,
  VerifyAfterWriting,
  VerifyTip,
  DeviceInformation,
  EraseUserQuestion,
  EraseBaseQuestion,
  EraseAllQuestion,
  InformationRead,       // above the counts: page 0 as read from the device at %1 (a time)
  InformationConfirmed,  // page 0 as written and acknowledged by the device at %1
  BaseRecords,
  UserRecords,
  Voices,
  Settings,
  SettingsBlock,
  NotReadYet,
  Yes,
  No,
  ExitDuringOperation,  // the exit question while an update or an erase runs
};

// The text in language (a language number, 0 English .. 4 Spanish; others read as English).
QString ui_text(int language, Text which);

// A message of the engine or the connection as the window's plain box shows it, in
// language. The program's fixed English texts ("file format error!", "DLL HEXLAY erro!",
// "device error:" ...) stay letter for letter; what the program adds to them (a second
// line, the reason a port or a file cannot be used, a lost link, a partial database) is
// given in the language. A text the table does not know stays as it is.
QString message_text(int language, const engine::Message& message);

// English text of the program's own (a message's detail, a file check's finding) in
// language; the text unchanged when the table does not know it.
QString translate_detail(int language, const QString& english);

}  // namespace sentrel::ui
