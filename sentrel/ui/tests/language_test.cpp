// Language selection: marker files in the application folder and the remembered setting.
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "sentrel/ui/language.h"

using namespace sentrel::ui;

// Each slot that has a _data function runs once per row of that table. The select_language rows
// each use fresh temporary folders for the application folder and the store, so no row sees
// another row's files.
class LanguageTest : public QObject {
  Q_OBJECT
 private slots:
  void selection_data();
  void selection();
  void stored_text_data();
  void stored_text();
  void store_that_cannot_be_written_data();
  void store_that_cannot_be_written();
  void user_store_file();
};

namespace {

// Creates each named marker as an empty file in dir.
void put_markers(const QString& dir, const QStringList& markers) {
  for (const QString& m : markers) {
    QFile f(dir + QLatin1Char('/') + m);
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
}

// Removes every language's marker from LANG_ENGLISH to LANG_SPANISH that exists, under the name
// marker_file_name gives it.
void remove_markers(const QString& dir) {
  for (int lang = LANG_ENGLISH; lang <= LANG_SPANISH; ++lang)
    QFile::remove(dir + QLatin1Char('/') + marker_file_name(lang));
}

}  // namespace

void LanguageTest::selection_data() {
  QTest::addColumn<QStringList>("earlier_run");  // markers of a run before, removed after it
  QTest::addColumn<QStringList>("markers");
  QTest::addColumn<QString>("stored");           // "-" for no setting
  QTest::addColumn<int>("language");
  QTest::addColumn<QString>("stored_after");

  QTest::newRow("no marker, no setting") << QStringList{} << QStringList{} << "-" << 0 << "-";
  QTest::newRow("only GERMAN.LNK") << QStringList{} << QStringList{"GERMAN.LNK"} << "-" << 2
                                   << "2";
  // With two markers, the row expects the higher-numbered language, 4, and expects it to be
  // written to the store.
  QTest::newRow("FRENCH and SPANISH") << QStringList{} << QStringList{"FRENCH.LNK", "SPANISH.LNK"}
                                      << "-" << 4 << "4";
  QTest::newRow("all five: Spanish wins")
      << QStringList{} << QStringList{"ENGLISH.LNK", "FRENCH.LNK", "GERMAN.LNK", "ITALIAN.LNK",
                                      "SPANISH.LNK"}
      << "-" << 4 << "4";
  // A marker beats a stored 3: the result is 0, and the store is rewritten to 0.
  QTest::newRow("marker overrides the setting") << QStringList{} << QStringList{"ENGLISH.LNK"}
                                                << "3" << 0 << "0";
  // The earlier run finds ITALIAN.LNK and stores 3. With that marker gone, this run still gets 3,
  // from the store alone.
  QTest::newRow("marker removed after a run")
      << QStringList{"ITALIAN.LNK"} << QStringList{} << "-" << 3 << "3";
  QTest::newRow("setting alone") << QStringList{} << QStringList{} << "1" << 1 << "1";
  // A setting that is out of range or not a number gives 0 but stays in the store unchanged,
  // whereas a language chosen by a marker is written.
  QTest::newRow("stored 9") << QStringList{} << QStringList{} << "9" << 0 << "9";
  QTest::newRow("stored -1") << QStringList{} << QStringList{} << "-1" << 0 << "-1";
  QTest::newRow("stored text") << QStringList{} << QStringList{} << "german" << 0 << "german";
}

void LanguageTest::selection() {
  QFETCH(QStringList, earlier_run);
  QFETCH(QStringList, markers);
  QFETCH(QString, stored);
  QFETCH(int, language);
  QFETCH(QString, stored_after);

  QTemporaryDir app_dir, home;
  QVERIFY(app_dir.isValid() && home.isValid());
  const QString store = home.filePath(QStringLiteral("korvelUpdrift.ini"));
  // The setting goes through its own QSettings, which is destroyed at the end of the block, so it
  // is in the file before select_language opens the store.
  if (stored != QLatin1String("-")) {
    QSettings s(store, QSettings::IniFormat);
    s.setValue(QString::fromLatin1(SETTINGS_KEY), stored);
  }
  // The earlier run uses its own QSettings, so whatever it stores reaches the file before this
  // run's markers are put.
  if (!earlier_run.isEmpty()) {
    put_markers(app_dir.path(), earlier_run);
    QSettings s(store, QSettings::IniFormat);
    select_language(app_dir.path(), s);
    remove_markers(app_dir.path());
  }
  put_markers(app_dir.path(), markers);
  {
    // The block scope destroys this QSettings, which writes its changes to the file, before the
    // store is read back below.
    QSettings s(store, QSettings::IniFormat);
    QCOMPARE(select_language(app_dir.path(), s), language);
  }
  // What the next run finds in the store.
  QSettings after(store, QSettings::IniFormat);
  const QVariant v = after.value(QString::fromLatin1(SETTINGS_KEY));
  QCOMPARE(v.isValid() ? v.toString() : QStringLiteral("-"), stored_after);
}

// The rows expect a leading number to be read and rounded half to even, and any result outside
// 0..4, or no number at all, to give 0. For example, 2.5 gives 2, 3.5 gives 4, and 4.6 rounds to 5
// and so gives 0.
void LanguageTest::stored_text_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("language");
  QTest::newRow("empty") << "" << 0;
  QTest::newRow("0") << "0" << 0;
  QTest::newRow("4") << "4" << 4;
  QTest::newRow("5") << "5" << 0;
  QTest::newRow("-1") << "-1" << 0;
  QTest::newRow("leading number") << " 3xyz" << 3;
  QTest::newRow("half rounds to even, down") << "2.5" << 2;
  QTest::newRow("half rounds to even, up") << "3.5" << 4;
  QTest::newRow("4.6 rounds above 4") << "4.6" << 0;
  QTest::newRow("-0.4 rounds to 0") << "-0.4" << 0;
  QTest::newRow("beyond 16 bits") << "65538" << 0;
  QTest::newRow("huge") << "1e400" << 0;
  QTest::newRow("not a number") << "abc" << 0;
}

