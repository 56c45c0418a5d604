// Language selection: marker files in the application folder and the remembered setting.
#pragma once

#include <QString>

class QSettings;

namespace sentrel::ui {

// Language numbers.
inline constexpr int LANG_ENGLISH = 0;
inline constexpr int LANG_FRENCH = 1;
inline constexpr int LANG_GERMAN = 2;
inline constexpr int LANG_ITALIAN = 3;
inline constexpr int LANG_SPANISH = 4;

// Where the remembered language lives.
inline constexpr const char* SETTINGS_APPLICATION = "korvelUpdrift";
inline constexpr const char* SETTINGS_KEY = "system_param/language";

// Marker file of a language number ("ENGLISH.LNK" ...), in the order they are examined.
QString marker_file_name(int language);

// Picture set of a language number: 0→0, 1→1, 2→3, 3→4, 4→2.
int picture_set_for_language(int language);

// The stored text read as a language number: its leading number, rounded half to even;
// anything outside 0..4, or no number at all, reads as English.
int language_from_text(const QString& text);

// Runs the selection: every marker present in app_dir writes its number to the setting
// (the last one in the order English, French, German, Italian, Spanish wins), then the
// setting is read. A store that cannot be read or written gives the marker's language, or
// English when there is none. Returns the language number.
int select_language(const QString& app_dir, QSettings& settings);

// The toolkit's own words (file dialogs, standard buttons, key names such as "Strg+") in
// language, from Qt's translation files: beside the program (translations/), in the
// installed share folder, or where Qt keeps them. Replaces the ones installed before;
// English needs none. Returns the file loaded, "" when none was (English, or none found).
QString install_toolkit_translation(int language, const QString& app_dir);

// The two-letter code of a language number ("en", "fr", "de", "it", "es").
QString language_code(int language);

// The per-user store: ~/.config/korvelUpdrift.ini on Linux (an INI file, hence .ini), section
// [system_param].
QSettings* open_user_settings();

}  // namespace sentrel::ui
