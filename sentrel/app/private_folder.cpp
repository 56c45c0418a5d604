#include "sentrel/app/private_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_WIN
#include <QFileInfo>

#include <windows.h>
#else
#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sentrel::app {

namespace {

QString folder_parent(const QString& parent) { return parent.isEmpty() ? QDir::tempPath() : parent; }

// Sweeps the parent first, so that the new folder's template is built once it is clean.
QString folder_template(const QString& parent) {
  const QString where = folder_parent(parent);
  remove_left_folders(where);
  return QDir(where).filePath(
      QStringLiteral("sentrel-%1-XXXXXX").arg(QCoreApplication::applicationPid()));
}

std::filesystem::path native_path(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace

bool process_running(long long pid) {
#ifdef Q_OS_WIN
  if (pid <= 0 || pid > 0xFFFFFFFFLL) return true;  // no pid of ours: keep the folder
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // denied: it runs
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  if (pid <= 0 || pid > INT_MAX) return true;  // no pid of ours: keep the folder
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
#endif
}

int remove_left_folders(const QString& parent) {
  static const QRegularExpression name(QStringLiteral("^sentrel-([0-9]{1,10})-[A-Za-z0-9]{6}$"));
  const QDir dir(parent);
  const long long own = QCoreApplication::applicationPid();
  int removed = 0;
  const QStringList entries =
      dir.entryList(QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  for (const QString& entry : entries) {
    const QRegularExpressionMatch match = name.match(entry);
    if (!match.hasMatch()) continue;
    const long long pid = match.captured(1).toLongLong();
    if (pid == own) continue;
    const QString path = dir.filePath(entry);
#ifdef Q_OS_WIN
    // %TEMP% is the user's own; a link or junction is never followed.
    const QFileInfo info(path);
    if (info.isSymLink() || info.isJunction() || !info.isDir()) continue;
    if (process_running(pid)) continue;
    std::error_code error;
    if (std::filesystem::remove_all(native_path(path), error) > 0 && !error) ++removed;
#else
    // Opened without following a link: only a real folder of this user is looked at, and
    // its lock tells whether a run (in any process namespace) still owns it.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat status {};
    const bool ours = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode) &&
                      status.st_uid == ::geteuid();
    const bool unlocked = ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (unlocked && !process_running(pid)) {
      // remove_all removes links inside as links; it never follows them.
      std::error_code error;
      if (std::filesystem::remove_all(native_path(path), error) > 0 && !error) ++removed;
    }
    ::close(fd);
#endif
  }
  return removed;
}

PrivateFolder::PrivateFolder(const QString& parent) : dir_(folder_template(parent)) {
#ifndef Q_OS_WIN
  // QTemporaryDir makes the folder with mode 0700. The lock lasts as long as this process:
  // the descriptor is not inherited by the converters.
  if (dir_.isValid()) {
    lock_ = ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
  }
#endif
}

PrivateFolder::~PrivateFolder() {
#ifndef Q_OS_WIN
  if (lock_ >= 0) ::close(lock_);
#endif
}

}  // namespace sentrel::app
