#include "sentrel/app/qt_host.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <memory>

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

QtHost::~QtHost() = default;

void QtHost::start_program(const std::string& program, const std::vector<std::string>& args,
                           std::function<void(bool)> done) {
  // done always runs from the event loop, after this call has returned.
  auto report = [this, done = std::move(done)](bool ran) {
    QMetaObject::invokeMethod(&context_, [done, ran] { done(ran); }, Qt::QueuedConnection);
  };
  if (program.empty()) return report(false);
  auto* process = new QProcess(&context_);
  process->setProgram(qstring(program));
#ifdef Q_OS_WIN
  // The converters split their command line themselves (single quotes keep a path whole),
  // so it is handed over exactly as built here rather than re-quoted for the C runtime.
  QStringList parts;
  for (const auto& arg : args) parts << qstring(arg);
  process->setNativeArguments(parts.join(QLatin1Char(' ')));
  process->setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* a) {
    a->flags |= CREATE_NO_WINDOW;
    a->startupInfo->dwFlags |= STARTF_USESHOWWINDOW;
    a->startupInfo->wShowWindow = SW_HIDE;
  });
#else
  QStringList arguments;
  for (const auto& arg : args) arguments << qstring(arg);
  process->setArguments(arguments);
#endif
  // The converters print a progress line per record: nobody reads them, so they must not
  // fill a pipe and stall the converter.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());

  auto ended = std::make_shared<bool>(false);
  QObject::connect(process, &QProcess::finished, &context_, [process, ended, report] {
    if (*ended) return;
    *ended = true;
    process->deleteLater();
    report(true);
  });
  QObject::connect(process, &QProcess::errorOccurred, &context_,
                   [process, ended, report](QProcess::ProcessError error) {
                     if (error != QProcess::FailedToStart || *ended) return;  // a crash still ends with finished
                     *ended = true;
                     process->deleteLater();
                     report(false);
                   });
  process->start();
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
