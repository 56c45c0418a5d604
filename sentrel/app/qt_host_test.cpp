// QtHost: the converters are found and run with each argument whole, the wait lets events
// through, and the page image has a writable home.
#include "sentrel/app/qt_host.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <fstream>
#include <string>

namespace {

using sentrel::app::QtHost;

std::string path_of(const QString& p) { return p.toStdString(); }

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

  make_executable(root.path() + "/lib/sentrel/reclay");
  EXPECT_EQ(QFileInfo(QString::fromStdString(host.converter_path("reclay"))).canonicalFilePath(),
            QFileInfo(root.path() + "/lib/sentrel/reclay").canonicalFilePath());

  make_executable(bin + "/reclay");
  EXPECT_EQ(QFileInfo(QString::fromStdString(host.converter_path("reclay"))).canonicalFilePath(),
            QFileInfo(bin + "/reclay").canonicalFilePath());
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
    EXPECT_EQ(QFileInfo(folder).absolutePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
    EXPECT_TRUE(QFileInfo(folder).fileName().startsWith(
        QStringLiteral("sentrel-%1-").arg(QCoreApplication::applicationPid())));
    EXPECT_EQ(QFile::permissions(folder),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                  QFileDevice::ReadUser | QFileDevice::WriteUser | QFileDevice::ExeUser);
    EXPECT_EQ(host.page_image_path(), image.filePath().toStdString());  // one folder a run
    host.set_page_image_path("/somewhere/private/BIN_TMP");
    EXPECT_EQ(host.page_image_path(), "/somewhere/private/BIN_TMP");
  }
  EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(QtHostRun, MissingProgramIsReportedAsNotStarted) {
  QtHost host;
  EXPECT_FALSE(host.run_and_wait("/nonexistent/reclay", {"'a'", "'b'"}));
  EXPECT_FALSE(host.run_and_wait("", {}));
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
  ASSERT_TRUE(host.run_and_wait(RECLAY_PATH, sentrel::engine::converter_arguments(input, output)));
  QFile image(QString::fromStdString(output));
  ASSERT_TRUE(image.open(QIODevice::ReadOnly));
  const QByteArray bytes = image.readAll();
  ASSERT_EQ(bytes.size(), 1024);
  EXPECT_TRUE(bytes.startsWith("0123456789ABCDEFFEDCBA9876543210FFFF"));
}

// The program below only ends once a timer of the waiting side has fired.
TEST(QtHostRun, EventsAreHandledWhileWaiting) {
  QTemporaryDir dir;
  const QString flag = dir.path() + "/flag";
  QTimer::singleShot(0, [&] {
    QFile file(flag);
    file.open(QIODevice::WriteOnly);
  });
  QtHost host;
  EXPECT_TRUE(host.run_and_wait("/bin/sh", {"-c", "while [ ! -e \"$0\" ]; do sleep 0.01; done",
                                            path_of(flag)}));
  EXPECT_TRUE(QFile::exists(flag));
}

}  // namespace
