#include "sentrel/app/qt_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sentrel::app {

namespace {

QString qstring(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

bool QtHost::run_and_wait(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return false;
  QProcess process;
  process.setProgram(qstring(program));
#ifdef Q_OS_WIN
  // The converters split their command line themselves (single quotes keep a path whole),
  // so it is handed over exactly as built here rather than re-quoted for the C runtime.
  QStringList parts;
  for (const auto& arg : args) parts << qstring(arg);
  process.setNativeArguments(parts.join(QLatin1Char(' ')));
  process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
    a->flags |= CREATE_NO_WINDOW;
    a->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
    a->startupInfo->wShowWindow = SW_HIDE;
  });
#else
  QStringList arguments;
  for (const auto& arg : args) arguments << qstring(arg);
  process.setArguments(arguments);
#endif
  // The converters print a progress line per record: nobody reads them, so they must not
  // fill a pipe and stall the converter.
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());

  QEventLoop loop;
  bool ended = false;
  bool failed_to_start = false;
  QObject::connect(&process, &QProcess::finished, &loop, [&] {
    ended = true;
    loop.quit();
  });
  QObject::connect(&process, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;  // a crash still ends with finished
    failed_to_start = true;
    ended = true;
    loop.quit();
  });
  process.start();
  if (!ended && process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
    failed_to_start = ended = true;
  if (!ended) loop.exec();
  return !failed_to_start;
}

std::string QtHost::converter_path(const std::string& name) {
  const QString dir = application_dir_.empty() ? QCoreApplication::applicationDirPath()
                                               : qstring(application_dir_);
#ifdef Q_OS_WIN
  const QString file = qstring(name).toUpper() + QStringLiteral(".exe");
#else
  const QString file = qstring(name);
#endif
  for (const QString& candidate : {dir + QLatin1Char('/') + file,
                                   dir + QStringLiteral("/../lib/sentrel/") + file}) {
    const QFileInfo info(candidate);
    if (info.isFile() && info.isExecutable()) return utf8(QDir::toNativeSeparators(info.absoluteFilePath()));
  }
  return {};
}

std::string QtHost::page_image_path() {
  if (!page_image_path_.empty()) return page_image_path_;
  QString dir = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  if (dir.isEmpty()) dir = QDir::tempPath();
  QDir().mkpath(dir);
  return utf8(QDir::toNativeSeparators(dir + QStringLiteral("/BIN_TMP")));
}

void QtHost::connect() {
  if (on_connect) on_connect();
}

void QtHost::unload() {
  if (on_unload) on_unload();
}

}  // namespace sentrel::app
