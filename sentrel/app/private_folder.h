// A folder of the running program's own for its temporary files (the page image), so that
// no other instance and no other user can put their pages into this one's update.
//
// It is made in the system's temporary folder as sentrel-PID-XXXXXX with owner-only access
// (0700) and removed with the object. A run that was killed cannot remove its folder: when
// a new one is made, folders of that form whose process has ended are removed. A folder is
// left alone unless it is a plain folder (no symbolic link) of this user, its process is
// gone and (on Linux) no live run holds its lock.
#pragma once

#include <QString>
#include <QTemporaryDir>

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
  int lock_ = -1;  // the folder held open and locked while this run lives (not on Windows)
};

// Removes from parent the folders that killed runs left behind (see above); returns how many.
int remove_left_folders(const QString& parent);

// Whether the process pid still runs (a process of another user counts as running).
bool process_running(long long pid);

}  // namespace sentrel::app
