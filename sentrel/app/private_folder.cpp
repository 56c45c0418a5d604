#include "sentrel/app/private_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <filesystem>
#include <string>
#include <string_view>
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

// What a folder of ours holds from the moment it is made; a name that matches is no proof.
constexpr char kMarkerName[] = ".sentrel-private";
constexpr char kMarkerText[] = "made by sentrel for its temporary files\n";

QString folder_parent(const QString& parent) {
  if (!parent.isEmpty()) return parent;
#ifdef Q_OS_WIN
  return QDir::tempPath();
#else
  return QFile::decodeName(temporary_parent(qgetenv("TMPDIR").toStdString()).c_str());
#endif
}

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

#ifndef Q_OS_WIN
std::string temporary_parent(const std::string& tmpdir) {
  // TMPDIR is taken only when it is an absolute path to an existing folder of this user
  // that this user may write: never the current folder, never a missing one.
  struct stat status {};
  if (!tmpdir.empty() && tmpdir.front() == '/' && ::stat(tmpdir.c_str(), &status) == 0 &&
      S_ISDIR(status.st_mode) && status.st_uid == ::geteuid() &&
      ::access(tmpdir.c_str(), W_OK | X_OK) == 0)
    return tmpdir;
  return "/tmp";
}
#endif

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

#ifndef Q_OS_WIN
namespace {

// The marker inside the open folder: a plain file of this user (no link) with our text.
bool has_marker(int folder) {
  const int fd = ::openat(folder, kMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat status {};
  char text[sizeof kMarkerText] = {};
  const bool plain = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
  const bool same = plain && ::read(fd, text, sizeof text) == static_cast<ssize_t>(sizeof kMarkerText - 1) &&
                    std::string_view(text) == kMarkerText;
  ::close(fd);
  return same;
}

}  // namespace
#endif

#ifdef Q_OS_WIN
namespace {

// The run that owns a folder holds its marker open and lets nobody delete it: the lock
// that a reused process number cannot fake.
HANDLE hold_marker(const QString& path) {
  const HANDLE handle = CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool marker_held(const QString& path) {
  const HANDLE handle =
      CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()), DELETE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(handle);
  return false;
}

}  // namespace
#endif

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
    const QFileInfo marker(QDir(path).filePath(QLatin1String(kMarkerName)));
    if (marker.isSymLink() || !marker.isFile()) continue;
    if (marker_held(marker.absoluteFilePath()) || process_running(pid)) continue;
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
    const bool marked = ours && has_marker(fd);
    const bool unlocked = marked && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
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
  // The marker first: without it no later run would ever remove this folder.
  if (dir_.isValid()) {
    QFile marker(QDir(dir_.path()).filePath(QLatin1String(kMarkerName)));
    if (!marker.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        marker.write(kMarkerText, sizeof kMarkerText - 1) != static_cast<qint64>(sizeof kMarkerText - 1) ||
        !marker.flush())
      marker.remove();
  }
#ifndef Q_OS_WIN
  // QTemporaryDir makes the folder with mode 0700. The lock lasts as long as this process:
  // the descriptor is not inherited by the converters.
  if (dir_.isValid()) {
    lock_ = ::open(QFile::encodeName(dir_.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX | LOCK_NB);
  }
#else
  // The marker held open until this run ends (the handle is not inherited by the converters).
  if (dir_.isValid())
    lock_handle_ = hold_marker(QDir::toNativeSeparators(QDir(dir_.path()).filePath(QLatin1String(kMarkerName))));
#endif
}

PrivateFolder::~PrivateFolder() {
#ifndef Q_OS_WIN
  if (lock_ >= 0) ::close(lock_);
#else
  // Let go before QTemporaryDir removes the folder.
  if (lock_handle_ != nullptr) CloseHandle(static_cast<HANDLE>(lock_handle_));
#endif
}

}  // namespace sentrel::app
