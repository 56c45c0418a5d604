// QtHost: the converters are found and run with each argument whole, their end is reported
// from the event loop, and the page image has a writable home.
#include "sentrel/app/qt_host.h"
#include "sentrel/app/private_folder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#ifdef Q_OS_WIN
#include <windows.h>
#endif
#include <optional>
#include <string>
#include <vector>

namespace {

using sentrel::app::QtHost;

std::string path_of(const QString& p) { return p.toStdString(); }

// The converter's file name as the host looks for it.
QString converter_file(const QString& name) {
#ifdef Q_OS_WIN
  return name.toUpper() + QStringLiteral(".exe");
#else
  return name;
#endif
}

void make_executable(const QString& path) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n");
  file.close();
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(QtHostConverterPath, OwnFolderFirstThenTheInstalledLibraryFolder) {
  QTemporaryDir root;
  ASSERT_TRUE(QDir(root.path()).mkpath("bin"));
  ASSERT_TRUE(QDir(root.path()).mkpath("lib/sentrel"));
  const QString bin = root.path() + "/bin";
  QtHost host;
  host.set_application_dir(path_of(bin));
  EXPECT_EQ(host.converter_path("reclay"), "");

  const QString reclay = converter_file(QStringLiteral("reclay"));
  make_executable(root.path() + "/lib/sentrel/" + reclay);
  EXPECT_EQ(QFileInfo(QString::fromStdString(host.converter_path("reclay"))).canonicalFilePath(),
            QFileInfo(root.path() + "/lib/sentrel/" + reclay).canonicalFilePath());

  make_executable(bin + "/" + reclay);
  EXPECT_EQ(QFileInfo(QString::fromStdString(host.converter_path("reclay"))).canonicalFilePath(),
            QFileInfo(bin + "/" + reclay).canonicalFilePath());
  EXPECT_EQ(host.converter_path("hexlay"), "");
}

// The page image lives in a folder of this run's own: owner-only, named by the process,
// gone with the host.
TEST(QtHostPageImage, PrivateFolderUnlessSet) {
  QString folder;
  {
    QtHost host;
    const QFileInfo image(QString::fromStdString(host.page_image_path()));
    EXPECT_EQ(image.fileName(), "BIN_TMP");
    folder = image.absolutePath();
#ifdef Q_OS_WIN
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
#else
    // $TMPDIR when it is a usable folder of this user, else /tmp.
    EXPECT_EQ(QFileInfo(folder).absolutePath(),
              QFileInfo(QString::fromStdString(sentrel::app::temporary_parent(qgetenv("TMPDIR").toStdString())))
                  .absoluteFilePath());
#endif
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(
        QStringLiteral("sentrel-%1-").arg(QCoreApplication::applicationPid())));
#ifndef Q_OS_WIN  // on Windows the user's own temporary folder keeps others out
    EXPECT_EQ(QFile::permissions(folder),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
#endif
    EXPECT_EQ(host.page_image_path(),  // one folder a run
              QDir::toNativeSeparators(image.filePath()).toStdString());
    host.set_page_image_path("/somewhere/private/BIN_TMP");
    EXPECT_EQ(host.page_image_path(), "/somewhere/private/BIN_TMP");
  }
  EXPECT_FALSE(QFileInfo::exists(folder));
}

#ifdef Q_OS_WIN
// A left folder whose marker is still held open (its run lives on, whatever its number now
// names) is kept; once let go, the next start removes it.
TEST(PrivateFolderLock, AHeldFolderIsKeptAndRemovedOnceLetGo) {
  QTemporaryDir parent;
  const QString folder = parent.path() + "/sentrel-4294967-abcdef";  // a number no process has
  ASSERT_TRUE(QDir().mkpath(folder));
  const QString marker = QDir::toNativeSeparators(folder + "/.sentrel-private");
  {
    QFile file(marker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("made by sentrel for its temporary files\n");
  }
  const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(marker.utf16()), GENERIC_READ,
                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sentrel::app::remove_left_folders(parent.path()), 0);
  EXPECT_TRUE(QFileInfo::exists(folder));
  CloseHandle(held);
  EXPECT_EQ(sentrel::app::remove_left_folders(parent.path()), 1);
  EXPECT_FALSE(QFileInfo::exists(folder));
}

// A run's own folder is held: another run does not remove it, even under a dead number.
TEST(PrivateFolderLock, ARunsOwnFolderIsHeld) {
  QTemporaryDir parent;
  sentrel::app::PrivateFolder own(parent.path());
  ASSERT_TRUE(own.valid());
  EXPECT_EQ(sentrel::app::remove_left_folders(parent.path()), 0);
  EXPECT_TRUE(QFileInfo::exists(own.path()));
  EXPECT_FALSE(QFile::remove(own.path() + "/.sentrel-private"));  // held: not to be deleted
}
#endif

// Starts program and turns the event loop until its end has been reported. The report
// comes from the event loop, never from inside start_program.
bool run(QtHost& host, const std::string& program, const std::vector<std::string>& args) {
  std::optional<bool> ran;
  bool returned = false;
  QEventLoop loop;
  host.start_program(program, args, [&](bool r) {
    EXPECT_TRUE(returned) << "reported inside start_program";
    EXPECT_FALSE(ran.has_value()) << "reported twice";
    ran = r;
    loop.quit();
  });
  returned = true;
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // only against a hang
  if (!ran) loop.exec();
  EXPECT_TRUE(ran.has_value()) << "never reported";
  return ran.value_or(false);
}

TEST(QtHostRun, MissingProgramIsReportedAsNotStarted) {
  QtHost host;
  EXPECT_FALSE(run(host, "/nonexistent/reclay", {"'a'", "'b'"}));
  EXPECT_FALSE(run(host, "", {}));
}

// The real converter receives paths with a quote, spaces and a backslash whole.
TEST(QtHostRun, ConverterGetsAwkwardPathsWhole) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/it's a \\ folder";
  ASSERT_TRUE(QDir().mkpath(folder));
  const std::string input = path_of(folder + "/my data's.mdb");
  const std::string output = path_of(folder + "/BIN_TMP");
  {
    std::ofstream file(input, std::ios::binary);
    file << "0123456789ABCDEF\r\nFEDCBA9876543210\r\n";
  }
  QtHost host;
  ASSERT_TRUE(run(host, RECLAY_PATH, sentrel::engine::converter_arguments(input, output)));
  QFile image(QString::fromStdString(output));
  ASSERT_TRUE(image.open(QIODevice::ReadOnly));
  const QByteArray bytes = image.readAll();
  ASSERT_EQ(bytes.size(), 1024);
  EXPECT_TRUE(bytes.startsWith("0123456789ABCDEFFEDCBA9876543210FFFF"));
}

// start_program returns at once: the program below only ends once a timer started after
// the call has fired.
TEST(QtHostRun, EventsAreHandledWhileTheProgramRuns) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "waits with /bin/sh";
#endif
  QTemporaryDir dir;
  const QString flag = dir.path() + "/flag";
  QtHost host;
  std::optional<bool> ran;
  QEventLoop loop;
  host.start_program("/bin/sh",
                     {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done", path_of(flag)},
                     [&](bool r) {
                       ran = r;
                       loop.quit();
                     });
  QTimer::singleShot(0, [&] {
    QFile file(flag);
    file.open(QIODevice::WriteOnly);
  });
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);  // only against a hang
  loop.exec();
  ASSERT_TRUE(ran.has_value());
  EXPECT_TRUE(*ran);
  EXPECT_TRUE(QFile::exists(flag));
}

// A host that goes while its converter runs ends the converter and reports nothing to
// what it would have called (the operations may be gone too).
TEST(QtHostRun, NoReportAfterTheHostHasGone) {
  bool reported = false;
  {
    QtHost host;
    host.start_program("/bin/sh", {"-c", "sleep 30"}, [&](bool) { reported = true; });
  }
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents();
  EXPECT_FALSE(reported);
}

}  // namespace
