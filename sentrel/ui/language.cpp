#include "sentrel/ui/language.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <cmath>

namespace sentrel::ui {

QString marker_file_name(int language) {
  static const char* const names[] = {"ENGLISH.LNK", "FRENCH.LNK", "GERMAN.LNK", "ITALIAN.LNK",
                                      "SPANISH.LNK"};
  if (language < LANG_ENGLISH || language > LANG_SPANISH) return {};
  return QString::fromLatin1(names[language]);
}

int picture_set_for_language(int language) {
  static const int sets[] = {0, 1, 3, 4, 2};
  if (language < LANG_ENGLISH || language > LANG_SPANISH) return 0;
  return sets[language];
}

int language_from_text(const QString& text) {
  static const QRegularExpression leading(
      QStringLiteral("^\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
  const QRegularExpressionMatch m = leading.match(text);
  if (!m.hasMatch()) return LANG_ENGLISH;
  bool ok = false;
  const double value = m.captured(1).toDouble(&ok);
  if (!ok || !std::isfinite(value)) return LANG_ENGLISH;
  const double rounded = std::nearbyint(value);  // the default mode rounds halves to even
  if (rounded < LANG_ENGLISH || rounded > LANG_SPANISH) return LANG_ENGLISH;
  return static_cast<int>(rounded);
}

int select_language(const QString& app_dir, QSettings& settings) {
  int marker = -1;
  for (int lang = LANG_ENGLISH; lang <= LANG_SPANISH; ++lang) {
    if (QFileInfo::exists(QDir(app_dir).filePath(marker_file_name(lang)))) {
      marker = lang;
      settings.setValue(QString::fromLatin1(SETTINGS_KEY), QString::number(lang));
    }
  }
  settings.sync();
  if (settings.status() != QSettings::NoError) return marker >= 0 ? marker : LANG_ENGLISH;
  return language_from_text(settings.value(QString::fromLatin1(SETTINGS_KEY)).toString());
}

QSettings* open_user_settings() {
  return new QSettings(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromLatin1(SETTINGS_APPLICATION));
}

}  // namespace sentrel::ui
