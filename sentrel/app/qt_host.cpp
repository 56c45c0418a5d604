#include "sentrel/app/qt_host.h"

#include "formats/page_image.h"

#include <QTimer>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace sentrel::app {

namespace {

#ifdef Q_OS_WIN
// One job holds the converters of this run. Its handle is closed only when this process
// ends, however it ends, and the job then kills what still runs in it.
HANDLE converter_job() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
      CloseHandle(made);
      made = nullptr;
    }
    return made;
  }();
  return job;
}

void put_in_converter_job(qint64 pid) {
  const HANDLE job = converter_job();
  if (job == nullptr || pid <= 0) return;
  HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  AssignProcessToJobObject(job, process);
  CloseHandle(process);
}
#endif

QString qstring(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

std::string utf8(const QString& text) {
  const QByteArray bytes = text.toUtf8();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

}  // namespace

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
#ifdef Q_OS_LINUX
  // A converter left behind by a killed run would go on writing its output for nothing.
  const pid_t parent = ::getpid();
  process->setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before the line above
  });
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
#ifdef Q_OS_WIN
  if (process->state() != QProcess::NotRunning) put_in_converter_job(process->processId());
#endif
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

QtHost::QtHost() = default;

QtHost::~QtHost() = default;

const PrivateFolder& QtHost::private_folder() {
  if (!folder_) folder_ = std::make_unique<PrivateFolder>();
  return *folder_;
}

std::string QtHost::page_image_path() {
  if (!page_image_path_.empty()) return page_image_path_;
  const PrivateFolder& folder = private_folder();
  if (!folder.valid()) return {};
  return utf8(QDir::toNativeSeparators(folder.path() + QLatin1Char('/') +
                                              QString::fromLatin1(formats::PAGE_IMAGE_NAME.data(),
                                                                  static_cast<qsizetype>(formats::PAGE_IMAGE_NAME.size()))));
}


void QtHost::post(std::function<void()> step) { QTimer::singleShot(0, &context_, std::move(step)); }

}  // namespace sentrel::app
