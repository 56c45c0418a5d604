// The picture sets: five languages, thirteen pictures each, compiled into the program.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace sentrel::ui {

inline constexpr int PICTURE_SETS = 5;
inline constexpr int PICTURES_PER_SET = 13;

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

// Message box icons.
inline constexpr int ICON_ERROR = 1;
inline constexpr int ICON_INFORMATION = 2;
inline constexpr int ICON_QUESTION = 3;

// The colour of both windows, every button face and every picture's background.
inline constexpr int BACKGROUND_RGB[3] = {192, 187, 183};

// Picture k (1..13) of picture set `set` (0..4); a null pixmap for any other index.
QPixmap picture(int set, int k);
// Resource path of picture k of set `set`.
QString picture_path(int set, int k);
// Icon 1..3 of the picture message box.
QPixmap message_icon(int which);
// The satellite icon of both windows.
QIcon satellite_icon();

}  // namespace sentrel::ui
