// The few words the window shows as text rather than as pictures (the context menu, its
// questions and the device information), in the five languages of the picture sets.
#pragma once

#include <QString>
#include <string>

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
  InformationHeading,  // above the counts: where they come from
  BaseRecords,
  UserRecords,
  Voices,
  Settings,
  SettingsBlock,
  NotReadYet,
};

// The text in language (a language number, 0 English .. 4 Spanish; others read as English).
QString ui_text(int language, Text which);

}  // namespace sentrel::ui
