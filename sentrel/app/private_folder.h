// A folder of the running program's own for its temporary files (the page image), so that
// no other instance and no other user can put their pages into this one's update.
//
// It is made as sentrel-PID-XXXXXX with owner-only access (0700) under $TMPDIR when that is
// an existing folder of this user that this user may write, otherwise under /tmp (Windows:
// the user's temporary folder), never in the current folder, and removed with the object.
// It holds a marker file from the start. A run that was killed cannot remove its folder:
// when a new one is made, left folders are removed, but only those that can be shown to be
// ours: a plain folder (no symbolic link) of this user holding the marker, whose process is
// gone and (on Linux) whose lock no live run holds. A name of that form alone is no proof.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <string>

namespace sentrel::app {

class PrivateFolder {
 public:
  // Made in parent; the system's temporary folder when parent is empty.
  explicit PrivateFolder(const QString& parent = {});
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool valid() const { return dir_.isValid(); }
  // The folder's path; "" when it could not be made.
  QString path() const { return valid() ? dir_.path() : QString(); }
  // Why it could not be made.
  QString error_text() const { return dir_.errorString(); }

 private:
  QTemporaryDir dir_;
  int lock_ = -1;  // Linux: the folder held open and locked while this run lives
  void* lock_handle_ = nullptr;  // Windows: its marker held open, not to be deleted, instead
};

// Removes from parent the folders that killed runs left behind (see above); returns how many.
int remove_left_folders(const QString& parent);

#ifndef Q_OS_WIN
// The folder the private folder is made in, given $TMPDIR's value (see above).
std::string temporary_parent(const std::string& tmpdir);
#endif

// Whether the process pid still runs (a process of another user counts as running).
bool process_running(long long pid);

}  // namespace sentrel::app