void LanguageTest::stored_text() {
  QFETCH(QString, text);
  QFETCH(int, language);
  QCOMPARE(language_from_text(text), language);
}

void LanguageTest::store_that_cannot_be_written_data() {
  QTest::addColumn<QStringList>("markers");
  QTest::addColumn<int>("language");
  QTest::newRow("no marker") << QStringList{} << 0;
  QTest::newRow("GERMAN.LNK") << QStringList{"GERMAN.LNK"} << 2;
  QTest::newRow("ITALIAN.LNK and FRENCH.LNK") << QStringList{"FRENCH.LNK", "ITALIAN.LNK"} << 3;
}

void LanguageTest::store_that_cannot_be_written() {
  QFETCH(QStringList, markers);
  QFETCH(int, language);
  QTemporaryDir app_dir, home;
  QVERIFY(app_dir.isValid() && home.isValid());
  // The store's folder is a plain file, so the store can be neither created nor written.
  const QString blocker = home.filePath(QStringLiteral("blocker"));
  {
    QFile f(blocker);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  put_markers(app_dir.path(), markers);
  QSettings s(blocker + QStringLiteral("/korvelUpdrift.ini"), QSettings::IniFormat);
  // With the store unusable, the markers alone decide: 0 with none, and the higher of FRENCH and
  // ITALIAN, which is 3.
  QCOMPARE(select_language(app_dir.path(), s), language);
}

// The file the README and language.h name.
void LanguageTest::user_store_file() {
  QTemporaryDir config;
  QVERIFY(config.isValid());
  // XDG_CONFIG_HOME points at the temporary folder, so open_user_settings must place
  // korvelUpdrift.ini directly inside it.
  qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
  const std::unique_ptr<QSettings> store(open_user_settings());
  QCOMPARE(store->fileName(), config.filePath(QStringLiteral("korvelUpdrift.ini")));
  store->setValue(QString::fromLatin1(SETTINGS_KEY), QStringLiteral("2"));
  store->sync();
  QSettings written(config.filePath(QStringLiteral("korvelUpdrift.ini")), QSettings::IniFormat);
  // Reading the literal key system_param/language ties SETTINGS_KEY to that group and name in the
  // written file.
  QCOMPARE(written.value(QStringLiteral("system_param/language")).toString(), QStringLiteral("2"));
}

QTEST_GUILESS_MAIN(LanguageTest)
#include "language_test.moc"
