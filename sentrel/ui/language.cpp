/*
 * Picks the program's language and derives what follows from it: marker files in the program
 * folder are written into the per-user setting, and the setting's stored text is then read back as
 * a language number. That number indexes the marker-name, picture-set and two-letter-code tables,
 * which all share the order 0..4, and it chooses which Qt translation file is installed.
 */
#include "sentrel/ui/language.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QPointer>
#include <QTranslator>
#include <QRegularExpression>
#include <QSettings>
#include <cmath>

namespace sentrel::ui {

QString marker_file_name(int language) {
  static const char* const names[] = {"ENGLISH.LNK", "FRENCH.LNK", "GERMAN.LNK", "ITALIAN.LNK",
                                      "SPANISH.LNK"};
  // A number outside 0..4 has no marker and gives an empty name.
  if (language < LANG_ENGLISH || language > LANG_SPANISH) return {};
  return QString::fromLatin1(names[language]);
}

int picture_set_for_language(int language) {
  static const int sets[] = {0, 1, 3, 4, 2};
  if (language < LANG_ENGLISH || language > LANG_SPANISH) return 0;
  return sets[language];
}

int language_from_text(const QString& text) {
  // Only the text's leading number counts: "2.5xyz" reads 2.5, rounded to 2; "3.5" rounds to 4;
  // "abc" has no match.
  static const QRegularExpression leading(
      QStringLiteral("^\\s*([+-]?(?:\\d+(?:\\.\\d*)?|\\.\\d+)(?:[eE][+-]?\\d+)?)"));
  const QRegularExpressionMatch m = leading.match(text);
  if (!m.hasMatch()) return LANG_ENGLISH;
  bool ok = false;
  const double value = m.captured(1).toDouble(&ok);
  // A number that did not convert or is not finite reads as English.
  if (!ok || !std::isfinite(value)) return LANG_ENGLISH;
  const double rounded = std::nearbyint(value);  // the default mode rounds halves to even
  if (rounded < LANG_ENGLISH || rounded > LANG_SPANISH) return LANG_ENGLISH;
  return static_cast<int>(rounded);
}

int select_language(const QString& app_dir, QSettings& settings) {
  int marker = -1;
  // Every marker present writes the setting, so with FRENCH.LNK and SPANISH.LNK both present,
  // Spanish (4) is what stays.
  for (int lang = LANG_ENGLISH; lang <= LANG_SPANISH; ++lang) {
    if (QFileInfo::exists(QDir(app_dir).filePath(marker_file_name(lang)))) {
      marker = lang;
      settings.setValue(QString::fromLatin1(SETTINGS_KEY), QString::number(lang));
    }
  }
  settings.sync();
  // A failing store is not read back; the last marker found, if any, decides instead.
  if (settings.status() != QSettings::NoError) return marker >= 0 ? marker : LANG_ENGLISH;
  return language_from_text(settings.value(QString::fromLatin1(SETTINGS_KEY)).toString());
}

QString language_code(int language) {
  static const char* const codes[] = {"en", "fr", "de", "it", "es"};
  if (language < LANG_ENGLISH || language > LANG_SPANISH) language = LANG_ENGLISH;
  return QString::fromLatin1(codes[language]);
}

QString install_toolkit_translation(int language, const QString& app_dir) {
  // Holds the translator installed by the last call; QPointer reads as null once that object has
  // been deleted elsewhere.
  static QPointer<QTranslator> installed;
  if (installed) {
    QCoreApplication::removeTranslator(installed);
    delete installed;
  }
  const QString code = language_code(language);
  // Dates and numbers in Qt's dialogs follow the language as well.
  QLocale::setDefault(QLocale(code));
  if (language == LANG_ENGLISH || QCoreApplication::instance() == nullptr) return {};
  const QStringList folders = {
      QDir(app_dir).filePath(QStringLiteral("translations")),               // Windows, beside the program
      QDir(app_dir).filePath(QStringLiteral("../share/qt6/translations")),  // an installed tree
      QLibraryInfo::path(QLibraryInfo::TranslationsPath),                   // Debian: qt6-translations-l10n
  };
  // Parented to the application; it is deleted here when no folder holds the file.
  auto* translator = new QTranslator(QCoreApplication::instance());
  for (const QString& folder : folders) {
    if (translator->load(QStringLiteral("qtbase_") + code, folder)) {
      QCoreApplication::installTranslator(translator);
      installed = translator;
      return translator->filePath();
    }
  }
  delete translator;
  return {};
}

QSettings* open_user_settings() {
  // The caller owns the returned object.
  return new QSettings(QSettings::IniFormat, QSettings::UserScope,
                       QString::fromLatin1(SETTINGS_APPLICATION));
}

}  // namespace sentrel::ui
